/*
 * Starts an FFmpeg screen recording on a worker thread and turns its callbacks into signals on the
 * main thread. Every callback goes through a shared Relay. The destructor clears the Relay's
 * pointer, so reports still queued then are dropped. stopCapture does nothing until startRecording
 * has succeeded.
 */
#include "platform/linux/FfmpegCaptureStream.h"

#include <QCoreApplication>
#include <QtConcurrent/QtConcurrent>
#include <qcorofuture.h>

FfmpegCaptureStream::FfmpegCaptureStream()
    : m_relay(std::make_shared<Relay>(Relay{this}))
{
}

FfmpegCaptureStream::~FfmpegCaptureStream()
{
    // Any report already queued now finds no stream and is skipped.
    m_relay->stream = nullptr;
    // m_recording lets its file close in the background.
}

QCoro::Task<> FfmpegCaptureStream::startRecording(RecordingSettings settings)
{
    const std::weak_ptr<Relay> relay = m_relay;
    // Queues each report on the application's thread and holds the relay only weakly, so the
    // callbacks never keep the stream alive.
    const auto post = [relay](std::function<void(FfmpegCaptureStream &)> report) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [relay, report] {
                if (const auto alive = relay.lock(); alive && alive->stream)
                    report(*alive->stream);
            },
            Qt::QueuedConnection);
    };
    FfmpegScreenRecording::Events events;
    // recordingEnded runs before the signal, so subclasses update their state before listeners
    // react.
    events.finished = [post] {
        post([](FfmpegCaptureStream &stream) {
            stream.recordingEnded();
            emit stream.finished();
        });
    };
    events.failed = [post](const PlatformError &error) { post([error](FfmpegCaptureStream &stream) { emit stream.failed(error); }); };
    events.stoppedOnItsOwn = [post](const std::optional<PlatformError> &error) {
        post([error](FfmpegCaptureStream &stream) {
            stream.recordingEnded();
            emit stream.stoppedOnItsOwn(error);
        });
    };

    struct Started {
        std::shared_ptr<FfmpegScreenRecording> recording;
        std::optional<PlatformError> error;
    };
    // Started in a statement of its own: GCC 12 mishandles captures of a lambda inside co_await.
    QFuture<Started> opening = QtConcurrent::run([settings, events]() -> Started {
        // The error is caught on the worker and rethrown below after the await, so it reaches the
        // awaiting coroutine.
        try {
            return {FfmpegScreenRecording::start(settings, events), std::nullopt};
        } catch (const PlatformError &error) {
            return {nullptr, error};
        }
    });
    const Started started = co_await opening;
    if (started.error)
        throw *started.error;
    // Set only on success; until then stopCapture returns at once.
    m_recording = started.recording;
}

QCoro::Task<> FfmpegCaptureStream::stopCapture()
{
    if (!m_recording)
        co_return;
    // Queued, so finished arrives after stopCapture returns, as it does after a requested stop.
    if (m_recording->hasEnded()) {
        // Already closed on its own: the file is as finished as it will get.
        QMetaObject::invokeMethod(this, [this] { emit finished(); }, Qt::QueuedConnection);
        co_return;
    }
    // This only asks the recording to stop; finished comes later through events.finished.
    m_recording->requestStop();
}
