#pragma once
// The capture loop on the stream's own thread: reads the configured rectangle at most once per
// frame interval and hands each picture on, from the X server's screen or from a ScreenCast
// portal's PipeWire stream. Everything here runs on that thread.

#include "regionshare/FrameGrabber.h"
#include "regionshare/ScreenCastGrabber.h"
#include "regionshare/StreamError.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

class CaptureWorker : public QObject {
    Q_OBJECT
public:
    struct Settings {
        QRect pixels;
        // The same part in fractions of the display, for a screen cast.
        QRectF crop;
        std::chrono::nanoseconds frameInterval{33'333'333};
        bool showsCursor = true;
        int queueDepth = 5;
    };
    using FrameSink = std::function<void(std::shared_ptr<FrameBuffer>)>;
    using StopSink = std::function<void(const StreamError &)>;

    CaptureWorker(FrameSink onFrame, StopSink onStopped);

    // Each throws StreamError.
    void start(const QByteArray &displayName, const Settings &settings);
    // Reads the stream of a ScreenCast portal session (taking `pipeWireFd`); XWayland's
    // connection `displayName` holds the buffers the mirror draws from.
    void startScreenCast(const QByteArray &displayName, int pipeWireFd, quint32 nodeId, const Settings &settings);
    void reconfigure(const Settings &settings);
    void stop();

    bool usesSharedMemory() const
    {
        return (m_grabber && m_grabber->usesSharedMemory()) || (m_screenCast && m_screenCast->usesSharedMemory());
    }

private:
    void tick();
    void scheduleNext();

    FrameSink m_onFrame;
    StopSink m_onStopped;
    QTimer m_timer;
    std::optional<FrameGrabber> m_grabber;
    std::unique_ptr<ScreenCastGrabber> m_screenCast;
    std::shared_ptr<X11Connection> m_x;
    std::chrono::nanoseconds m_interval{33'333'333};
    std::chrono::steady_clock::time_point m_due;
};
