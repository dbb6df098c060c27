#pragma once
// Reads a rectangle of the X screen into frame buffers, with the pointer drawn in: through
// shared memory (xcb_shm_get_image) while the server allows it, else with plain get_image.
// Lives on the capture thread.

#include "regionshare/FrameBuffer.h"

#include <QRect>
#include <memory>
#include <vector>

class FrameGrabber {
public:
    explicit FrameGrabber(std::shared_ptr<X11Connection> x);

    // The rectangle in X pixels (clipped to the screen), whether to draw the pointer, and how
    // many buffers may be in use at once.
    void configure(const QRect &pixels, bool showsCursor, int queueDepth);
    QRect pixels() const { return m_pixels; }

    // The next picture, or nothing when every buffer is still being shown. Throws StreamError.
    std::shared_ptr<FrameBuffer> grab();

    bool usesSharedMemory() const { return m_sharedMemory; }

private:
    std::shared_ptr<FrameBuffer> freeBuffer();
    void fallBackToPlainImages(const QString &reason);
    std::shared_ptr<FrameBuffer> grabShared(std::shared_ptr<FrameBuffer> buffer);
    std::shared_ptr<FrameBuffer> grabPlain();
    void drawCursor(FrameBuffer &buffer);

    std::shared_ptr<X11Connection> m_x;
    QRect m_pixels;
    bool m_showsCursor = true;
    int m_queueDepth = 5;
    bool m_sharedMemory = false;
    // The buffers we made; one is free again once nobody else holds it.
    std::vector<std::shared_ptr<FrameBuffer>> m_pool;
};
