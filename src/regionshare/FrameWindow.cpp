/*
 * Shows the share frame as a window in which only the band is painted and hit-tested. paintEvent
 * clears the interior and fills the band, and resizeEvent rebuilds the input mask. Left-button
 * drags on the band become new frame geometry through BandDrag, and each step and the end are
 * reported through the two callbacks.
 */
#include "regionshare/FrameWindow.h"

#include "regionshare/FrameGeometry.h"
#include "regionshare/X11WindowHints.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRegion>

FrameWindow::FrameWindow(QWidget *parent)
    : QWidget(parent, X11WindowHints::placedWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                                        | Qt::WindowDoesNotAcceptFocus))
{
    // XWayland shows a shaped window's cut-away part black: the band is drawn on a clear window
    // there, the mask still letting the pointer through.
    if (X11WindowHints::onXWayland())
        setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Only the mirror window keeps the program running.
    setAttribute(Qt::WA_QuitOnClose, false);
    setMouseTracking(true);
    setMinimumSize(int(FrameGeometry::minFrameWidth), int(FrameGeometry::minFrameHeight));
}

QColor FrameWindow::bandColor()
{
    return QColor(7, 112, 252);
}

void FrameWindow::setFrame(const QRectF &frame)
{
    // toRect rounds to whole pixels, so frame() reads back integer geometry.
    setGeometry(frame.toRect());
}

void FrameWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const int band = int(FrameGeometry::bandWidth);
    // Source mode makes the transparent fill replace the interior's pixels instead of blending
    // over them.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect().adjusted(band, band, -band, -band), Qt::transparent);
    painter.setClipRegion(QRegion(rect()).subtracted(QRegion(rect().adjusted(band, band, -band, -band))));
    painter.fillRect(rect(), bandColor());
}

void FrameWindow::resizeEvent(QResizeEvent *)
{
    const int band = int(FrameGeometry::bandWidth);
    // The mask depends on the size, so it is rebuilt on every resize; e.g. a 400×300 window keeps
    // only its outer 6 pixels.
    setMask(QRegion(rect()).subtracted(QRegion(rect().adjusted(band, band, -band, -band))));
}

void FrameWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_drag = BandDrag::begin(event->position(), event->globalPosition(), frame());
}

void FrameWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_drag) {
        setCursor(BandDrag::cursorAt(event->position(), size()));
        return;
    }
    // Global coordinates are used because the window itself moves and resizes under the pointer
    // during the drag.
    setFrame(m_drag->frameAt(event->globalPosition()));
    if (onDragChanged)
        onDragChanged();
}

void FrameWindow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_drag)
        return;
    m_drag.reset();
    if (onDragEnded)
        onDragEnded();
}
