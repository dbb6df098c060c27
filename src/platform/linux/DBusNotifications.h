#pragma once
// Notifications through org.freedesktop.Notifications on the session bus; the picture goes
// in the "image-path" hint.

#include "platform/DesktopNotifications.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>

class QDBusServiceWatcher;

class DBusNotifications final : public QObject, public DesktopNotifications {
    Q_OBJECT
public:
    DBusNotifications();
    ~DBusNotifications() override;

    bool available() const override;
    QString unavailableReason() const override;
    void post(const QString &title, const QString &body, const std::optional<QString> &imagePath,
              std::function<void()> onActivated) override;

private slots:
    void actionInvoked(uint id, const QString &key);
    void notificationClosed(uint id, uint reason);

private:
    // What a click on each shown notification does, by the server's id.
    QHash<uint, std::function<void()>> m_activations;
    QDBusConnection m_bus;
    bool m_serverPresent = false;
    QDBusServiceWatcher *m_watcher = nullptr;
};
