/*
 * Picks the X11 or the portal backend from environment variables. An explicit override wins, then
 * the Wayland markers, and X11 is the fallback. current() caches the first answer, and prepareQt()
 * relies on it before Qt starts.
 */
#include "platform/linux/DesktopSession.h"

#include "support/FileLog.h"

namespace DesktopSession {

DesktopBackend choose(const QProcessEnvironment &environment)
{
    // Trimmed and lowercased, so " X11 " counts as x11.
    const QString forced = environment.value(QStringLiteral("TOVRIKA_PLATFORM")).trimmed().toLower();
    if (forced == QLatin1String("x11"))
        return DesktopBackend::x11;
    if (forced == QLatin1String("portal"))
        return DesktopBackend::portal;
    // An unknown value is only logged; detection then goes on as if it were unset.
    if (!forced.isEmpty())
        FileLog::write(QStringLiteral("platform: TOVRIKA_PLATFORM=%1 is neither x11 nor portal; ignored").arg(forced));
    if (!environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty())
        return DesktopBackend::portal;
    if (environment.value(QStringLiteral("XDG_SESSION_TYPE")).compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0)
        return DesktopBackend::portal;
    return DesktopBackend::x11;
}

DesktopBackend current()
{
    // Function-local static: computed on the first call only, so later environment changes are
    // never seen.
    static const DesktopBackend chosen = choose(QProcessEnvironment::systemEnvironment());
    return chosen;
}

void prepareQt()
{
    if (current() == DesktopBackend::x11 && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
        && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

QString name(DesktopBackend backend)
{
    return backend == DesktopBackend::portal ? QStringLiteral("portal") : QStringLiteral("x11");
}

} // namespace DesktopSession
