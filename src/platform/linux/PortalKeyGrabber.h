#pragma once
// Global hotkeys in a Wayland session, through the GlobalShortcuts desktop portal: one portal
// session for the program, every live registration bound as one shortcut (id, description and
// the preferred trigger in the desktop's notation), presses arriving as Activated signals.
//
// Whether the portal exists is known at construction, so a missing portal is a refusal the
// moment a key is registered. The binding itself is asynchronous: the desktop may ask the
// person, and a refusal then is logged (the keys stay registered but never fire).

#include "platform/GlobalKeyGrabber.h"

#include <QDBusMessage>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <optional>
#include <qcorotask.h>

class PortalKeyGrabber final : public QObject, public GlobalKeyGrabber {
    Q_OBJECT
public:
    // Status of every registration when the desktop offers no GlobalShortcuts portal.
    static constexpr int noPortal = -3;

    PortalKeyGrabber();
    ~PortalKeyGrabber() override;

    Registration registerHotKey(quint32 keyCode, quint32 modifiers, HotKeyId id, const QString &description) override;
    void unregisterHotKey(Handle handle) override;
    int addPressHandler(PressHandler handler) override;
    void removePressHandler(int token) override;

    bool portalAvailable() const { return m_available; }
    // "ALT+SHIFT+6": the trigger notation of the desktop's shortcut settings, or nothing for a
    // key without a name there.
    static std::optional<QString> preferredTrigger(quint32 keyCode, quint32 modifiers);
    static QString shortcutId(HotKeyId id);

signals:
    // After each binding pass, for the log and for tests.
    void bound(bool accepted);

private slots:
    // (o session, s shortcut id, t timestamp, a{sv} options)
    void onActivated(const QDBusMessage &message);

private:
    struct Live {
        HotKeyId id;
        QString trigger;
        QString description;
    };
    void scheduleBind();
    QCoro::Task<> bindAll();

    bool m_available = false;
    QString m_sessionPath;
    bool m_creatingSession = false;
    bool m_bindScheduled = false;
    QMap<Handle, Live> m_live;
    Handle m_lastHandle = 0;
    QList<std::pair<int, PressHandler>> m_handlers;
    int m_lastHandlerToken = 0;
};
