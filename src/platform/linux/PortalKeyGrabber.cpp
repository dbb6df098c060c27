/*
 * Turns hotkey registrations into shortcuts of the GlobalShortcuts portal. The constructor asks
 * once, blocking, whether the portal exists. Each registerHotKey records the key in m_live and
 * schedules a bind, which runs on the next event-loop turn, creates the portal session on first
 * use and sends every live id in one BindShortcuts call. Activated signals for that session are
 * matched back to the newest registration with that id and offered to the press handlers in the
 * order they were added.
 */
#include "platform/linux/PortalKeyGrabber.h"

#include "platform/HotKeyCombo.h"
#include "screencast/PortalRequest.h"
#include "platform/linux/X11KeyGrabber.h"
#include "support/FileLog.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// One shortcut as BindShortcuts takes it: (sa{sv}).
struct Shortcut {
    QString id;
    QVariantMap properties;
};

// Writes one shortcut as the (sa{sv}) structure inside BindShortcuts' list argument;
// qDBusRegisterMetaType needs this operator and its reverse below.
QDBusArgument &operator<<(QDBusArgument &argument, const Shortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Shortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

// Keysym names as the shortcut notation writes them: letters, digits and a few more.
QString keysymName(quint32 keysym)
{
    // Lower-case letters and digits are their own keysym names; upper-case letters are lowered, so
    // keysym 'A' gives "a".
    if ((keysym >= '0' && keysym <= '9') || (keysym >= 'a' && keysym <= 'z'))
        return QString(QChar(char16_t(keysym)));
    if (keysym >= 'A' && keysym <= 'Z')
        return QString(QChar(char16_t(keysym))).toLower();
    // F1 to F12: keysym 0xffc0 gives 0xffc0 - 0xffbe + 1 = 3, so "F3".
    if (keysym >= 0xffbe && keysym <= 0xffc9)
        return QStringLiteral("F%1").arg(keysym - 0xffbe + 1);
    static const QMap<quint32, QString> names = {
        {0x20, QStringLiteral("space")},        {0x27, QStringLiteral("apostrophe")}, {0x2c, QStringLiteral("comma")},
        {0x2d, QStringLiteral("minus")},        {0x2e, QStringLiteral("period")},     {0x2f, QStringLiteral("slash")},
        {0x3b, QStringLiteral("semicolon")},    {0x3d, QStringLiteral("equal")},      {0x5b, QStringLiteral("bracketleft")},
        {0x5c, QStringLiteral("backslash")},    {0x5d, QStringLiteral("bracketright")}, {0x60, QStringLiteral("grave")},
        {0xff08, QStringLiteral("BackSpace")},  {0xff09, QStringLiteral("Tab")},      {0xff0d, QStringLiteral("Return")},
        {0xff1b, QStringLiteral("Escape")},     {0xff51, QStringLiteral("Left")},     {0xff52, QStringLiteral("Up")},
        {0xff53, QStringLiteral("Right")},      {0xff54, QStringLiteral("Down")},
    };
    // Any keysym not listed gives an empty string, which preferredTrigger turns into no trigger.
    return names.value(keysym);
}

} // namespace

Q_DECLARE_METATYPE(Shortcut)

PortalKeyGrabber::PortalKeyGrabber()
{
    // Both types must be registered before any BindShortcuts call marshals a QList<Shortcut>.
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // A short blocking question at start-up: registrations must know at once whether the
        // portal is there (no event loop runs meanwhile).
        QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get.setArguments({kInterface, QStringLiteral("version")});
        const QDBusMessage reply = bus.call(get, QDBus::Block, 3000);
        // An error reply or the 3-second timeout leaves the portal unavailable. Failing to
        // subscribe to Activated is only logged and does not clear m_available.
        m_available = reply.type() == QDBusMessage::ReplyMessage;
        if (m_available && !bus.connect(kService, kPath, kInterface, QStringLiteral("Activated"), this,
                                        SLOT(onActivated(QDBusMessage))))
            FileLog::write(QStringLiteral("hotkeys: cannot listen to the GlobalShortcuts portal"));
    }
    FileLog::write(m_available ? QStringLiteral("hotkeys: through the desktop's GlobalShortcuts portal")
                               : QStringLiteral("hotkeys: the desktop offers no GlobalShortcuts portal; bind "
                                                "\"tovrika --action ...\" in the desktop's shortcut settings instead"));
}

PortalKeyGrabber::~PortalKeyGrabber()
{
    // The session is closed without waiting for a reply. When no bind ever created a session,
    // there is nothing to close.
    if (!m_sessionPath.isEmpty())
        QDBusConnection::sessionBus().asyncCall(
            QDBusMessage::createMethodCall(kService, m_sessionPath, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close")));
}

QString PortalKeyGrabber::shortcutId(HotKeyId id)
{
    // Writes the 32-bit signature most significant byte first as four Latin-1 characters, then the
    // numeric id: signature 0x41424344 with id 7 gives "ABCD-7".
    QByteArray signature(4, '\0');
    for (int i = 0; i < 4; ++i)
        signature[i] = char((id.signature >> (8 * (3 - i))) & 0xff);
    return QStringLiteral("%1-%2").arg(QString::fromLatin1(signature)).arg(id.id);
}

std::optional<QString> PortalKeyGrabber::preferredTrigger(quint32 keyCode, quint32 modifiers)
{
    const auto keysym = X11KeyGrabber::keysymForKeyCode(keyCode);
    const QString key = keysym ? keysymName(*keysym) : QString();
    if (key.isEmpty())
        return std::nullopt;
    // Modifiers always come in the order CTRL, ALT, SHIFT, LOGO before the key, so control and
    // shift with the A key give "CTRL+SHIFT+a".
    QStringList parts;
    if (modifiers & HotKeyCombo::control)
        parts << QStringLiteral("CTRL");
    if (modifiers & HotKeyCombo::option)
        parts << QStringLiteral("ALT");
    if (modifiers & HotKeyCombo::shift)
        parts << QStringLiteral("SHIFT");
    if (modifiers & HotKeyCombo::command)
        parts << QStringLiteral("LOGO");
    parts << key;
    return parts.join(QLatin1Char('+'));
}

GlobalKeyGrabber::Registration PortalKeyGrabber::registerHotKey(quint32 keyCode, quint32 modifiers, HotKeyId id,
                                                                const QString &description)
{
    if (!m_available)
        return {0, noPortal};
    // A desktop-wide Escape shortcut would take Escape from every other program (and may
    // prompt the person each time a selection starts); overlays handle it while focused.
    if (keyCode == HotKeyCombo::escapeKeyCode)
        return {0, noSuchKey};
    const std::optional<QString> trigger = preferredTrigger(keyCode, modifiers);
    if (!trigger)
        return {0, noSuchKey};
    // Handles start at 1 and only grow. So handle 0 marks a refused registration, and the newest
    // registration has the largest key in m_live.
    const Handle handle = ++m_lastHandle;
    m_live.insert(handle, Live{id, *trigger, description});
    scheduleBind();
    return {handle, 0};
}

void PortalKeyGrabber::unregisterHotKey(Handle handle)
{
    // An unknown or already removed handle changes nothing and triggers no rebinding.
    if (m_live.remove(handle) > 0)
        scheduleBind();
}

int PortalKeyGrabber::addPressHandler(PressHandler handler)
{
    // Tokens count up from 1.
    const int token = ++m_lastHandlerToken;
    m_handlers.append({token, std::move(handler)});
    return token;
}

void PortalKeyGrabber::removePressHandler(int token)
{
    m_handlers.removeIf([token](const auto &entry) { return entry.first == token; });
}

// A registration pass changes many keys at once: bind them together afterwards.
void PortalKeyGrabber::scheduleBind()
{
    // Any number of registrations and removals in one event-loop turn lead to a single bindAll.
    // The timer has this object as its context, so it does not fire after destruction.
    if (m_bindScheduled)
        return;
    m_bindScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // The flag is cleared before binding, so changes made while bindAll awaits the portal
        // schedule another pass.
        m_bindScheduled = false;
        bindAll();
    });
}

QCoro::Task<> PortalKeyGrabber::bindAll()
{
    if (m_creatingSession)
        co_return; // the pass running now binds the newest set when its session is there
    if (m_sessionPath.isEmpty()) {
        // Stays set across the CreateSession await, so a pass started meanwhile returns at once
        // instead of opening a second session.
        m_creatingSession = true;
        QDBusMessage create = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CreateSession"));
        create.setArguments({QVariantMap{{QStringLiteral("session_handle_token"), PortalRequest::newToken()}}});
        const PortalResponse created = co_await PortalRequest::send(create, 30s);
        m_creatingSession = false;
        // A refusal, an error or a reply without session_handle leaves the path empty, so the next
        // pass asks for a session again.
        m_sessionPath = created.ok() ? created.results.value(QStringLiteral("session_handle")).toString() : QString();
        if (m_sessionPath.isEmpty()) {
            FileLog::write(QStringLiteral("hotkeys: the GlobalShortcuts portal gave no session (%1)")
                               .arg(created.error.isEmpty() ? QStringLiteral("code %1").arg(created.code) : created.error));
            emit bound(false);
            co_return;
        }
    }
    QList<Shortcut> shortcuts;
    QSet<QString> seen;
    // The newest registration of an id wins, as with key grabs.
    for (auto it = m_live.constEnd(); it != m_live.constBegin();) {
        --it;
        const QString id = shortcutId(it->id);
        if (seen.contains(id))
            continue;
        seen.insert(id);
        // The desktop shows the description to the person in its shortcut settings.
        const QString description = it->description.isEmpty() ? id : it->description;
        shortcuts.append(Shortcut{id, {{QStringLiteral("description"), description}, {QStringLiteral("preferred_trigger"), it->trigger}}});
    }
    QDBusMessage bind = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("BindShortcuts"));
    bind.setArguments({QVariant::fromValue(QDBusObjectPath(m_sessionPath)), QVariant::fromValue(shortcuts), QString(), QVariantMap()});
    // The desktop may ask the person to confirm.
    const PortalResponse response = co_await PortalRequest::send(bind, 10min);
    // The keys stay in m_live whatever the outcome; bound reports whether the desktop accepted
    // them.
    if (!response.ok())
        FileLog::write(QStringLiteral("hotkeys: the desktop did not bind the shortcuts (%1)")
                           .arg(response.error.isEmpty() ? QStringLiteral("code %1").arg(response.code) : response.error));
    else
        FileLog::write(QStringLiteral("hotkeys: %1 shortcuts bound through the portal").arg(shortcuts.size()));
    emit bound(response.ok());
}

void PortalKeyGrabber::onActivated(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    // Signals for another session, or with fewer than two arguments, are ignored; the shortcut id
    // is the second argument.
    if (arguments.size() < 2 || arguments.at(0).value<QDBusObjectPath>().path() != m_sessionPath)
        return;
    const QString shortcut = arguments.at(1).toString();
    // The newest live registration with this id.
    for (auto it = m_live.constEnd(); it != m_live.constBegin();) {
        --it;
        if (shortcutId(it->id) != shortcut)
            continue;
        const HotKeyId id = it->id;
        const auto handlers = m_handlers; // a handler may remove itself
        for (const auto &[token, handler] : handlers) {
            // Handlers run in the order they were added. The first one that returns true takes the
            // press, and the rest are skipped.
            if (handler(id))
                return;
        }
        // Only the newest registration with this id is offered, even when no handler took the
        // press.
        return;
    }
}
