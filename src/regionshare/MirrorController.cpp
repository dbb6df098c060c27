/*
 * Owns the mirror window and at most one CaptureStream, and keeps that stream aimed at the latest
 * region. update records the region, sizes the window's content and queues an apply. runApplies
 * works through applies one at a time; each either retargets the running stream or stops it and
 * starts a fresh one. Stream signals are ignored unless the sender is still m_stream. A stream
 * that stops by itself is released and, if a region is known, rebuilt by the one-second restart
 * timer.
 */
#include "regionshare/MirrorController.h"

#include "regionshare/MirrorGeometry.h"
#include "regionshare/MirrorSurface.h"
#include "regionshare/RegionShareLog.h"
#include "regionshare/ShareScreen.h"
#include "regionshare/Texts.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <algorithm>

namespace {
constexpr int kRestartDelayMs = 1000;
} // namespace

MirrorController::MirrorController(QByteArray displayName, QObject *parent)
    : QObject(parent)
    , m_displayName(std::move(displayName))
{
    m_restartTimer.setSingleShot(true);
    m_restartTimer.setInterval(kRestartDelayMs);
    // The restart always forces a fresh stream, even on the same display.
    connect(&m_restartTimer, &QTimer::timeout, this, [this] {
        if (m_currentRegion)
            requestApply(*m_currentRegion, true);
    });
}

MirrorController::~MirrorController()
{
    // The stream goes before the window its frames are drawn into.
    m_stream.reset();
}

QString MirrorController::captureErrorText(const QString &reason)
{
    return Texts::tr(QStringLiteral("Could not start screen capture.\nTovrika Region Share needs an X11 session "
                                    "that lets programs read the screen; log in to one, then relaunch.\n({reason})"))
        .replace(QStringLiteral("{reason}"), reason);
}

QString MirrorController::screenCastErrorText(const QString &reason)
{
    return Texts::tr(QStringLiteral("Could not start screen capture.\nThe desktop did not share the screen with Tovrika Region "
                                    "Share.\n({reason})"))
        .replace(QStringLiteral("{reason}"), reason);
}

QString MirrorController::errorText(const QString &reason) const
{
    // The screen-cast wording is chosen exactly when useScreenCast has been called.
    return m_screenCastSettings ? screenCastErrorText(reason) : captureErrorText(reason);
}

QString MirrorController::displayNotFoundText()
{
    return Texts::tr(QStringLiteral("Could not find the framed display."));
}

void MirrorController::show()
{
    m_window = std::make_unique<MirrorWindow>();
    m_window->onClosed = [this] {
        if (onClosed)
            onClosed();
    };
    m_window->onQuit = [this] {
        if (onQuit)
            onQuit();
    };
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

double MirrorController::screenScale(quint32 displayID)
{
    for (const QScreen *screen : QGuiApplication::screens()) {
        // Qt screens are matched to the display ID through their output name; with no match the
        // scale falls back to 2.
        if (ShareScreen::displayIdForOutput(screen->name()) == displayID)
            return screen->devicePixelRatio();
    }
    return 2;
}

void MirrorController::update(const Region &region)
{
    // An unchanged region does nothing: no resize and no apply.
    if (m_currentRegion == region)
        return;
    // Only the first region or a change of display forces a new stream; moves on the same display
    // retarget the running one.
    const bool restart = !m_currentRegion || m_currentRegion->displayID != region.displayID;
    m_currentRegion = region;
    if (m_window) {
        // The content size comes from the region's device pixels on its own screen, not from the
        // mirror window's screen.
        const QSize pixels = MirrorGeometry::capturePixels(region.rect.size(), screenScale(region.displayID));
        const double windowScale = m_window->scale();
        const QSizeF content = MirrorGeometry::shareContentSize(pixels, windowScale, m_window->chromePoints());
        m_window->surface()->setSmoothMinification(MirrorGeometry::smoothMinification(content, windowScale, pixels));
        m_window->setContentSize(content);
    }
    requestApply(region, restart);
}

// Applies run one after another, the newest request replacing any still waiting: a drag that
// sends regions faster than a stream starts never leaves two streams behind.
void MirrorController::requestApply(const Region &region, bool restart)
{
    // The restart flag accumulates. A display change followed by a same-display move, before
    // either runs, still restarts.
    m_pending = Apply{region, restart || (m_pending && m_pending->restart)};
    if (!m_applying)
        runApplies();
}

QCoro::Task<> MirrorController::runApplies()
{
    const QPointer<MirrorController> self(this);
    // m_applying stays true across the awaits, so requestApply only replaces m_pending meanwhile
    // instead of starting a second loop.
    m_applying = true;
    while (m_pending) {
        const Apply next = *m_pending;
        m_pending.reset();
        co_await apply(next.region, next.restart);
        // If the controller was destroyed during the apply, none of its members may be touched,
        // m_applying included.
        if (!self)
            co_return;
    }
    m_applying = false;
}

QCoro::Task<> MirrorController::apply(Region region, bool restart)
{
    const QPointer<MirrorController> self(this);
    // Retargeting uses the scale stored when the running stream was started.
    if (m_stream && !restart && m_stream->display().displayID == region.displayID) {
        CaptureStream *target = m_stream.get();
        const StreamConfiguration configuration = StreamConfiguration::forRegion(region.rect, m_pointPixelScale);
        try {
            co_await target->updateConfiguration(configuration);
        } catch (const StreamError &error) {
            // A stream that stopped meanwhile is rebuilt anyway; only a refusal of the current
            // one is news.
            if (!self || m_stream.get() != target)
                co_return;
            showError(errorText(error.description()));
        }
        co_return;
    }
    if (m_stream) {
        // The stream is moved out before stopping. m_stream is therefore empty during the await,
        // and the old stream's signals fail the identity check.
        std::unique_ptr<CaptureStream> old = std::move(m_stream);
        try {
            co_await old->stopCapture();
        } catch (const StreamError &) {
            // Stopping only lets go of it; a failure changes nothing.
        }
        if (!self)
            co_return;
    }
    co_await startStream(region);
}

QCoro::Task<> MirrorController::startStream(Region region)
{
    const QPointer<MirrorController> self(this);
    QList<ShareableDisplay> displays;
    try {
        // A failure to list displays ends this apply with a message; the next region change tries
        // again, because m_stream is empty.
        displays = ShareableDisplay::all();
    } catch (const StreamError &error) {
        showError(errorText(error.description()));
        co_return;
    }
    const auto display = std::find_if(displays.begin(), displays.end(), [&](const ShareableDisplay &candidate) {
        return candidate.displayID == region.displayID;
    });
    if (display == displays.end()) {
        showError(displayNotFoundText());
        co_return;
    }
    // Neither X11 nor a screen cast leaves our own windows out of a capture; the frame and the
    // bar lie outside the region by construction instead.
    m_pointPixelScale = display->pointPixelScale > 0 ? display->pointPixelScale : 2;
    auto stream = std::make_unique<CaptureStream>(
        *display, StreamConfiguration::forRegion(region.rect, m_pointPixelScale), sampleQueueLabel, m_displayName);
    if (m_screenCastSettings)
        stream->useScreenCast(*m_screenCastSettings);
    CaptureStream *started = stream.get();
    connect(started, &CaptureStream::frameArrived, this, [this, started](std::shared_ptr<FrameBuffer> frame) {
        if (m_stream.get() == started)
            showFrame(std::move(frame));
    });
    connect(started, &CaptureStream::stoppedOnItsOwn, this, [this, started](const StreamError &error) {
        if (m_stream.get() == started)
            streamStopped(error);
    });
    // m_stream is set before the start is awaited, so signals sent while starting already pass the
    // identity check.
    m_stream = std::move(stream);
    try {
        co_await started->startCapture();
    } catch (const StreamError &error) {
        if (!self)
            co_return;
        RegionShareLog::write(QStringLiteral("mirror: capture did not start: %1").arg(error.description()));
        // Only the stream that failed is dropped; if another replaced it meanwhile, that one is
        // kept.
        if (m_stream.get() == started)
            m_stream.reset();
        showError(errorText(error.description()));
        co_return;
    }
    if (!self || m_stream.get() != started)
        co_return;
    // Counted only when the start succeeded and this stream is still the current one.
    ++m_streamsStarted;
    // A rebuild already happened (the frame moved to another display meanwhile).
    m_restartTimer.stop();
    RegionShareLog::write(QStringLiteral("mirror: capturing %1 points at %2,%3 of display %4%5")
                              .arg(QStringLiteral("%1x%2").arg(region.rect.width()).arg(region.rect.height()))
                              .arg(region.rect.x())
                              .arg(region.rect.y())
                              .arg(region.displayID)
                              .arg(started->usesSharedMemory() ? QString() : QStringLiteral(" without shared memory")));
    if (m_window)
        m_window->showPicture();
}

void MirrorController::showFrame(std::shared_ptr<FrameBuffer> frame)
{
    // Frames arriving while there is no window are dropped.
    if (!m_window)
        return;
    m_window->surface()->present(std::move(frame));
    ++m_framesShown;
}

void MirrorController::streamStopped(const StreamError &error)
{
    RegionShareLog::write(QStringLiteral("mirror: capture stopped: %1").arg(error.description()));
    // Let go of it later: this runs inside its own signal.
    m_stream.release()->deleteLater();
    // The restart waits for the timer's single one-second shot; a successful start in between
    // stops the timer.
    if (m_currentRegion)
        m_restartTimer.start();
}

void MirrorController::showError(const QString &text)
{
    // Without a window, the message is dropped.
    if (m_window)
        m_window->showMessage(text);
}
