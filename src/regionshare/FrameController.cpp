/*
 * Builds the frame and bar windows, wires the bar's callbacks to moves and preset choices, and
 * sends every change of the frame through frameChanged. A live change places and refreshes the bar
 * and restarts a 250 ms single-shot timer whose timeout reports the region. A final change cancels
 * that timer, snaps to a preset, reports at once and saves the frame. show creates the windows
 * that setFrame and refreshBar use, so it comes first. When a screen goes away, the frame is
 * pulled back onto the remaining screens.
 */
#include "regionshare/FrameController.h"

#include "regionshare/FrameGeometry.h"
#include "regionshare/X11WindowHints.h"

#include <QGuiApplication>
#include <QScreen>

namespace {
constexpr int kNotifyDebounceMs = 250;
} // namespace

FrameController::FrameController(const QString &settingsPath, QObject *parent)
    : QObject(parent)
    , m_settings(settingsPath)
{
    m_notifyTimer.setSingleShot(true);
    m_notifyTimer.setInterval(kNotifyDebounceMs);
    connect(&m_notifyTimer, &QTimer::timeout, this, &FrameController::notifyRegion);
}

FrameController::~FrameController() = default;

void FrameController::show()
{
    const QRectF initial = FrameGeometry::initialFrame(m_settings.regionFrame(), ShareScreen::all());

    m_frameWindow = std::make_unique<FrameWindow>();
    m_frameWindow->setWindowTitle(QStringLiteral("Tovrika Region Share frame"));
    m_frameWindow->setFrame(initial);
    // Frame drags report live; the end of a drag is a final change.
    m_frameWindow->onDragChanged = [this] { frameChanged(true); };
    m_frameWindow->onDragEnded = [this] { frameChanged(false); };

    m_barWindow = std::make_unique<BarWindow>();
    m_barWindow->setWindowTitle(QStringLiteral("Tovrika Region Share bar"));
    m_barWindow->onMove = [this](QPointF delta) { moveBy(delta); };
    m_barWindow->onMoveEnded = [this] { frameChanged(false); };
    m_barWindow->onPresets = [this] { return presets(); };
    // A chosen preset is placed and then treated as a final change, which also snaps, reports and
    // saves it.
    m_barWindow->onChoosePreset = [this](int w, int h) {
        placeInterior(w, h);
        frameChanged(false);
    };
    m_barWindow->onPixelSize = [this] { return pixelSize(); };
    m_barWindow->onQuit = [this] {
        if (onQuit)
            onQuit();
    };

    m_frameWindow->show();
    m_frameWindow->raise();
    // Placed only after the frame is shown, from the frame's rect.
    placeBar();
    m_barWindow->show();
    m_barWindow->raise();
    X11WindowHints::showOnAllWorkspaces(*m_frameWindow);
    X11WindowHints::showOnAllWorkspaces(*m_barWindow);

    // The restored frame is snapped before its size first appears on the bar.
    snapToPreset();
    refreshBar();

    // Screens come and go (a monitor unplugged, a layout changed); the frame must stay on one.
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this] {
        // Deferred with a zero timer, so keepOnScreens reads ShareScreen::all() after this signal
        // has returned.
        QTimer::singleShot(0, this, &FrameController::keepOnScreens);
    });
}

QRectF FrameController::frameRect() const
{
    return m_frameWindow ? m_frameWindow->frame() : QRectF();
}

std::optional<Region> FrameController::region() const
{
    if (!m_frameWindow)
        return std::nullopt;
    return FrameGeometry::regionFor(FrameGeometry::regionRect(frameRect()), ShareScreen::all());
}

std::optional<ShareScreen> FrameController::frameScreen() const
{
    if (auto screen = FrameGeometry::screenOf(frameRect(), ShareScreen::all()))
        return screen;
    // A frame that lies on no screen takes the primary screen's scale and area.
    return ShareScreen::primary();
}

double FrameController::frameScale() const
{
    const auto screen = frameScreen();
    // With no screen at all, FrameGeometry's fallback scale is used.
    return screen ? screen->scale : FrameGeometry::fallbackScale;
}

QSize FrameController::pixelSize() const
{
    return FrameGeometry::pixelSize(frameRect(), frameScale());
}

QList<SharePreset> FrameController::presets() const
{
    return FrameGeometry::presets(frameRect(), frameScreen());
}

void FrameController::snapToPreset()
{
    const QSize pixels = pixelSize();
    // The frame changes only when snapTarget returns a target for the current size.
    if (const auto target = SharePresets::snapTarget(pixels.width(), pixels.height(), presets()))
        placeInterior(target->width, target->height);
}

void FrameController::placeInterior(int pixelsW, int pixelsH)
{
    const auto screen = frameScreen();
    const double scale = screen ? screen->scale : FrameGeometry::fallbackScale;
    setFrame(FrameGeometry::placeInterior(frameRect(), pixelsW, pixelsH, scale,
                                          screen ? std::optional(screen->visibleArea) : std::nullopt));
}

void FrameController::moveBy(QPointF delta)
{
    setFrame(frameRect().translated(delta));
    // A bar drag is live; its release arrives separately through onMoveEnded.
    frameChanged(true);
}

void FrameController::setFrame(const QRectF &frame)
{
    m_frameWindow->setFrame(frame);
    placeBar();
}

void FrameController::placeBar()
{
    if (!m_barWindow)
        return;
    m_barWindow->move(FrameGeometry::barRect(frameRect()).topLeft().toPoint());
    // Raised each time it moves, so the bar stays above the frame.
    m_barWindow->raise();
}

void FrameController::refreshBar()
{
    m_barWindow->setPixelSize(pixelSize());
    m_barWindow->repaint();
}

void FrameController::frameChanged(bool live)
{
    placeBar();
    refreshBar();
    // Stopped and restarted on every live change, so the timer fires only after 250 ms without a
    // further change; a final change cancels it.
    m_notifyTimer.stop();
    if (live) {
        m_notifyTimer.start();
        return;
    }
    // Snapped before reporting and saving, so both the reported region and the stored frame are
    // the snapped ones.
    snapToPreset();
    // Refreshed again, because snapping may have changed the size.
    refreshBar();
    notifyRegion();
    m_settings.setRegionFrame(frameRect());
}

void FrameController::notifyRegion()
{
    // Nothing is reported when region() has no region or no listener is set.
    if (const auto current = region(); current && onRegionChanged)
        onRegionChanged(*current);
}

void FrameController::keepOnScreens()
{
    if (!m_frameWindow)
        return;
    const QRectF kept = FrameGeometry::keptOnScreens(frameRect(), ShareScreen::all());
    // An unchanged frame is left as it is, so nothing is reported or saved.
    if (kept == frameRect())
        return;
    setFrame(kept);
    frameChanged(false);
}
