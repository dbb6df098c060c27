#include "regionshare/CaptureStream.h"

#include "regionshare/ShareScreen.h"
#include "regionshare/Texts.h"

#include <QFuture>
#include <QPointer>
#include <QGuiApplication>
#include <QPromise>
#include <QScreen>
#include <qcorofuture.h>

namespace {
// What a command on the capture thread answers.
struct Outcome {
    std::optional<StreamError> error;
    bool usesSharedMemory = false;
};

StreamError closed()
{
    return StreamError(StreamError::Kind::unavailable, Texts::tr(QStringLiteral("the capture was closed")));
}

// Runs `command` on the worker's thread; the future answers once it has run.
template <typename Command>
QFuture<Outcome> onWorker(CaptureWorker *worker, Command command)
{
    auto promise = std::make_shared<QPromise<Outcome>>();
    QFuture<Outcome> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(
        worker,
        [worker, promise, command] {
            Outcome outcome;
            try {
                command(*worker);
            } catch (const StreamError &error) {
                outcome.error = error;
            }
            outcome.usesSharedMemory = worker->usesSharedMemory();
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
            QMetaObject::invokeMethod(
                this, [this, frame] { if (m_running) emit frameArrived(frame); }, Qt::QueuedConnection);
        },
        [this](const StreamError &error) {
            QMetaObject::invokeMethod(this, [this, error] { endOnItsOwn(error); }, Qt::QueuedConnection);
        });
    m_thread.setObjectName(queueLabel);
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();

    // An unplugged monitor leaves the X server running; the picture would go on from whatever
    // now lies at those pixels.
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this](QScreen *screen) {
        if (m_running && ShareScreen::displayIdForOutput(screen->name()) == m_display.displayID) {
            onWorker(m_worker, [](CaptureWorker &worker) { worker.stop(); });
            endOnItsOwn(StreamError(StreamError::Kind::displayGone,
                                    Texts::tr(QStringLiteral("the framed display went away"))));
        }
    });
}

CaptureStream::~CaptureStream()
{
    m_running = false;
    QMetaObject::invokeMethod(m_worker, [worker = m_worker] { worker->stop(); }, Qt::QueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

CaptureWorker::Settings CaptureStream::workerSettings() const
{
    CaptureWorker::Settings settings;
    settings.pixels = m_configuration.pixelRect(m_display);
    settings.frameInterval = std::chrono::nanoseconds(qint64(m_configuration.minimumFrameIntervalSeconds * 1e9));
    settings.showsCursor = m_configuration.showsCursor;
    settings.queueDepth = m_configuration.queueDepth;
    return settings;
}

QCoro::Task<> CaptureStream::startCapture()
{
    const QByteArray displayName = m_displayName;
    const CaptureWorker::Settings settings = workerSettings();
    QFuture<Outcome> starting =
        onWorker(m_worker, [displayName, settings](CaptureWorker &worker) { worker.start(displayName, settings); });
    const QPointer<CaptureStream> self(this);
    const Outcome outcome = co_await starting;
    if (!self)
        throw closed();
    if (outcome.error)
        throw *outcome.error;
    m_usesSharedMemory = outcome.usesSharedMemory;
    m_running = true;
}

QCoro::Task<> CaptureStream::updateConfiguration(StreamConfiguration configuration)
{
    m_configuration = configuration;
    const CaptureWorker::Settings settings = workerSettings();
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
    m_running = false;
    QFuture<Outcome> stopping = onWorker(m_worker, [](CaptureWorker &worker) { worker.stop(); });
    co_await stopping;
}

void CaptureStream::endOnItsOwn(const StreamError &error)
{
    if (!m_running)
        return;
    m_running = false;
    emit stoppedOnItsOwn(error);
}
