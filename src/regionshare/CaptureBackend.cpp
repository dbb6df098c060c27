#include "regionshare/CaptureBackend.h"

// The main program decides the same way (platform/linux/DesktopSession); a copy of these few
// lines keeps Region Share free of the main program's code.
CaptureBackend CaptureBackends::choose(const QProcessEnvironment &environment)
{
    const QString forced = environment.value(QStringLiteral("TOVRIKA_PLATFORM")).trimmed().toLower();
    if (forced == QLatin1String("x11"))
        return CaptureBackend::x11;
    if (forced == QLatin1String("portal"))
        return CaptureBackend::screenCast;
    if (!environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty())
        return CaptureBackend::screenCast;
    if (environment.value(QStringLiteral("XDG_SESSION_TYPE")).compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0)
        return CaptureBackend::screenCast;
    return CaptureBackend::x11;
}

void CaptureBackends::prepareQt(const QProcessEnvironment &environment)
{
    if (environment.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty() && !environment.value(QStringLiteral("DISPLAY")).isEmpty()
        && !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty())
        qputenv("QT_QPA_PLATFORM", "xcb");
}
