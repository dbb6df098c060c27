/*
 * Pulls the newest picture from a PipeWire stream into pooled frame buffers. grab() skips work
 * when the stream's serial has not moved. It takes a free buffer of the right size, or makes one
 * while the pool is under queueDepth, and convert() rewrites the pixels into the layout the
 * buffers hold. Buffers are shared with the X server while it accepts shared segments. After the
 * first refusal they are plain memory for the rest of this grabber's life.
 */
#include "regionshare/ScreenCastGrabber.h"

#include "regionshare/RegionShareLog.h"
#include "regionshare/StreamError.h"
#include "regionshare/Texts.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

namespace {

// Where red, green and blue lie within a pixel's four bytes.
struct ByteOrder {
    // Byte offsets within the 4-byte pixel; for xrgb, red sits at byte 1.
    int red;
    int green;
    int blue;
};

ByteOrder byteOrder(ScreenPicture::Format format)
{
    using Format = ScreenPicture::Format;
    switch (format) {
    case Format::rgbx:
    case Format::rgba: return {0, 1, 2};
    case Format::xrgb:
    case Format::argb: return {1, 2, 3};
    case Format::xbgr:
    case Format::abgr: return {3, 2, 1};
    case Format::bgrx:
    case Format::bgra:
    case Format::none: break;
    }
    // The bgr orders, and none, fall through to red at 2, green at 1 and blue at 0.
    return {2, 1, 0};
}

} // namespace

ScreenCastGrabber::ScreenCastGrabber(std::shared_ptr<X11Connection> x, int pipeWireFd, quint32 nodeId, int framesPerSecond)
    : m_x(std::move(x))
    , m_stream([&]() -> PipeWireStream {
        try {
            return PipeWireStream(pipeWireFd, nodeId, QRectF(), framesPerSecond);
        } catch (const std::runtime_error &error) {
            throw StreamError(StreamError::Kind::unavailable, QString::fromUtf8(error.what()));
        }
    }())
    , m_sharedMemory(m_x->hasSharedMemory())
{
}

void ScreenCastGrabber::configure(const QRectF &crop, int queueDepth)
{
    m_stream.setCrop(crop);
    // A depth of 0 or less is raised to 1, so at least one buffer can always exist.
    m_queueDepth = std::max(1, queueDepth);
    // The next picture is of the new part, even when the screen does not change meanwhile.
    m_lastSerial = 0;
}

std::shared_ptr<FrameBuffer> ScreenCastGrabber::freeBuffer(QSize size)
{
    if (std::shared_ptr<FrameBuffer> free = FrameBuffer::takeFree(m_pool, size))
        return free;
    // With a depth of 5 and five buffers all still shown, this returns nothing and the picture is
    // skipped.
    if (int(m_pool.size()) >= m_queueDepth)
        return nullptr;
    std::shared_ptr<FrameBuffer> made = m_sharedMemory ? FrameBuffer::createShared(m_x, size) : nullptr;
    if (!made) {
        // The first refusal turns shared memory off and logs once; later buffers go straight to
        // plain memory.
        if (m_sharedMemory) {
            m_sharedMemory = false;
            RegionShareLog::write(QStringLiteral("capture: the X server refused the shared segment, drawing from our own memory"));
        }
        made = FrameBuffer::createPlain(m_x, size);
    }
    m_pool.push_back(made);
    return made;
}

std::shared_ptr<FrameBuffer> ScreenCastGrabber::grab()
{
    const quint64 serial = m_stream.serial();
    std::shared_ptr<FrameBuffer> buffer;
    // The serial is read before the picture. If a newer picture arrives during the read, the next
    // grab sees a changed serial and reads again.
    const bool read = serial != m_lastSerial
        && m_stream.readLatestPicture([&](const uint8_t *pixels, int stride, QSize size, ScreenPicture::Format format) {
               // Nothing when every buffer is still being shown: the next tick tries again.
               if (!size.isEmpty() && (buffer = freeBuffer(size)))
                   convert(pixels, stride, size, format, buffer->pixels(), buffer->strideBytes());
           });
    if (!read) {
        if (m_stream.hasEnded())
            throw StreamError(StreamError::Kind::displayGone, m_stream.failure());
        return nullptr; // nothing new
    }
    // The serial is recorded only when a buffer was filled. A picture dropped for lack of a free
    // buffer is retried on the next tick.
    if (buffer)
        m_lastSerial = serial;
    return buffer;
}

void ScreenCastGrabber::convert(const uint8_t *pixels, int stride, QSize size, ScreenPicture::Format format, uchar *to,
                                int toStride)
{
    const int width = size.width();
    const bool sameOrder = format == ScreenPicture::Format::bgrx || format == ScreenPicture::Format::bgra;
    const ByteOrder order = byteOrder(format);
    for (int y = 0; y < size.height(); ++y) {
        const uchar *from = pixels + qsizetype(y) * stride;
        uchar *row = to + qsizetype(y) * toStride;
        if (sameOrder) {
            // Same layout: each row is copied whole, row by row because the source and destination
            // strides may differ.
            std::memcpy(row, from, size_t(width) * 4);
            continue;
        }
        for (int x = 0; x < width; ++x, from += 4, row += 4) {
            // Bytes 0 to 3 become blue, green, red and an opaque 0xff, whatever the source put in
            // its fourth byte.
            row[0] = from[order.blue];
            row[1] = from[order.green];
            row[2] = from[order.red];
            row[3] = 0xff;
        }
    }
}
