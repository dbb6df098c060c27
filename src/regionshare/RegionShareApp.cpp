#include "regionshare/RegionShareApp.h"

#include "regionshare/CaptureBackend.h"
#include "regionshare/FrameGeometry.h"
#include "regionshare/MirrorGeometry.h"
#include "regionshare/RegionShareLog.h"

#include <QApplication>
#include <QGuiApplication>

RegionShareApp::RegionShareApp(const QString &settingsPath, QObject *parent)
    : QObject(parent)
    , m_frame(settingsPath)
{
}

void RegionShareApp::start()
{
    // Without XWayland the frame cannot be placed nor the mirror drawn: the X11 path then says
    // that an X11 session is needed.
    if (CaptureBackends::choose(QProcessEnvironment::systemEnvironment()) == CaptureBackend::screenCast
        && QGuiApplication::platformName() == QLatin1String("xcb")) {
        m_mirror.useScreenCast(m_frame.settings());
        RegionShareLog::write(QStringLiteral("capture: through the desktop's ScreenCast portal"));
    }
    m_frame.onRegionChanged = [this](const Region &region) { m_mirror.update(region); };
    m_frame.onQuit = [this] { quit(); };
    m_mirror.onClosed = [this] { quit(); };
    m_mirror.onQuit = [this] { quit(); };

    m_frame.show();
    m_mirror.show();
    if (const auto region = m_frame.region()) {
        m_mirror.update(*region);
        MirrorWindow *window = m_mirror.window();
        const QRectF frame = window->frameGeometry();
        const QRectF covered = FrameGeometry::regionRect(m_frame.frameRect());
        if (const auto place = MirrorGeometry::placeClearOf(frame, covered, ShareScreen::all()))
            window->move(place->toPoint());
    }
    m_mirror.window()->activateWindow();
    RegionShareLog::write(QStringLiteral("started"));
}

void RegionShareApp::quit()
{
    // Not from inside the close or click being handled: quitting closes every window, the one
    // asking included, and Qt ignores a quit asked for while a window is closing.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}
