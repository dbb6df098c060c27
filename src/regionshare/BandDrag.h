#pragma once
// One drag of the frame's band: which edges it moves, or the whole frame when it grabbed none.

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <Qt>

struct BandDrag {
    QPointF startMouse; // global
    QRectF startFrame;
    bool left = false;
    bool right = false;
    bool top = false;
    bool bottom = false;

    // A press at `local` (window coordinates) grabs the edges whose 14-point zone holds it;
    // a corner grabs two.
    static BandDrag begin(const QPointF &local, const QPointF &globalMouse, const QRectF &frame);
    // The frame with the pointer at `globalMouse`; never narrower or lower than the minimum.
    QRectF frameAt(const QPointF &globalMouse) const;

    // The cursor that tells what a press at `local` would do.
    static Qt::CursorShape cursorAt(const QPointF &local, const QSizeF &size);
};
