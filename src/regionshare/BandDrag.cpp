/*
 * Turns a press on the frame's band into a drag that either moves the frame or resizes it from the
 * grabbed edges. Every later pointer position is measured against the press, so no error builds up
 * across moves. cursorAt reuses the same edge test for hover feedback.
 */
#include "regionshare/BandDrag.h"

#include "regionshare/FrameGeometry.h"

#include <algorithm>

using FrameGeometry::edgeZone;

BandDrag BandDrag::begin(const QPointF &local, const QPointF &globalMouse, const QRectF &frame)
{
    BandDrag drag;
    drag.startMouse = globalMouse;
    drag.startFrame = frame;
    // Each edge is tested on its own, so near a corner two flags are set.
    drag.left = local.x() <= edgeZone;
    drag.right = local.x() >= frame.width() - edgeZone;
    drag.top = local.y() <= edgeZone;
    drag.bottom = local.y() >= frame.height() - edgeZone;
    return drag;
}

QRectF BandDrag::frameAt(const QPointF &globalMouse) const
{
    const QPointF d = globalMouse - startMouse;
    double x = startFrame.x();
    double y = startFrame.y();
    double w = startFrame.width();
    double h = startFrame.height();
    // With no edge grabbed, the whole frame moves by the pointer's offset.
    if (!left && !right && !top && !bottom)
        return startFrame.translated(d);
    if (left) {
        // The clamp keeps the right edge fixed and the width at least the minimum: with width 300
        // and a minimum of 200, dragging 150 to the right shifts x by only 100.
        const double dx = std::min(d.x(), w - FrameGeometry::minFrameWidth);
        x += dx;
        w -= dx;
    }
    if (right)
        w = std::max(w + d.x(), FrameGeometry::minFrameWidth);
    if (top) {
        const double dy = std::min(d.y(), h - FrameGeometry::minFrameHeight);
        y += dy;
        h -= dy;
    }
    if (bottom)
        h = std::max(h + d.y(), FrameGeometry::minFrameHeight);
    return QRectF(x, y, w, h);
}

Qt::CursorShape BandDrag::cursorAt(const QPointF &local, const QSizeF &size)
{
    // Only the edge flags are used here, so the global position can be left empty.
    const BandDrag drag = begin(local, {}, QRectF(QPointF(), size));
    const bool horizontal = drag.left || drag.right;
    const bool vertical = drag.top || drag.bottom;
    // The top-left and bottom-right corners take the falling diagonal cursor, and the other two
    // corners take the rising one.
    if (horizontal && vertical)
        return (drag.left == drag.top) ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    if (horizontal)
        return Qt::SizeHorCursor;
    if (vertical)
        return Qt::SizeVerCursor;
    return Qt::ArrowCursor;
}
