/*
 * Draws captured frames into a native child window through X RENDER, without Qt painting.
 * present() swaps in the new frame. Each draw gets a source picture, either the frame's own shared
 * picture or an upload pixmap this widget fills. The server then scales it onto a picture of the
 * widget's window. The window picture, upload pixmap and graphics context are all made on the
 * frame's connection, kept between frames, and freed together when the connection changes or the
 * widget goes.
 */
#include "regionshare/MirrorSurface.h"

#include <QResizeEvent>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {
// Converts to RENDER's 16.16 fixed-point form, rounded, so 1.5 becomes 98304 and 1 becomes 65536.
xcb_render_fixed_t fixed(double value)
{
    return xcb_render_fixed_t(std::lround(value * 65536));
}

// Rows per put_image request, so each stays well below the server's request size limit.
int uploadRows(int strideBytes)
{
    // With a 1920-pixel row of 7680 bytes this gives 262144 / 7680 = 34 rows a request. The result
    // is at least 1, so a row wider than the limit still goes up one at a time.
    return std::max(1, (256 * 1024) / std::max(1, strideBytes));
}
} // namespace

MirrorSurface::MirrorSurface(QWidget *parent)
    : QWidget(parent)
{
    // A window of its own that Qt never paints: the server draws the frames into it.
    setAttribute(Qt::WA_NativeWindow);
    // Only this widget gets its own X window; its parents stay as they are.
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Clicks fall through to the MirrorWindow underneath, so its context menu still opens over the
    // picture.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

MirrorSurface::~MirrorSurface()
{
    releaseServerObjects();
}

void MirrorSurface::releaseServerObjects()
{
    if (!m_x)
        return;
    // Pictures and the pixmap are freed, and every ID is zeroed, so the next render on a new
    // connection recreates them all from scratch.
    xcb_connection_t *c = m_x->get();
    if (m_windowPicture)
        xcb_render_free_picture(c, m_windowPicture);
    if (m_uploadPicture)
        xcb_render_free_picture(c, m_uploadPicture);
    if (m_uploadPixmap)
        xcb_free_pixmap(c, m_uploadPixmap);
    if (m_gc)
        xcb_free_gc(c, m_gc);
    xcb_flush(c);
    m_windowPicture = m_uploadPicture = m_uploadPixmap = m_gc = 0;
    m_pictureWindow = 0;
    m_uploadSize = QSize();
    m_x.reset();
}

void MirrorSurface::present(std::shared_ptr<FrameBuffer> frame)
{
    // Server objects belong to one connection, so a frame from another connection drops them all
    // before anything is drawn.
    if (frame && frame->connection() != m_x) {
        releaseServerObjects();
        m_x = frame->connection();
    }
    // The buffer shown before is handed back only now that the new one is drawn.
    std::shared_ptr<FrameBuffer> previous = std::exchange(m_frame, std::move(frame));
    // `previous` is released only when this function returns, after the new frame has been
    // composited.
    render();
}

void MirrorSurface::clear()
{
    // Only the frame is dropped; server objects stay for the next frame, and nothing is repainted
    // here.
    m_frame.reset();
}

void MirrorSurface::paintEvent(QPaintEvent *)
{
    render();
}

void MirrorSurface::resizeEvent(QResizeEvent *)
{
    render();
}

xcb_render_picture_t MirrorSurface::sourcePicture(FrameBuffer &frame)
{
    // A frame the server can already read as a picture is used directly; the upload pixmap is only
    // for frames in plain memory.
    if (const xcb_render_picture_t shared = frame.picture())
        return shared;
    xcb_connection_t *c = m_x->get();
    // The pixmap is recreated only when the frame size changes, so frames of the same size reuse
    // it.
    if (m_uploadSize != frame.size()) {
        if (m_uploadPicture)
            xcb_render_free_picture(c, m_uploadPicture);
        if (m_uploadPixmap)
            xcb_free_pixmap(c, m_uploadPixmap);
        m_uploadPixmap = xcb_generate_id(c);
        xcb_create_pixmap(c, 24, m_uploadPixmap, m_x->root(), quint16(frame.size().width()),
                          quint16(frame.size().height()));
        m_uploadPicture = xcb_generate_id(c);
        xcb_render_create_picture(c, m_uploadPicture, m_uploadPixmap, m_x->capturedFormat(), 0, nullptr);
        m_uploadSize = frame.size();
    }
    if (!m_gc) {
        m_gc = xcb_generate_id(c);
        xcb_create_gc(c, m_gc, m_uploadPixmap, 0, nullptr);
    }
    const int width = frame.size().width();
    const int height = frame.size().height();
    if (frame.segment()) {
        xcb_shm_put_image(c, m_uploadPixmap, m_gc, quint16(width), quint16(height), 0, 0, quint16(width),
                          quint16(height), 0, 0, 24, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, frame.segment(), 0);
    } else {
        // Without a shared segment, the rows go up in slices of uploadRows so that no single
        // request grows too large.
        const int rows = uploadRows(frame.strideBytes());
        for (int y = 0; y < height; y += rows) {
            const int count = std::min(rows, height - y);
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_uploadPixmap, m_gc, quint16(width), quint16(count), 0,
                          qint16(y), 0, 24, quint32(count * frame.strideBytes()),
                          frame.pixels() + qsizetype(y) * frame.strideBytes());
        }
    }
    return m_uploadPicture;
}

void MirrorSurface::render()
{
    // Nothing is drawn until there is a frame, a connection, a visible widget and a known capture
    // format; a later paint or resize event retries.
    if (!m_frame || !m_x || !isVisible() || !m_x->capturedFormat())
        return;
    xcb_connection_t *c = m_x->get();
    const xcb_window_t window = xcb_window_t(winId());
    // The window picture is rebuilt whenever Qt's native window ID differs from the one it was
    // made for.
    if (window != m_pictureWindow) {
        if (m_windowPicture)
            xcb_render_free_picture(c, m_windowPicture);
        m_windowPicture = 0;
        xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
        const xcb_render_pictformat_t format = attributes ? m_x->formatForVisual(attributes->visual) : 0;
        std::free(attributes);
        // When the visual has no matching format, the picture stays 0 and m_pictureWindow keeps
        // the old ID, so the next render tries again.
        if (!format)
            return;
        m_windowPicture = xcb_generate_id(c);
        xcb_render_create_picture(c, m_windowPicture, window, format, 0, nullptr);
        m_pictureWindow = window;
    }

    const xcb_render_picture_t source = sourcePicture(*m_frame);
    const qreal ratio = devicePixelRatioF();
    const int targetW = std::max(1, int(std::lround(width() * ratio)));
    const int targetH = std::max(1, int(std::lround(height() * ratio)));
    const QSize frameSize = m_frame->size();
    // A 3840-pixel-wide frame in a widget 1920 device pixels wide gives sx = 2, meaning each
    // target pixel samples two frame pixels.
    const double sx = double(frameSize.width()) / targetW;
    const double sy = double(frameSize.height()) / targetH;
    // The transform maps each target pixel back to the frame.
    const xcb_render_transform_t transform{fixed(sx), 0, 0, 0, fixed(sy), 0, 0, 0, fixed(1)};
    xcb_render_set_picture_transform(c, source, transform);
    // Magnification (scale below 1) always uses nearest. Smoothing applies only when shrinking in
    // either direction and when it has been turned on.
    const bool minifying = sx > 1 || sy > 1;
    const char *filter = (minifying && m_smoothMinification) ? "good" : "nearest";
    xcb_render_set_picture_filter(c, source, quint16(std::strlen(filter)), filter, 0, nullptr);
    // Smooth filters read past the edges; repeating the edge pixels keeps the border clean.
    const quint32 repeat = XCB_RENDER_REPEAT_PAD;
    xcb_render_change_picture(c, source, XCB_RENDER_CP_REPEAT, &repeat);
    // SRC replaces the window's pixels outright, and the area covered is the widget's whole size
    // in device pixels.
    xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, source, 0, m_windowPicture, 0, 0, 0, 0, 0, 0, quint16(targetW),
                         quint16(targetH));
    xcb_flush(c);
    m_x->discardEvents();
}
