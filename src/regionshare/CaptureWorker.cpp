/*
 * Runs the capture loop on the worker's thread. start or startScreenCast opens an X connection,
 * builds one of the two grabbers and arms a single-shot precise timer; each tick then grabs one
 * picture and schedules the next. reconfigure and tick do nothing without a grabber, and stop
 * drops the grabbers and the connection, so a later tick returns at once. A grab error stops the
 * worker and is reported through the stop sink.
 */
#include "regionshare/CaptureWorker.h"

#include <unistd.h>

CaptureWorker::CaptureWorker(FrameSink onFrame, StopSink onStopped)
    : m_onFrame(std::move(onFrame))
    , m_onStopped(std::move(onStopped))
    , m_timer(this)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &CaptureWorker::tick);
}

void CaptureWorker::start(const QByteArray &displayName, const Settings &settings)
{
    m_x = X11Connection::open(displayName);
    m_grabber.emplace(m_x);
    reconfigure(settings);
    m_due = std::chrono::steady_clock::now();
    m_timer.start(0);
}

void CaptureWorker::startScreenCast(const QByteArray &displayName, int pipeWireFd, quint32 nodeId, const Settings &settings)
{
    // The worker owns the descriptor from here on, so it closes it when the connection fails
    // before the grabber can take it.
    try {
        m_x = X11Connection::open(displayName);
    } catch (const StreamError &) {
        ::close(pipeWireFd);
        throw;
    }
    // Frames per second from the interval, with the interval kept above zero: 33333333 ns gives
    // 30.
    const auto perSecond = std::chrono::seconds(1) / std::max(settings.frameInterval, std::chrono::nanoseconds(1));
    m_screenCast = std::make_unique<ScreenCastGrabber>(m_x, pipeWireFd, nodeId, int(std::max<qint64>(1, perSecond)));
    reconfigure(settings);
    m_due = std::chrono::steady_clock::now();
    m_timer.start(0);
}

void CaptureWorker::reconfigure(const Settings &settings)
{
    if (m_grabber)
        m_grabber->configure(settings.pixels, settings.showsCursor, settings.queueDepth);
    else if (m_screenCast)
        m_screenCast->configure(settings.crop, settings.queueDepth);
    else
        return;
    m_interval = settings.frameInterval;
}

void CaptureWorker::stop()
{
    m_timer.stop();
    m_grabber.reset();
    m_screenCast.reset();
    m_x.reset();
}

void CaptureWorker::tick()
{
    if (!m_grabber && !m_screenCast)
        return;
    m_x->discardEvents();
    // Scheduled before grabbing, so the time a grab takes does not stretch the interval.
    scheduleNext();
    std::shared_ptr<FrameBuffer> frame;
    try {
        frame = m_grabber ? m_grabber->grab() : m_screenCast->grab();
    } catch (const StreamError &error) {
        stop();
        m_onStopped(error);
        return;
    }
    if (frame)
        m_onFrame(std::move(frame));
}

// Frames keep to a fixed clock; a late one moves the clock on rather than bunching up.
void CaptureWorker::scheduleNext()
{
    const auto now = std::chrono::steady_clock::now();
    m_due += m_interval;
    // A tick more than an interval late restarts the clock from now. Example: with a 33 ms
    // interval, due at 100 and now at 150, the next tick is due at 183 rather than 133.
    if (m_due < now)
        m_due = now + m_interval;
    // Rounded up to whole milliseconds for QTimer: a wait of 33.3 ms becomes 34 ms.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(m_due - now);
    m_timer.start(int(wait.count()));
}
