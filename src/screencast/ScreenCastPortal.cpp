/*
 * Drives the ScreenCast desktop portal through its required order of calls. It reads the portal's
 * version and cursor modes. CreateSession, SelectSources and Start each go through
 * PortalRequest::send and wait for their Response, while OpenPipeWireRemote is a plain call whose
 * reply carries a file descriptor. Any failing step throws ScreenCastRefused naming the step, and
 * the half-built session is destroyed, closing whatever was already opened. The finished object
 * owns the session path and its own duplicate of the PipeWire descriptor until it is destroyed.
 * possibleScreens separately matches a stream's reported size and position against the caller's
 * screens.
 */
#include "screencast/ScreenCastPortal.h"

#include "screencast/PortalRequest.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <qcorodbuspendingcall.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.ScreenCast");

// Values of the portal's source-type and cursor-mode flags and of its persist mode. The cursor
// modes are tested as bits against the AvailableCursorModes mask read in open.
constexpr uint kMonitorSource = 1;
constexpr uint kCursorHidden = 1;
constexpr uint kCursorEmbedded = 2;
constexpr uint kPersistUntilRevoked = 2;

QDBusMessage portalCall(const QString &method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

// Turns a failed response into text for the log. A transport or timeout error comes first, then
// code 1 counts as a cancel, and any other code counts as a refusal.
QString describe(const PortalResponse &response, const QString &step)
{
    if (!response.error.isEmpty())
        return QStringLiteral("%1: %2").arg(step, response.error);
    if (response.code == 1)
        return QStringLiteral("%1: cancelled").arg(step);
    return QStringLiteral("%1: refused by the desktop").arg(step);
}

// Reads a structure of two ints carried in a variant. A variant that does not hold a D-Bus
// argument gives nothing.
std::optional<std::pair<int, int>> pairOf(const QVariant &value)
{
    if (!value.canConvert<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = value.value<QDBusArgument>();
    int first = 0;
    int second = 0;
    argument.beginStructure();
    argument >> first >> second;
    argument.endStructure();
    return std::make_pair(first, second);
}

// Walks the Start result's array of (node id, properties) structures. position and size are
// optional and stay empty when they are absent or not a two-int structure.
QList<PortalStream> streamsOf(const QVariant &value)
{
    QList<PortalStream> streams;
    if (!value.canConvert<QDBusArgument>())
        return streams;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        PortalStream stream;
        QVariantMap properties;
        argument.beginStructure();
        argument >> stream.nodeId >> properties;
        argument.endStructure();
        if (const auto position = pairOf(properties.value(QStringLiteral("position"))))
            stream.position = QPoint(position->first, position->second);
        if (const auto size = pairOf(properties.value(QStringLiteral("size"))))
            stream.size = QSize(size->first, size->second);
        streams.append(stream);
    }
    argument.endArray();
    return streams;
}

// Reads one ScreenCast property through org.freedesktop.DBus.Properties.Get with a 10 s timeout.
// An error or an empty reply gives an invalid QVariant, which open treats as no portal.
QCoro::Task<QVariant> property(const QString &name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get.setArguments({kInterface, name});
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(get, 10000);
    const QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return QVariant();
    co_return reply.arguments().first().value<QDBusVariant>().variant();
}

// Same width-to-height ratio, to a pixel.
bool sameShape(const QSize &stream, const QSize &screen)
{
    // A stream narrower than the screen never matches, so only equal or larger pixel sizes count.
    // For a 1920x1080 screen and a 3840x2160 stream, the scale is 2 and the expected height is
    // 2160, so the difference is 0 and it matches; a 3840x2400 stream is 240 off and does not.
    if (screen.isEmpty() || stream.isEmpty() || stream.width() < screen.width())
        return false;
    const double scale = double(stream.width()) / screen.width();
    return std::abs(stream.height() - screen.height() * scale) <= 1.0;
}

} // namespace

QCoro::Task<std::unique_ptr<ScreenCastPortal>> ScreenCastPortal::open(QString restoreToken, bool showsCursor)
{
    if (!QDBusConnection::sessionBus().isConnected())
        throw ScreenCastRefused(QStringLiteral("no session bus"));
    const QVariant versionValue = co_await property(QStringLiteral("version"));
    if (!versionValue.isValid())
        throw ScreenCastRefused(QStringLiteral("the desktop offers no ScreenCast portal"));
    const uint version = versionValue.toUInt();
    // If the cursor-mode read fails, toUInt gives 0, so no cursor_mode is asked for below.
    const uint cursorModes = (co_await property(QStringLiteral("AvailableCursorModes"))).toUInt();

    // From here on, a throw destroys session, and its destructor closes any session path already
    // set.
    std::unique_ptr<ScreenCastPortal> session(new ScreenCastPortal);

    QDBusMessage create = portalCall(QStringLiteral("CreateSession"));
    create.setArguments({QVariantMap{{QStringLiteral("session_handle_token"), PortalRequest::newToken()}}});
    const PortalResponse created = co_await PortalRequest::send(create, 30s);
    if (!created.ok())
        throw ScreenCastRefused(describe(created, QStringLiteral("CreateSession")));
    session->m_sessionPath = created.results.value(QStringLiteral("session_handle")).toString();
    if (session->m_sessionPath.isEmpty())
        throw ScreenCastRefused(QStringLiteral("CreateSession: no session"));

    // Only one monitor is requested. The cursor mode is sent only when the portal lists it;
    // otherwise the portal's default applies.
    QVariantMap select{{QStringLiteral("types"), kMonitorSource}, {QStringLiteral("multiple"), false}};
    const uint cursor = showsCursor ? kCursorEmbedded : kCursorHidden;
    if (cursorModes & cursor)
        select.insert(QStringLiteral("cursor_mode"), cursor);
    // persist_mode and restore_token are sent only to portal version 4 or later. Older portals get
    // neither, so the person chooses every time.
    if (version >= 4) {
        select.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
        if (!restoreToken.isEmpty())
            select.insert(QStringLiteral("restore_token"), restoreToken);
    }
    QDBusMessage selectCall = portalCall(QStringLiteral("SelectSources"));
    selectCall.setArguments({QVariant::fromValue(QDBusObjectPath(session->m_sessionPath)), select});
    const PortalResponse selected = co_await PortalRequest::send(selectCall, 30s);
    if (!selected.ok())
        throw ScreenCastRefused(describe(selected, QStringLiteral("SelectSources")));

    // The person may be choosing a screen in the desktop's dialog: give them time.
    QDBusMessage start = portalCall(QStringLiteral("Start"));
    start.setArguments({QVariant::fromValue(QDBusObjectPath(session->m_sessionPath)), QString(), QVariantMap()});
    const PortalResponse started = co_await PortalRequest::send(start, 10min);
    if (!started.ok())
        throw ScreenCastRefused(describe(started, QStringLiteral("Start")));
    // Only the first stream is kept, matching the request for a single source.
    const QList<PortalStream> streams = streamsOf(started.results.value(QStringLiteral("streams")));
    if (streams.isEmpty())
        throw ScreenCastRefused(QStringLiteral("the desktop shared no screen"));
    session->m_stream = streams.first();
    // This stays empty when the portal sent no token.
    session->m_nextRestoreToken = started.results.value(QStringLiteral("restore_token")).toString();

    QDBusMessage remote = portalCall(QStringLiteral("OpenPipeWireRemote"));
    remote.setArguments({QVariant::fromValue(QDBusObjectPath(session->m_sessionPath)), QVariantMap()});
    // OpenPipeWireRemote answers directly rather than through a Request, so it is a plain async
    // call with a 30 s timeout.
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(remote, 30000);
    const QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        throw ScreenCastRefused(QStringLiteral("OpenPipeWireRemote: %1").arg(reply.errorMessage()));
    const QDBusUnixFileDescriptor descriptor = reply.arguments().first().value<QDBusUnixFileDescriptor>();
    if (!descriptor.isValid())
        throw ScreenCastRefused(QStringLiteral("OpenPipeWireRemote: no connection"));
    // The descriptor belongs to the QDBusUnixFileDescriptor, so the session keeps its own
    // close-on-exec duplicate numbered 3 or above, which keeps it off the standard streams.
    session->m_pipeWireFd = ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 3);
    if (session->m_pipeWireFd < 0)
        throw ScreenCastRefused(QStringLiteral("OpenPipeWireRemote: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    co_return session;
}

ScreenCastPortal::~ScreenCastPortal()
{
    // The descriptor is closed first, then the session. Close is sent without waiting for a reply,
    // since a destructor cannot await.
    if (m_pipeWireFd >= 0)
        ::close(m_pipeWireFd);
    if (!m_sessionPath.isEmpty()) {
        const QDBusMessage close = QDBusMessage::createMethodCall(kService, m_sessionPath, QStringLiteral("org.freedesktop.portal.Session"),
                                                                  QStringLiteral("Close"));
        QDBusConnection::sessionBus().asyncCall(close);
    }
}

int ScreenCastPortal::duplicatePipeWireFd() const
{
    // Each call makes a new descriptor, so a stream can take ownership of one while the session
    // keeps its own.
    return m_pipeWireFd < 0 ? -1 : ::fcntl(m_pipeWireFd, F_DUPFD_CLOEXEC, 3);
}

QList<int> ScreenCastPortal::possibleScreens(const PortalStream &stream, const QList<ScreenPlacement> &screens)
{
    // Desktops answer differently: some tell the logical place and size of the monitor, some
    // its size in pixels and a position of 0,0 whichever monitor it is. The size decides first
    // (logical, in pixels, or of the same shape when the screen's scale is unknown); the
    // position only picks among the monitors that fit.
    QList<int> bySize;
    for (int i = 0; i < screens.size(); ++i) {
        const QRect &geometry = screens.at(i).geometry;
        const qreal scale = screens.at(i).scale;
        // The screen's size in device pixels, rounded. For example, 1280x720 at scale 1.5 gives
        // 1920x1080.
        const QSize pixels(int(std::lround(geometry.width() * scale)), int(std::lround(geometry.height() * scale)));
        // A stream with no size fits every screen. Otherwise it fits by logical size, by pixel
        // size when the scale is above 0, or by shape when the scale is 0 or less.
        if (!stream.size || *stream.size == geometry.size() || (scale > 0 && *stream.size == pixels)
            || (scale <= 0 && sameShape(*stream.size, geometry.size())))
            bySize.append(i);
    }
    // With no position, or nothing left to choose between, the size match is returned as is,
    // including when it is empty.
    if (!stream.position || bySize.size() <= 1)
        return bySize;
    QList<int> byPlace;
    for (const int i : bySize) {
        if (screens.at(i).geometry.topLeft() == *stream.position)
            byPlace.append(i);
    }
    // A position no monitor of that size has tells nothing.
    return byPlace.isEmpty() ? bySize : byPlace;
}
