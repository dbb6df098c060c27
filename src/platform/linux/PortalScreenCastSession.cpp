#include "platform/linux/PortalScreenCastSession.h"

#include "platform/ScreenCapture.h"
#include "platform/SettingsStore.h"
#include "platform/linux/PortalRequest.h"
#include "support/FileLog.h"
#include "support/L10n.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <qcorodbuspendingcall.h>

#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.ScreenCast");

constexpr uint kMonitorSource = 1;
constexpr uint kCursorHidden = 1;
constexpr uint kCursorEmbedded = 2;
constexpr uint kPersistUntilRevoked = 2;

PlatformError refused(const QString &reason)
{
    return PlatformError(ScreenCaptureErrors::domain(), ScreenCaptureErrors::captureRefused,
                         L10n::text(QStringLiteral("The screen could not be captured: {reason}"), {{QStringLiteral("reason"), reason}}));
}

QDBusMessage portalCall(const QString &method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

QString describe(const PortalResponse &response, const QString &step)
{
    if (!response.error.isEmpty())
        return QStringLiteral("%1: %2").arg(step, response.error);
    if (response.code == 1)
        return QStringLiteral("%1: cancelled").arg(step);
    return QStringLiteral("%1: refused by the desktop").arg(step);
}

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

} // namespace

QString PortalScreenCastSession::restoreTokenKey()
{
    return QStringLiteral("screenCastRestoreToken");
}

QCoro::Task<std::unique_ptr<PortalScreenCastSession>> PortalScreenCastSession::open(SettingsStore &settings, bool showsCursor)
{
    if (!QDBusConnection::sessionBus().isConnected())
        throw refused(QStringLiteral("no session bus"));
    const QVariant versionValue = co_await property(QStringLiteral("version"));
    if (!versionValue.isValid())
        throw refused(QStringLiteral("the desktop offers no ScreenCast portal"));
    const uint version = versionValue.toUInt();
    const uint cursorModes = (co_await property(QStringLiteral("AvailableCursorModes"))).toUInt();

    std::unique_ptr<PortalScreenCastSession> session(new PortalScreenCastSession);

    QDBusMessage create = portalCall(QStringLiteral("CreateSession"));
    create.setArguments({QVariantMap{{QStringLiteral("session_handle_token"), PortalRequest::newToken()}}});
    const PortalResponse created = co_await PortalRequest::send(create, 30s);
    if (!created.ok())
        throw refused(describe(created, QStringLiteral("CreateSession")));
    session->m_sessionPath = created.results.value(QStringLiteral("session_handle")).toString();
    if (session->m_sessionPath.isEmpty())
        throw refused(QStringLiteral("CreateSession: no session"));

    QVariantMap select{{QStringLiteral("types"), kMonitorSource}, {QStringLiteral("multiple"), false}};
    const uint cursor = showsCursor ? kCursorEmbedded : kCursorHidden;
    if (cursorModes & cursor)
        select.insert(QStringLiteral("cursor_mode"), cursor);
    const std::optional<QString> stored = settings.textValue(restoreTokenKey());
    if (version >= 4) {
        select.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
        if (stored && !stored->isEmpty())
            select.insert(QStringLiteral("restore_token"), *stored);
    }
    QDBusMessage selectCall = portalCall(QStringLiteral("SelectSources"));
    selectCall.setArguments({QVariant::fromValue(QDBusObjectPath(session->m_sessionPath)), select});
    const PortalResponse selected = co_await PortalRequest::send(selectCall, 30s);
    if (!selected.ok())
        throw refused(describe(selected, QStringLiteral("SelectSources")));

    // The person may be choosing a screen in the desktop's dialog: give them time.
    QDBusMessage start = portalCall(QStringLiteral("Start"));
    start.setArguments({QVariant::fromValue(QDBusObjectPath(session->m_sessionPath)), QString(), QVariantMap()});
    const PortalResponse started = co_await PortalRequest::send(start, 10min);
    if (!started.ok())
        throw refused(describe(started, QStringLiteral("Start")));
    const QList<PortalStream> streams = streamsOf(started.results.value(QStringLiteral("streams")));
    if (streams.isEmpty())
        throw refused(QStringLiteral("the desktop shared no screen"));
    session->m_stream = streams.first();
    // A token is good for one session; the answer brings the next one.
    const QString token = started.results.value(QStringLiteral("restore_token")).toString();
    if (!token.isEmpty())
        settings.setValue(restoreTokenKey(), token);
    FileLog::write(QStringLiteral("screencast: portal session %1 shares PipeWire node %2%3")
                       .arg(session->m_sessionPath)
                       .arg(session->m_stream.nodeId)
                       .arg(stored ? QStringLiteral(" (restored)") : QString()));

    QDBusMessage remote = portalCall(QStringLiteral("OpenPipeWireRemote"));
    remote.setArguments({QVariant::fromValue(QDBusObjectPath(session->m_sessionPath)), QVariantMap()});
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(remote, 30000);
    const QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        throw refused(QStringLiteral("OpenPipeWireRemote: %1").arg(reply.errorMessage()));
    const QDBusUnixFileDescriptor descriptor = reply.arguments().first().value<QDBusUnixFileDescriptor>();
    if (!descriptor.isValid())
        throw refused(QStringLiteral("OpenPipeWireRemote: no connection"));
    session->m_pipeWireFd = ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 3);
    if (session->m_pipeWireFd < 0)
        throw refused(QStringLiteral("OpenPipeWireRemote: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    co_return session;
}

PortalScreenCastSession::~PortalScreenCastSession()
{
    if (m_pipeWireFd >= 0)
        ::close(m_pipeWireFd);
    if (!m_sessionPath.isEmpty()) {
        const QDBusMessage close = QDBusMessage::createMethodCall(kService, m_sessionPath, QStringLiteral("org.freedesktop.portal.Session"),
                                                                  QStringLiteral("Close"));
        QDBusConnection::sessionBus().asyncCall(close);
    }
}

int PortalScreenCastSession::duplicatePipeWireFd() const
{
    return ::fcntl(m_pipeWireFd, F_DUPFD_CLOEXEC, 3);
}
