/*
 * Drives a CaptureWorker on a QThread of its own from the main thread. Each command (start,
 * reconfigure, stop) is posted to the worker as a closure and answered through a QFuture that the
 * coroutines await. Frames and errors the worker reports are posted back to the main thread:
 * frames are emitted only while m_running holds, and an error ends the run once, through
 * endOnItsOwn. For a screen cast the portal session is opened first, checked against the framed
 * display, and kept in m_portal until the stream stops. After each await the object may be gone,
 * so every coroutine checks a QPointer before it touches members again.
 */
#include "regionshare/CaptureStream.h"

#include "regionshare/RegionShareLog.h"
#include "regionshare/RegionShareSettings.h"
#include "regionshare/ShareScreen.h"
#include "regionshare/Texts.h"
#include "screencast/ScreenCastPortal.h"

#include <QFuture>
#include <QPointer>
#include <QGuiApplication>
#include <QPromise>
#include <QScreen>
#include <qcorofuture.h>

namespace {
// What a command on the capture thread answers.
struct Outcome {
    // Set when the command threw a StreamError; empty means it succeeded.
    std::optional<StreamError> error;
    // Read on the worker's thread right after the command, so the main thread never asks the
    // worker itself.
    bool usesSharedMemory = false;
};

// The error a coroutine throws when the stream was destroyed while it waited for the worker.
StreamError closed()
{
    return StreamError(StreamError::Kind::unavailable, Texts::tr(QStringLiteral("the capture was closed")));
}

// Runs `command` on the worker's thread; the future answers once it has run.
template <typename Command>
QFuture<Outcome> onWorker(CaptureWorker *worker, Command command)
{
    // Shared, so the posted closure keeps the promise alive after this function has returned.
    auto promise = std::make_shared<QPromise<Outcome>>();
    QFuture<Outcome> future = promise->future();
    promise->start();
    // Queued, so the closure runs in the event loop of the worker's thread and never inline on the
    // caller's thread.
    QMetaObject::invokeMethod(
        worker,
        [worker, promise, command] {
            Outcome outcome;
            try {
                // Only a StreamError is caught; after one, the outcome still carries the
                // shared-memory state.
                command(*worker);
            } catch (const StreamError &error) {
                outcome.error = error;
            }
            outcome.usesSharedMemory = worker->usesSharedMemory();
            // The result is added before finishing, so the awaiting coroutine resumes with this
            // one result.
            promise->addResult(outcome);
            promise->finish();
        },
        Qt::QueuedConnection);
    return future;
}
} // namespace

CaptureStream::CaptureStream(ShareableDisplay display, StreamConfiguration configuration, const QString &queueLabel,
                             QByteArray displayName, QObject *parent)
    : QObject(parent)
    , m_display(std::move(display))
    , m_configuration(std::move(configuration))
    , m_displayName(std::move(displayName))
{
    // The worker outlives nothing of ours: the thread is stopped and waited for before we go.
    m_worker = new CaptureWorker(
        [this](std::shared_ptr<FrameBuffer> frame) {
            // Posted back to this object's thread, where m_running is read, so frames that arrive
            // after stopCapture or the destructor cleared it are dropped.
            QMetaObject::invokeMethod(
                this, [this, frame] { if (m_running) emit frameArrived(frame); }, Qt::QueuedConnection);
        },
        [this](const StreamError &error) {
            // Also posted: endOnItsOwn runs on the main thread and reports at most once per run.
            QMetaObject::invokeMethod(this, [this, error] { endOnItsOwn(error); }, Qt::QueuedConnection);
        });
    m_thread.setObjectName(queueLabel);
    // The worker has no parent, so it can move to the thread; the finished connection below
    // deletes it once the thread ends.
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();

    // An unplugged monitor leaves the X server running; the picture would go on from whatever
    // now lies at those pixels.
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this](QScreen *screen) {
        // A removed screen counts only if its output name maps to the framed display's id; other
        // screens are ignored.
        if (m_running && ShareScreen::displayIdForOutput(screen->name()) == m_display.displayID) {
            // The stop is posted and not awaited; endOnItsOwn clears m_running at once, so frames
            // still queued are no longer emitted.
            onWorker(m_worker, [](CaptureWorker &worker) { worker.stop(); });
            endOnItsOwn(StreamError(StreamError::Kind::displayGone,
                                    Texts::tr(QStringLiteral("the framed display went away"))));
        }
    });
}

CaptureStream::~CaptureStream()
{
    // Cleared first, so no frame or error closure that still runs emits anything from here on.
    m_running = false;
    // The stop is posted, then the thread is told to end; wait blocks until it has, and the worker
    // is then deleted through the finished connection.
    QMetaObject::invokeMethod(m_worker, [worker = m_worker] { worker->stop(); }, Qt::QueuedConnection);
    m_thread.quit();
    m_thread.wait();
    // The portal session closes after the worker stopped reading its stream.
    m_portal.reset();
}

// Derives both forms of the part: pixels for the X11 grabber and crop as fractions of the display
// in points. Example: a display of 1920×1080 points and a source rect (480, 270, 960, 540) give a
// crop of (0.25, 0.25, 0.5, 0.5). A source rect that overhangs the display is clipped first. With
// an empty display size, crop stays a default QRectF.
CaptureWorker::Settings CaptureStream::workerSettings() const
{
    CaptureWorker::Settings settings;
    settings.pixels = m_configuration.pixelRect(m_display);
    if (m_display.sizePoints.width() > 0 && m_display.sizePoints.height() > 0) {
        const QRectF whole(QPointF(0, 0), m_display.sizePoints);
        const QRectF part = m_configuration.sourceRect.intersected(whole);
        settings.crop = QRectF(part.x() / whole.width(), part.y() / whole.height(), part.width() / whole.width(),
                               part.height() / whole.height());
    }
    // Seconds to nanoseconds, truncated: 1/30 s becomes 33333333 ns.
    settings.frameInterval = std::chrono::nanoseconds(qint64(m_configuration.minimumFrameIntervalSeconds * 1e9));
    settings.showsCursor = m_configuration.showsCursor;
    settings.queueDepth = m_configuration.queueDepth;
    return settings;
}

QCoro::Task<> CaptureStream::startCapture()
{
    // Once useScreenCast was called, the whole start goes through the portal.
    if (m_screenCastSettings) {
        co_await startScreenCast();
        co_return;
    }
    // Copied into locals, so the closure carries values instead of reading members from the
    // worker's thread.
    const QByteArray displayName = m_displayName;
    const CaptureWorker::Settings settings = workerSettings();
    QFuture<Outcome> starting =
        onWorker(m_worker, [displayName, settings](CaptureWorker &worker) { worker.start(displayName, settings); });
    // Taken before the await; the QPointer turns null if the stream is destroyed in the meantime.
    const QPointer<CaptureStream> self(this);
    const Outcome outcome = co_await starting;
    if (!self)
        throw closed();
    if (outcome.error)
        throw *outcome.error;
    // Set only on success, so a failed start leaves the stream not running.
    m_usesSharedMemory = outcome.usesSharedMemory;
    m_running = true;
}

QCoro::Task<> CaptureStream::startScreenCast()
{
    const QPointer<CaptureStream> self(this);
    // A non-empty token marks the session as restored in the log below.
    const QString token = m_screenCastSettings->screenCastRestoreToken();
    std::unique_ptr<ScreenCastPortal> portal;
    try {
        portal = co_await ScreenCastPortal::open(token, m_configuration.showsCursor);
    } catch (const ScreenCastRefused &refusal) {
        throw StreamError(StreamError::Kind::unavailable, refusal.reason());
    }
    if (!self)
        throw closed();
    // The stored token is replaced only when the portal gave a new one; otherwise the earlier one
    // stays.
    if (!portal->nextRestoreToken().isEmpty())
        m_screenCastSettings->setScreenCastRestoreToken(portal->nextRestoreToken());

    // The desktop shares the monitor the person (or the token) chose, which need not be the
    // framed one. Programs on XWayland cannot know the monitors' scale: the shape must do.
    QList<ScreenCastPortal::ScreenPlacement> placements;
    // The index in placements of the screen whose output maps to the framed display; it stays -1
    // when none does.
    int framed = -1;
    QString framedName;
    const QList<QScreen *> screens = QGuiApplication::screens();
    // Every screen is appended in QGuiApplication's order, so framed indexes the same list that
    // possibleScreens receives.
    for (const QScreen *screen : screens) {
        if (ShareScreen::displayIdForOutput(screen->name()) == m_display.displayID) {
            framed = int(placements.size());
            framedName = screen->name();
        }
        placements.append({screen->geometry(), 0});
    }
    // Fails when the screen the desktop shares cannot be the framed one, judged from the screens'
    // geometries.
    if (!ScreenCastPortal::possibleScreens(portal->stream(), placements).contains(framed))
        throw StreamError(StreamError::Kind::refused, QStringLiteral("the desktop shared another screen than %1").arg(framedName));
    RegionShareLog::write(QStringLiteral("capture: portal session %1 shares PipeWire node %2%3")
                              .arg(portal->sessionPath())
                              .arg(portal->stream().nodeId)
                              .arg(token.isEmpty() ? QString() : QStringLiteral(" (restored)")));

    // The worker takes over this descriptor and closes it itself when its X connection fails.
    const int fd = portal->duplicatePipeWireFd();
    if (fd < 0)
        throw StreamError(StreamError::Kind::unavailable, QStringLiteral("no PipeWire connection"));
    // Kept before the worker starts, because the cast stays open only while m_portal lives.
    m_portal = std::move(portal);
    const QByteArray displayName = m_displayName;
    const quint32 node = m_portal->stream().nodeId;
    const CaptureWorker::Settings settings = workerSettings();
    QFuture<Outcome> starting = onWorker(m_worker, [displayName, fd, node, settings](CaptureWorker &worker) {
        worker.startScreenCast(displayName, fd, node, settings);
    });
    const Outcome outcome = co_await starting;
    if (!self)
        throw closed();
    if (outcome.error) {
        // A failed start closes the portal session at once.
        m_portal.reset();
        throw *outcome.error;
    }
    m_usesSharedMemory = outcome.usesSharedMemory;
    m_running = true;
}

QCoro::Task<> CaptureStream::updateConfiguration(StreamConfiguration configuration)
{
    // Stored before the worker answers, so configuration() reports the new part even when
    // reconfiguring throws.
    m_configuration = configuration;
    const CaptureWorker::Settings settings = workerSettings();
    // On a worker that has not started, reconfigure returns without changing anything.
    QFuture<Outcome> changing = onWorker(m_worker, [settings](CaptureWorker &worker) { worker.reconfigure(settings); });
    const QPointer<CaptureStream> self(this);
    const Outcome outcome = co_await changing;
    if (!self)
        throw closed();
    if (outcome.error)
        throw *outcome.error;
}

QCoro::Task<> CaptureStream::stopCapture()
{
    // Cleared before the await, so frames queued meanwhile are dropped and a worker error arriving
    // now is not reported as stopping on its own.
    m_running = false;
    const QPointer<CaptureStream> self(this);
    QFuture<Outcome> stopping = onWorker(m_worker, [](CaptureWorker &worker) { worker.stop(); });
    // Awaited, so the worker has let go of the stream before the portal session closes.
    co_await stopping;
    // Skipped when the stream was destroyed meanwhile; its destructor has already reset the
    // portal.
    if (self)
        m_portal.reset();
}

void CaptureStream::endOnItsOwn(const StreamError &error)
{
    // Reports once per run, and never after stopCapture or the destructor cleared m_running.
    if (!m_running)
        return;
    m_running = false;
    emit stoppedOnItsOwn(error);
}
