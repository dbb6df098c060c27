/*
 * Posts notifications to the freedesktop notification server on the session bus and runs a
 * caller's callback when the user clicks one. The constructor records whether a server is running
 * or can be started by the bus, and a service watcher keeps that flag current; available and
 * unavailableReason read it. post sends Notify without waiting and, once the reply brings the
 * server's id, files the callback under that id. The ActionInvoked and NotificationClosed signals
 * look the id up and either run or drop the callback, so each callback runs at most once.
 */
#include "platform/linux/DBusNotifications.h"

#include "support/FileLog.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QUrl>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
}

DBusNotifications::DBusNotifications()
    : m_bus(QDBusConnection::sessionBus())
{
    // Without a session bus there is no watcher and no signal subscription, and available() stays
    // false.
    if (!m_bus.isConnected())
        return;
    // A server may start (or be started on demand by the bus) after us, or go away.
    const QDBusConnectionInterface *bus = m_bus.interface();
    // A server the bus can start on demand counts as present, since the first Notify call would
    // start it. Both queries wait for the bus's answer.
    m_serverPresent = bus->isServiceRegistered(kService).value()
                      || bus->activatableServiceNames().value().contains(kService);
    m_watcher = new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForRegistration
                                                             | QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, m_watcher, [this] { m_serverPresent = true; });
    QObject::connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, m_watcher, [this] {
        // After the server leaves it still counts as present if the bus can start it again.
        m_serverPresent = m_bus.interface()->activatableServiceNames().value().contains(kService);
    });
    const QString path = QStringLiteral("/org/freedesktop/Notifications");
    // The server's signals arrive through these subscriptions; the SLOT strings name the private
    // slots declared in the header.
    m_bus.connect(kService, path, kService, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
    m_bus.connect(kService, path, kService, QStringLiteral("NotificationClosed"), this, SLOT(notificationClosed(uint, uint)));
}

void DBusNotifications::actionInvoked(uint id, const QString &key)
{
    // Ids not in the table (posted without a callback, or already handled) and any action other
    // than "default" are ignored.
    const auto found = m_activations.constFind(id);
    if (found == m_activations.constEnd() || key != QLatin1String("default"))
        return;
    // The callback is copied and its entry erased before it runs, so the callback may post or
    // change m_activations without upsetting this lookup.
    const std::function<void()> activated = *found;
    m_activations.erase(found);
    activated();
}

void DBusNotifications::notificationClosed(uint id, uint)
{
    // Whatever the reason for closing, the callback is dropped.
    m_activations.remove(id);
}

DBusNotifications::~DBusNotifications()
{
    // The watcher has no parent; its lambdas capture this and use the watcher as context, so
    // deleting it here also disconnects them.
    delete m_watcher;
}

bool DBusNotifications::available() const
{
    return m_bus.isConnected() && m_serverPresent;
}

QString DBusNotifications::unavailableReason() const
{
    if (!m_bus.isConnected())
        return QStringLiteral("no session bus");
    if (!m_serverPresent)
        return QStringLiteral("no notification server");
    return {};
}

void DBusNotifications::post(const QString &title, const QString &body, const std::optional<QString> &imagePath,
                             std::function<void()> onActivated)
{
    QVariantMap hints;
    // The desktop-entry hint ties the notification to the program's desktop file.
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tovrika"));
    if (imagePath)
        hints.insert(QStringLiteral("image-path"), QUrl::fromLocalFile(*imagePath).toString());

    QDBusMessage call = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/Notifications"),
                                                       kService, QStringLiteral("Notify"));
    // Servers read the body as markup: outside text (file names, errors) must stay text.
    QString plainBody = body;
    // "&" goes first so the entities added after it are not escaped again: "a<b&c" becomes
    // "a&lt;b&amp;c".
    plainBody.replace(QLatin1Char('&'), QStringLiteral("&amp;"))
        .replace(QLatin1Char('<'), QStringLiteral("&lt;"))
        .replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    // "default" is the action a click on the notification itself invokes.
    QStringList actions;
    if (onActivated)
        actions << QStringLiteral("default") << QStringLiteral("Show");
    // Arguments of Notify in order: application name, replaces-id 0 for a new notification, no
    // icon, summary, body, actions, hints, and -1 for the server's own timeout.
    call << QStringLiteral("Tovrika") << uint(0) << QString() << title << plainBody << actions << hints << int(-1);
    // The watcher has no parent and deletes itself once the reply is handled.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                     [this, onActivated = std::move(onActivated)](QDBusPendingCallWatcher *finished) {
                         const QDBusPendingReply<uint> reply = *finished;
                         if (reply.isError())
                             FileLog::write(QStringLiteral("notification: post failed: %1").arg(reply.error().message()));
                         else if (onActivated)
                             m_activations.insert(reply.value(), onActivated);
                         finished->deleteLater();
                     });
}
