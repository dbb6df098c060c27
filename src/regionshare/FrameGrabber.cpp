/*
 * Captures the configured rectangle of the X root window into FrameBuffer objects, optionally
 * painting the pointer on top. The constructor rejects roots not at depth 24. configure must run
 * before grab, which returns nothing while the rectangle is empty. grab prefers MIT-SHM buffers
 * from a pool capped at the queue depth. Once a shared segment is refused, this grabber uses plain
 * get_image replies for the rest of its life. X errors and wrong depths are thrown as StreamError.
 */
#include "regionshare/FrameGrabber.h"

#include "regionshare/RegionShareLog.h"
#include "regionshare/StreamError.h"
#include "regionshare/Texts.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <xcb/xfixes.h>

namespace {
StreamError refused(const xcb_generic_error_t *error)
{
    // A missing error object is reported as code 0.
    return StreamError(StreamError::Kind::refused,
                       Texts::tr(QStringLiteral("the X server refused the picture (error %1)"))
                           .arg(error ? error->error_code : 0));
}

StreamError unsupportedDepth(int depth)
{
    return StreamError(StreamError::Kind::unsupported,
                       Texts::tr(QStringLiteral("the screen's colour depth of %1 bits is not supported")).arg(depth));
}

// Premultiplied ARGB over x8r8g8b8.
inline quint32 over(quint32 source, quint32 destination)
{
    // Fully opaque and fully transparent pixels skip the per-channel arithmetic.
    const quint32 alpha = source >> 24;
    if (alpha == 255)
        return source;
    if (alpha == 0)
        return destination;
    const quint32 keep = 255 - alpha;
    quint32 result = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const quint32 d = (destination >> shift) & 0xff;
        const quint32 s = (source >> shift) & 0xff;
        // Each colour channel is s + d·(255−alpha)/255, rounded; e.g. s=64, alpha=128, d=200 gives
        // 64 + 100 = 164. Only the low three bytes are written, so the result's top byte is 0.
        result |= std::min<quint32>(255, s + (d * keep + 127) / 255) << shift;
    }
    return result;
}
} // namespace

FrameGrabber::FrameGrabber(std::shared_ptr<X11Connection> x)
    : m_x(std::move(x))
    , m_sharedMemory(m_x->hasSharedMemory())
{
    if (m_x->rootDepth() != 24)
        throw unsupportedDepth(m_x->rootDepth());
    if (!m_sharedMemory)
        fallBackToPlainImages(QStringLiteral("the X server offers no MIT-SHM"));
}

void FrameGrabber::configure(const QRect &pixels, bool showsCursor, int queueDepth)
{
    // A rectangle partly off the screen is captured smaller rather than refused; only one wholly
    // outside is refused.
    const QRect clipped = pixels.intersected(QRect(QPoint(0, 0), m_x->rootSize()));
    if (clipped.isEmpty())
        throw StreamError(StreamError::Kind::refused,
                          Texts::tr(QStringLiteral("the framed area lies outside the X screen")));
    m_pixels = clipped;
    m_showsCursor = showsCursor;
    // At least one buffer may be in use, so a zero or negative depth still lets frames through.
    m_queueDepth = std::max(1, queueDepth);
    // Free buffers of another size are of no more use; busy ones are dropped once they are free.
    std::erase_if(m_pool, [&](const std::shared_ptr<FrameBuffer> &buffer) {
        // A use_count of 1 means only the pool holds the buffer. Free buffers of the new size stay
        // for reuse.
        return buffer.use_count() == 1 && buffer->size() != m_pixels.size();
    });
}

void FrameGrabber::fallBackToPlainImages(const QString &reason)
{
    m_sharedMemory = false;
    m_pool.clear();
    RegionShareLog::write(QStringLiteral("capture: shared memory unavailable (%1), using plain get_image").arg(reason));
}

std::shared_ptr<FrameBuffer> FrameGrabber::freeBuffer()
{
    if (std::shared_ptr<FrameBuffer> free = FrameBuffer::takeFree(m_pool, m_pixels.size()))
        return free;
    // The pool never grows beyond the queue depth; when it is full, null tells grab to skip the
    // frame.
    if (int(m_pool.size()) >= m_queueDepth)
        return nullptr;
    std::shared_ptr<FrameBuffer> made = FrameBuffer::createShared(m_x, m_pixels.size());
    if (!made) {
        // The fallback also clears the pool, so grab then finds shared memory off and reads this
        // frame with get_image.
        fallBackToPlainImages(QStringLiteral("the X server refused the shared segment"));
        return nullptr;
    }
    m_pool.push_back(made);
    return made;
}

std::shared_ptr<FrameBuffer> FrameGrabber::grab()
{
    if (m_pixels.isEmpty())
        return nullptr;
    if (m_sharedMemory) {
        std::shared_ptr<FrameBuffer> buffer = freeBuffer();
        if (buffer)
            return grabShared(std::move(buffer));
        // Checked again because freeBuffer may have just switched to plain images; in that case
        // this same call falls through to grabPlain.
        if (m_sharedMemory)
            return nullptr; // every buffer is still in use: skip this frame
    }
    return grabPlain();
}

std::shared_ptr<FrameBuffer> FrameGrabber::grabShared(std::shared_ptr<FrameBuffer> buffer)
{
    xcb_connection_t *c = m_x->get();
    xcb_generic_error_t *error = nullptr;
    // All planes (~0u) are read as a Z-pixmap into the buffer's segment at offset 0. The reply
    // only reports the depth, while the pixels land in shared memory.
    xcb_shm_get_image_reply_t *reply = xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, m_x->root(), qint16(m_pixels.x()), qint16(m_pixels.y()), quint16(m_pixels.width()),
                          quint16(m_pixels.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, buffer->segment(), 0),
        &error);
    if (!reply) {
        const StreamError failure = refused(error);
        // The error is freed only after the StreamError has taken its code.
        std::free(error);
        throw failure;
    }
    const int depth = reply->depth;
    std::free(reply);
    if (depth != 24)
        throw unsupportedDepth(depth);
    if (m_showsCursor)
        drawCursor(*buffer);
    return buffer;
}

std::shared_ptr<FrameBuffer> FrameGrabber::grabPlain()
{
    xcb_connection_t *c = m_x->get();
    xcb_generic_error_t *error = nullptr;
    xcb_get_image_reply_t *reply = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_x->root(), qint16(m_pixels.x()), qint16(m_pixels.y()),
                      quint16(m_pixels.width()), quint16(m_pixels.height()), ~0u),
        &error);
    if (!reply) {
        const StreamError failure = refused(error);
        std::free(error);
        throw failure;
    }
    const int depth = reply->depth;
    const qint64 expected = qint64(m_pixels.width()) * m_pixels.height() * 4;
    // A short reply is refused before any pixel is read, since w·h·4 bytes are needed for 4-byte
    // pixels.
    if (depth != 24 || xcb_get_image_data_length(reply) < expected) {
        std::free(reply);
        throw unsupportedDepth(depth);
    }
    // The reply is not freed here; the buffer is built around it.
    std::shared_ptr<FrameBuffer> buffer = FrameBuffer::adoptReply(m_x, reply, m_pixels.size());
    if (m_showsCursor)
        drawCursor(*buffer);
    return buffer;
}

void FrameGrabber::drawCursor(FrameBuffer &buffer)
{
    xcb_connection_t *c = m_x->get();
    xcb_xfixes_get_cursor_image_reply_t *cursor =
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr);
    // With no cursor reply, the frame goes out without a pointer.
    if (!cursor)
        return;
    const quint32 *shape = xcb_xfixes_get_cursor_image_cursor_image(cursor);
    // Subtracting the hotspot and the captured origin moves the cursor image into buffer
    // coordinates; e.g. pointer (500,300), hotspot (4,4) and origin (400,200) give (96,96).
    const int left = cursor->x - cursor->xhot - m_pixels.x();
    const int top = cursor->y - cursor->yhot - m_pixels.y();
    const QRect onFrame = QRect(left, top, cursor->width, cursor->height).intersected(QRect(QPoint(), buffer.size()));
    for (int y = onFrame.top(); y <= onFrame.bottom(); ++y) {
        auto *row = reinterpret_cast<quint32 *>(buffer.pixels() + qsizetype(y) * buffer.strideBytes());
        // Shape rows are cursor->width pixels apart, and each starts at the row of the shape that
        // the clipped area reaches.
        const quint32 *shapeRow = shape + qsizetype(y - top) * cursor->width;
        for (int x = onFrame.left(); x <= onFrame.right(); ++x)
            row[x] = over(shapeRow[x - left], row[x]);
    }
    std::free(cursor);
}
