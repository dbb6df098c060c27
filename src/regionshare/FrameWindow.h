#pragma once
// The frame: a borderless window whose 6-point band is all there is of it. The interior is cut
// out of the window's shape, so the pointer passes through it to whatever lies below; only the
// band takes presses, and dragging it resizes the frame.

#include "regionshare/BandDrag.h"

#include <QWidget>
#include <functional>
#include <optional>

class FrameWindow : public QWidget {
    Q_OBJECT
public:
    explicit FrameWindow(QWidget *parent = nullptr);

    std::function<void()> onDragChanged;
    std::function<void()> onDragEnded;

    bool isDragging() const { return m_drag.has_value(); }
    QRectF frame() const { return QRectF(geometry()); }
    void setFrame(const QRectF &frame);

    static QColor bandColor();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::optional<BandDrag> m_drag;
};
