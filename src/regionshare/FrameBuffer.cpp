/*
 * Makes and frees the pixel buffers of captured pictures in one of three ways: a System V segment
 * attached to the X server (with a pixmap over it when possible), memory of the buffer's own, or
 * an adopted get_image reply. Buffers sit in a pool of shared_ptrs, and takeFree hands one back
 * for reuse once the pool holds its only reference. The destructor releases only what the buffer's
 * creation set up: server objects first, then the local mapping, then any reply.
 */
#include "regionshare/FrameBuffer.h"

#include <atomic>
#include <cstdlib>
#include <sys/ipc.h>
#include <sys/shm.h>

FrameBuffer::FrameBuffer(std::shared_ptr<X11Connection> x, QSize size)
    : m_x(std::move(x))
    , m_size(size)
{
}

std::shared_ptr<FrameBuffer> FrameBuffer::createShared(std::shared_ptr<X11Connection> x, QSize size)
{
    if (!x->hasSharedMemory() || size.isEmpty())
        return nullptr;
    std::shared_ptr<FrameBuffer> buffer(new FrameBuffer(x, size));
    // Four bytes per pixel, computed in size_t so large sizes do not overflow int: 1920×1080 gives
    // 8294400 bytes.
    const size_t bytes = size_t(size.width()) * size_t(size.height()) * 4;
    buffer->m_shmId = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (buffer->m_shmId < 0)
        return nullptr;
    void *address = shmat(buffer->m_shmId, nullptr, 0);
    // shmat reports failure as (void *)-1, not null; the segment that could not be attached is
    // removed at once.
    if (address == reinterpret_cast<void *>(-1)) {
        shmctl(buffer->m_shmId, IPC_RMID, nullptr);
        // Reset so the buffer no longer counts as having a segment.
        buffer->m_shmId = -1;
        return nullptr;
    }
    buffer->m_pixels = static_cast<uchar *>(address);

    xcb_connection_t *c = x->get();
    const xcb_shm_seg_t segment = xcb_generate_id(c);
    xcb_generic_error_t *error = xcb_request_check(c, xcb_shm_attach_checked(c, segment, quint32(buffer->m_shmId), 0));
    // Marked for removal now, so the segment goes away with the last process that uses it,
    // even when we crash.
    shmctl(buffer->m_shmId, IPC_RMID, nullptr);
    // Returning drops the buffer: its destructor unmaps the local memory, and since m_segment is
    // still 0 no detach is sent to the server.
    if (error) {
        // A server on another machine cannot see our memory.
        std::free(error);
        return nullptr;
    }
    buffer->m_segment = segment;

    // A pixmap is made only at a root depth of 24, the depth it is created with; without one the
    // buffer still shares memory through the segment.
    if (x->hasSharedPixmaps() && x->rootDepth() == 24) {
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        xcb_generic_error_t *pixmapError = xcb_request_check(
            c, xcb_shm_create_pixmap_checked(c, pixmap, x->root(), quint16(size.width()), quint16(size.height()), 24,
                                             segment, 0));
        // A refused pixmap leaves m_pixmap at 0, so picture() then stays 0.
        if (pixmapError)
            std::free(pixmapError);
        else
            buffer->m_pixmap = pixmap;
    }
    return buffer;
}

std::shared_ptr<FrameBuffer> FrameBuffer::takeFree(std::vector<std::shared_ptr<FrameBuffer>> &pool, QSize size)
{
    for (auto it = pool.begin(); it != pool.end();) {
        // A use count of 1 means the pool holds the only reference.
        if (it->use_count() == 1) {
            // Whoever let go of it issued its last drawing from it before; see those first.
            std::atomic_thread_fence(std::memory_order_acquire);
            if ((*it)->size() == size)
                return *it;
            // erase returns the next iterator, so the loop goes on without skipping any entry.
            it = pool.erase(it);
        } else {
            ++it;
        }
    }
    return nullptr;
}

std::shared_ptr<FrameBuffer> FrameBuffer::createPlain(std::shared_ptr<X11Connection> x, QSize size)
{
    std::shared_ptr<FrameBuffer> buffer(new FrameBuffer(std::move(x), size));
    buffer->m_ownPixels = std::make_unique<uchar[]>(size_t(size.width()) * size_t(size.height()) * 4);
    buffer->m_pixels = buffer->m_ownPixels.get();
    return buffer;
}

std::shared_ptr<FrameBuffer> FrameBuffer::adoptReply(std::shared_ptr<X11Connection> x, xcb_get_image_reply_t *reply,
                                                     QSize size)
{
    std::shared_ptr<FrameBuffer> buffer(new FrameBuffer(std::move(x), size));
    buffer->m_reply = reply;
    buffer->m_pixels = xcb_get_image_data(reply);
    return buffer;
}

xcb_render_picture_t FrameBuffer::picture()
{
    // Made once, on first use, and only when there is a shared pixmap and a format for captured
    // pictures.
    if (!m_picture && m_pixmap && m_x->capturedFormat()) {
        m_picture = xcb_generate_id(m_x->get());
        xcb_render_create_picture(m_x->get(), m_picture, m_pixmap, m_x->capturedFormat(), 0, nullptr);
    }
    return m_picture;
}

FrameBuffer::~FrameBuffer()
{
    xcb_connection_t *c = m_x->get();
    if (m_picture)
        xcb_render_free_picture(c, m_picture);
    if (m_pixmap)
        xcb_free_pixmap(c, m_pixmap);
    if (m_segment)
        xcb_shm_detach(c, m_segment);
    // Flushed so the free and detach requests reach the server before the local memory is unmapped
    // below.
    if (m_segment || m_pixmap)
        xcb_flush(c);
    if (m_shmId >= 0 && m_pixels)
        shmdt(m_pixels);
    // free on null does nothing, so buffers without a reply need no check.
    std::free(m_reply);
}
