#pragma once
// Shows the latest captured frame, stretched to the widget. The X server draws it straight from
// the capture's shared buffer with RENDER, scaling on its side: no copy or conversion here.
// Magnification is nearest-neighbour; minification is smooth or nearest as set.

#include "regionshare/FrameBuffer.h"

#include <QWidget>
#include <memory>

class MirrorSurface : public QWidget {
    Q_OBJECT
public:
    explicit MirrorSurface(QWidget *parent = nullptr);
    ~MirrorSurface() override;

    // Shows `frame` and keeps it until the next one, so its buffer is not filled again meanwhile.
    void present(std::shared_ptr<FrameBuffer> frame);
    void setSmoothMinification(bool smooth) { m_smoothMinification = smooth; }
    bool smoothMinification() const { return m_smoothMinification; }
    // Forgets the frame (nothing to show until the next).
    void clear();
    bool hasFrame() const { return bool(m_frame); }

    QPaintEngine *paintEngine() const override { return nullptr; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void render();
    void releaseServerObjects();
    xcb_render_picture_t sourcePicture(FrameBuffer &frame);

    std::shared_ptr<FrameBuffer> m_frame;
    bool m_smoothMinification = false;
    // Server objects, all made on this connection.
    std::shared_ptr<X11Connection> m_x;
    xcb_window_t m_pictureWindow = 0;
    xcb_render_picture_t m_windowPicture = 0;
    xcb_gcontext_t m_gc = 0;
    // Used when the server cannot read the frame's memory as a pixmap.
    xcb_pixmap_t m_uploadPixmap = 0;
    xcb_render_picture_t m_uploadPicture = 0;
    QSize m_uploadSize;
};
