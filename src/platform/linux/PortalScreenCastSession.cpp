#include "platform/linux/PortalScreenCastSession.h"

#include "platform/ScreenCapture.h"
#include "platform/SettingsStore.h"
#include "support/FileLog.h"
#include "support/L10n.h"

namespace {

PlatformError refused(const QString &reason)
{
    return PlatformError(ScreenCaptureErrors::domain(), ScreenCaptureErrors::captureRefused,
                         L10n::text(QStringLiteral("The screen could not be captured: {reason}"), {{QStringLiteral("reason"), reason}}));
}

} // namespace

QString PortalScreenCastSession::restoreTokenKey()
{
    return QStringLiteral("screenCastRestoreToken");
}

PortalScreenCastSession::PortalScreenCastSession(std::unique_ptr<ScreenCastPortal> portal)
    : m_portal(std::move(portal))
{
}

QCoro::Task<std::unique_ptr<PortalScreenCastSession>> PortalScreenCastSession::open(SettingsStore &settings, bool showsCursor)
{
    const QString stored = settings.textValue(restoreTokenKey()).value_or(QString());
    std::unique_ptr<ScreenCastPortal> portal;
    try {
        portal = co_await ScreenCastPortal::open(stored, showsCursor);
    } catch (const ScreenCastRefused &refusal) {
        throw refused(refusal.reason());
    }
    // A token may be good for one session only; the answer brings the one for the next.
    const QString next = portal->nextRestoreToken();
    if (!next.isEmpty())
        settings.setValue(restoreTokenKey(), next);
    FileLog::write(QStringLiteral("screencast: portal session %1 shares PipeWire node %2%3")
                       .arg(portal->sessionPath())
                       .arg(portal->stream().nodeId)
                       .arg(stored.isEmpty() ? QString() : QStringLiteral(" (restored)")));
    co_return std::unique_ptr<PortalScreenCastSession>(new PortalScreenCastSession(std::move(portal)));
}
