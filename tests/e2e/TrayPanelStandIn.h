#pragma once
// What the panel of a desktop does for tray icons, on the test desktop's session bus: it owns
// org.kde.StatusNotifierWatcher and says a host is there, so programs show their tray icon;
// and it opens an icon's menu and clicks an entry through the menu's D-Bus interface
// (com.canonical.dbusmenu), as the panel does when someone clicks it.

#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <optional>

class TrayPanelStandIn final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    TrayPanelStandIn();
    ~TrayPanelStandIn() override;
    TrayPanelStandIn(const TrayPanelStandIn &) = delete;
    TrayPanelStandIn &operator=(const TrayPanelStandIn &) = delete;

    // False when another watcher already owns the name, or there is no session bus.
    bool isRunning() const { return m_running; }
    QStringList registeredItems() const { return m_items; }
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

    // The bus name of the icon a process registered, if it did.
    std::optional<QString> itemOf(qint64 pid) const;
    // The labels of the top level of an icon's menu, as the panel would show them.
    QStringList menuLabels(const QString &item) const;
    // Opens the icon's menu and clicks its top-level entry `label`; answers what went wrong.
    std::optional<QString> click(const QString &item, const QString &label) const;

public slots:
    void RegisterStatusNotifierItem(const QString &serviceOrPath, const QDBusMessage &message);
    void RegisterStatusNotifierHost(const QString &service);

signals:
    void StatusNotifierItemRegistered(const QString &item);
    void StatusNotifierItemUnregistered(const QString &item);
    void StatusNotifierHostRegistered();

private:
    struct Entry {
        int id = 0;
        QString label;
        bool enabled = true;
        bool visible = true;
    };
    // The menu's object path, or an error.
    std::optional<QString> menuPath(const QString &item, QString *error) const;
    QList<Entry> topLevel(const QString &item, QString *error) const;

    bool m_running = false;
    QStringList m_items;
};
