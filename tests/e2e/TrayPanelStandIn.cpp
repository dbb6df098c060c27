/*
 * Plays the desktop panel's part for tray icons on the session bus. The constructor exports this
 * object at the watcher path and claims the watcher name. Programs then call the register slots,
 * which collect their bus names. Tests find a program's item by process id, read the top level of
 * its menu, or click an entry. Each menu operation first reads the item's menu path from its
 * properties, then sends AboutToShow and GetLayout over the dbusmenu interface. The list of item
 * names is the only state, and nothing here removes from it.
 */
#include "TrayPanelStandIn.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDateTime>

namespace {
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
// Each blocking call waits at most ten seconds, so an item that hangs delays a test instead of
// stalling it.
constexpr int kCallTimeoutMs = 10000;

QDBusMessage call(const QString &service, const QString &path, const QString &interface, const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // A failed call comes back as an error message rather than a reply, so callers check the
    // returned message's type.
    return QDBusConnection::sessionBus().call(message, QDBus::Block, kCallTimeoutMs);
}
} // namespace

TrayPanelStandIn::TrayPanelStandIn()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Exporting slots, signals and properties publishes the register methods, the signals and the
    // three Q_PROPERTY values under the watcher interface.
    if (!bus.registerObject(kWatcherPath, this, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllProperties))
        return;
    // If the name cannot be claimed, the object is withdrawn again, because the destructor cleans
    // up only when m_running is set.
    if (!bus.registerService(kWatcherService)) {
        bus.unregisterObject(kWatcherPath);
        return;
    }
    m_running = true;
}

TrayPanelStandIn::~TrayPanelStandIn()
{
    if (!m_running)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(kWatcherService);
    bus.unregisterObject(kWatcherPath);
}

void TrayPanelStandIn::RegisterStatusNotifierItem(const QString &serviceOrPath, const QDBusMessage &message)
{
    // An item may name its object path instead of its bus name; the bus name is then the caller's.
    const QString item = serviceOrPath.startsWith(QLatin1Char('/')) ? message.service() : serviceOrPath;
    // Repeated registrations are ignored, so the signal fires once per bus name; a caller ":1.42"
    // passing "/StatusNotifierItem" is stored as ":1.42".
    if (!m_items.contains(item)) {
        m_items << item;
        emit StatusNotifierItemRegistered(item);
    }
}

void TrayPanelStandIn::RegisterStatusNotifierHost(const QString &)
{
    // Hosts are not tracked, since IsStatusNotifierHostRegistered answers true regardless.
    emit StatusNotifierHostRegistered();
}

std::optional<QString> TrayPanelStandIn::itemOf(qint64 pid) const
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    // Asks the bus daemon which process owns each name; a name whose owner has gone gives an
    // invalid reply and is skipped, and the first match wins.
    for (const QString &item : m_items) {
        const QDBusReply<uint> owner = bus->servicePid(item);
        if (owner.isValid() && qint64(owner.value()) == pid)
            return item;
    }
    return std::nullopt;
}

std::optional<QString> TrayPanelStandIn::menuPath(const QString &item, QString *error) const
{
    const QDBusMessage reply = call(item, kItemPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                    {QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Menu")});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        *error = QStringLiteral("the icon names no menu: ") + reply.errorMessage();
        return std::nullopt;
    }
    // The property arrives as an object path wrapped in a variant, so it is unwrapped twice; any
    // other shape gives an empty path, reported below.
    const QString path = reply.arguments().first().value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
    if (path.isEmpty()) {
        *error = QStringLiteral("the icon's menu path is empty");
        return std::nullopt;
    }
    return path;
}

QList<TrayPanelStandIn::Entry> TrayPanelStandIn::topLevel(const QString &item, QString *error) const
{
    const std::optional<QString> path = menuPath(item, error);
    if (!path)
        return {};
    // Told first that the menu opens, the program brings its entries up to date.
    call(item, *path, kMenuInterface, QStringLiteral("AboutToShow"), {0});
    // Parent id 0 is the root, depth 1 asks only for its direct children, and an empty property
    // list asks for every property.
    const QDBusMessage reply = call(item, *path, kMenuInterface, QStringLiteral("GetLayout"), {0, 1, QStringList()});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) {
        *error = QStringLiteral("the menu has no layout: ") + reply.errorMessage();
        return {};
    }
    // (revision, (id, properties, [children as variants of (id, properties, [...])]))
    const QDBusArgument root = reply.arguments().at(1).value<QDBusArgument>();
    QList<Entry> entries;
    root.beginStructure();
    int rootId = 0;
    QVariantMap rootProperties;
    root >> rootId >> rootProperties;
    root.beginArray();
    while (!root.atEnd()) {
        QDBusVariant child;
        root >> child;
        const QDBusArgument node = child.variant().value<QDBusArgument>();
        Entry entry;
        QVariantMap properties;
        node.beginStructure();
        node >> entry.id >> properties;
        node.endStructure();
        // Separators are dropped, so they neither show as labels nor can be clicked.
        if (properties.value(QStringLiteral("type")).toString() == QLatin1String("separator"))
            continue;
        entry.label = properties.value(QStringLiteral("label")).toString(); // a mnemonic would show as "_"
        // An entry without enabled or visible properties counts as enabled and visible.
        entry.enabled = properties.value(QStringLiteral("enabled"), true).toBool();
        entry.visible = properties.value(QStringLiteral("visible"), true).toBool();
        entries << entry;
    }
    root.endArray();
    root.endStructure();
    return entries;
}

QStringList TrayPanelStandIn::menuLabels(const QString &item) const
{
    QString error;
    QStringList labels;
    // The error is discarded, so a menu that cannot be read gives an empty list.
    for (const Entry &entry : topLevel(item, &error))
        if (entry.visible)
            labels << entry.label;
    return labels;
}

std::optional<QString> TrayPanelStandIn::click(const QString &item, const QString &label) const
{
    QString error;
    const QList<Entry> entries = topLevel(item, &error);
    // An empty menu leaves the error unset and falls through to the "no entry" answer.
    if (!error.isEmpty())
        return error;
    for (const Entry &entry : entries) {
        // The first visible entry with the label is the one clicked, even if a later entry with
        // the same label is enabled.
        if (entry.label != label || !entry.visible)
            continue;
        if (!entry.enabled)
            return QStringLiteral("\"%1\" is disabled").arg(label);
        QString pathError;
        // The path is read again because topLevel does not hand it back.
        const std::optional<QString> path = menuPath(item, &pathError);
        if (!path)
            return pathError;
        const QDBusMessage reply =
            call(item, *path, kMenuInterface, QStringLiteral("Event"),
                 {entry.id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), uint(QDateTime::currentSecsSinceEpoch())});
        if (reply.type() != QDBusMessage::ReplyMessage)
            return QStringLiteral("the click was refused: ") + reply.errorMessage();
        return std::nullopt;
    }
    QStringList labels;
    // Hidden entries are listed too, for example "no entry "Quit" among: Record, Settings".
    for (const Entry &entry : entries)
        labels << entry.label;
    return QStringLiteral("no entry \"%1\" among: %2").arg(label, labels.join(QStringLiteral(", ")));
}
