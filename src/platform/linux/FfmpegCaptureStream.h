#pragma once
// What the X11 and the portal capture streams share: the recorder started on a worker thread,
// its events brought to the main thread (and dropped once the stream is gone), and the stop.

#include "platform/ScreenCapture.h"
#include "platform/linux/FfmpegScreenRecording.h"

#include <memory>
#include <qcorotask.h>

class FfmpegCaptureStream : public CaptureStream {
public:
    ~FfmpegCaptureStream() override;

    QCoro::Task<> stopCapture() override;

protected:
    FfmpegCaptureStream();

    // Starts the recorder on a worker thread; throws its PlatformError.
    QCoro::Task<> startRecording(RecordingSettings settings);
    const std::shared_ptr<FfmpegScreenRecording> &recording() const { return m_recording; }
    // On the main thread, when the recording finished or stopped on its own, before the signal.
    virtual void recordingEnded() {}

private:
    struct Relay {
        FfmpegCaptureStream *stream = nullptr;
    };
    std::shared_ptr<Relay> m_relay;
    std::shared_ptr<FfmpegScreenRecording> m_recording;
};
