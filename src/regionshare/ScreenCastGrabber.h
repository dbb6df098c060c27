#pragma once
// Reads the framed part of a ScreenCast portal's PipeWire stream into frame buffers the mirror
// shows: through shared memory with the X server (XWayland) while it allows that, else in
// memory of our own. The part is given in fractions of the shared monitor, so it holds at any
// pixel scale of the stream. Lives on the capture thread.

#include "regionshare/FrameBuffer.h"
#include "screencast/PipeWireStream.h"

#include <QRectF>
#include <memory>
#include <vector>

class ScreenCastGrabber {
public:
    // Takes ownership of `pipeWireFd`. Throws StreamError.
    ScreenCastGrabber(std::shared_ptr<X11Connection> x, int pipeWireFd, quint32 nodeId, int framesPerSecond);

    void configure(const QRectF &crop, int queueDepth);
    // The newest picture when the stream brought one since the last, or nothing (no new one,
    // or every buffer still being shown). Throws StreamError once the stream has ended.
    std::shared_ptr<FrameBuffer> grab();

    bool usesSharedMemory() const { return m_sharedMemory; }

    // Copies a picture of `size` into x8r8g8b8 pixels (`toStride` bytes a row), whatever its
    // byte order.
    static void convert(const uint8_t *pixels, int stride, QSize size, ScreenPicture::Format format, uchar *to, int toStride);

private:
    std::shared_ptr<FrameBuffer> freeBuffer(QSize size);

    std::shared_ptr<X11Connection> m_x;
    PipeWireStream m_stream;
    quint64 m_lastSerial = 0;
    int m_queueDepth = 5;
    bool m_sharedMemory = false;
    std::vector<std::shared_ptr<FrameBuffer>> m_pool;
};
