/*
 * Draws each glyph as strokes on a 24-unit grid. render makes a transparent pixmap at the screen's
 * pixel density, scales the painter from that grid to the requested size, and has draw trace the
 * chosen shape with a round-capped pen and no fill.
 */
#include "ui/LibraryGlyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace LibraryGlyphs {

namespace {
// Each glyph is drawn on a 24 x 24 grid.
void draw(QPainter &p, Glyph glyph, const QColor &color)
{
    // The pen width is in grid units, so it grows with the glyph: at 48 points the strokes are 3.6
    // points wide.
    QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case Glyph::personInCircle: {
        p.drawEllipse(QRectF(2, 2, 20, 20));
        p.drawEllipse(QRectF(8.5, 6, 7, 7));
        QPainterPath shoulders;
        shoulders.moveTo(5.5, 18.5);
        shoulders.cubicTo(7, 15, 9.5, 14.5, 12, 14.5);
        shoulders.cubicTo(14.5, 14.5, 17, 15, 18.5, 18.5);
        p.drawPath(shoulders);
        return;
    }
    case Glyph::videoCamera: {
        p.drawRoundedRect(QRectF(2, 6.5, 13.5, 11), 2.5, 2.5);
        QPainterPath lens;
        lens.moveTo(15.5, 10.5);
        lens.lineTo(21.5, 7.5);
        lens.lineTo(21.5, 16.5);
        lens.lineTo(15.5, 13.5);
        p.drawPath(lens);
        return;
    }
    case Glyph::photo: {
        p.drawRoundedRect(QRectF(2.5, 4.5, 19, 15), 2.5, 2.5);
        QPainterPath hills;
        hills.moveTo(4, 18);
        hills.lineTo(9.5, 12);
        hills.lineTo(13, 15.5);
        hills.lineTo(15.5, 13);
        hills.lineTo(20, 18);
        p.drawPath(hills);
        p.drawEllipse(QPointF(16, 9), 1.6, 1.6);
        return;
    }
    case Glyph::mutedMicrophone: {
        p.drawRoundedRect(QRectF(9, 3, 6, 11), 3, 3);
        // Qt arc angles are in sixteenths of a degree. This cradle under the capsule starts at
        // 200° and sweeps 140° counter-clockwise, ending at 340°.
        p.drawArc(QRectF(6, 6.5, 12, 11), 200 * 16, 140 * 16);
        p.drawLine(QPointF(12, 17.5), QPointF(12, 21));
        // The diagonal from the top left to the bottom right crosses out the whole microphone.
        p.drawLine(QPointF(4, 3), QPointF(20, 21));
        return;
    }
    }
}
} // namespace

QPixmap render(Glyph glyph, int size, const QColor &color, qreal devicePixelRatio)
{
    // The pixmap holds size × ratio pixels per side, yet it still measures `size` points once its
    // ratio is set. For example, 22 points at ratio 2 gives 44 × 44 pixels.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's contents are undefined, and only strokes are painted, so it is cleared first.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // After this scale, grid coordinates map onto the pixmap's logical size.
    p.scale(size / 24.0, size / 24.0);
    draw(p, glyph, color);
    return pixmap;
}

} // namespace LibraryGlyphs
