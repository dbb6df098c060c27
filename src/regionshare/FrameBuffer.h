#pragma once
// One captured picture: 32-bit x8r8g8b8 pixels, in a memory segment shared with the X server
// when it allows that (then also readable by the server as a pixmap), else in the reply of a
// plain image request. The capture thread fills it, the mirror shows it; a buffer the mirror
// no longer holds is filled again.

#include "regionshare/X11Connection.h"

#include <QSize>
#include <memory>
#include <vector>

#include <xcb/render.h>
#include <xcb/shm.h>

class FrameBuffer {
public:
    // A shared segment of `size` pixels, with a pixmap over it when the server offers one.
    // Nothing when the server refuses the segment.
    static std::shared_ptr<FrameBuffer> createShared(std::shared_ptr<X11Connection> x, QSize size);
    // Memory of our own, for pictures that do not come from the X server.
    static std::shared_ptr<FrameBuffer> createPlain(std::shared_ptr<X11Connection> x, QSize size);
    // A buffer of the pool that nobody else holds any more (the mirror has shown it), of that
    // size; free ones of another size are dropped. Null when none is free.
    static std::shared_ptr<FrameBuffer> takeFree(std::vector<std::shared_ptr<FrameBuffer>> &pool, QSize size);
    // Takes ownership of a get_image reply of `size` pixels.
    static std::shared_ptr<FrameBuffer> adoptReply(std::shared_ptr<X11Connection> x, xcb_get_image_reply_t *reply,
                                                   QSize size);
    ~FrameBuffer();
    FrameBuffer(const FrameBuffer &) = delete;
    FrameBuffer &operator=(const FrameBuffer &) = delete;

    const std::shared_ptr<X11Connection> &connection() const { return m_x; }
    QSize size() const { return m_size; }
    int strideBytes() const { return m_size.width() * 4; }
    uchar *pixels() const { return m_pixels; }
    // 0 without shared memory.
    xcb_shm_seg_t segment() const { return m_segment; }
    // A server pixmap over the same memory, or 0.
    xcb_pixmap_t sharedPixmap() const { return m_pixmap; }

    // The RENDER picture of the shared pixmap, made on first use (by the mirror, on the main
    // thread); 0 without a shared pixmap.
    xcb_render_picture_t picture();

private:
    explicit FrameBuffer(std::shared_ptr<X11Connection> x, QSize size);

    std::shared_ptr<X11Connection> m_x;
    QSize m_size;
    uchar *m_pixels = nullptr;
    int m_shmId = -1;
    xcb_shm_seg_t m_segment = 0;
    xcb_pixmap_t m_pixmap = 0;
    xcb_render_picture_t m_picture = 0;
    xcb_get_image_reply_t *m_reply = nullptr;
    std::unique_ptr<uchar[]> m_ownPixels;
};
