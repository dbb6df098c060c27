/*
 * Maps editor tools to symbols and produces their icons. icon() tries the desktop theme names from
 * themeNames() in order and falls back to drawn(). drawn() wraps paint() in a PaintedIcon
 * callback, so the geometry is drawn at the size requested. paint() draws each symbol from a 16 ×
 * 16 design in the given ink, scaled to the target rectangle.
 */
#include "annotation/ToolIcons.h"

#include "dialogs/PaintedIcon.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QtMath>

namespace {

QPainterPath dropPath()
{
    // A drop: a circle at the bottom whose tangents meet in a point at the top.
    QPainterPath path;
    // The circle is centred at (8, 10) with radius 4.5, so it spans y 5.5 to 14.5. The two curves
    // leave its sides at y 10 and meet at the tip (8, 1.5).
    const QPointF centre(8, 10);
    const qreal radius = 4.5;
    path.moveTo(8, 1.5);
    path.cubicTo(QPointF(9.5, 4), centre + QPointF(radius, -2.5), centre + QPointF(radius, 0));
    // A sweep of −180 from 0 degrees runs clockwise through the bottom, from the right side (12.5,
    // 10) to the left side (3.5, 10).
    path.arcTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), 0, -180);
    path.cubicTo(centre + QPointF(-radius, -2.5), QPointF(6.5, 4), QPointF(8, 1.5));
    path.closeSubpath();
    return path;
}

} // namespace

namespace ToolIcons {

Symbol symbol(AnnotationTool tool)
{
    switch (tool) {
    case AnnotationTool::arrow:
        return Symbol::arrow;
    case AnnotationTool::box:
        return Symbol::box;
    case AnnotationTool::ellipse:
        return Symbol::ellipse;
    case AnnotationTool::text:
        return Symbol::text;
    case AnnotationTool::blur:
        return Symbol::blur;
    }
    // Reached only when tool holds a value outside the listed enumerators; the arrow is then the
    // fallback.
    return Symbol::arrow;
}

QStringList themeNames(Symbol symbol)
{
    switch (symbol) {
    case Symbol::arrow:
        return {QStringLiteral("draw-arrow")};
    case Symbol::box:
        return {QStringLiteral("draw-rectangle")};
    case Symbol::ellipse:
        return {QStringLiteral("draw-ellipse")};
    case Symbol::text:
        return {QStringLiteral("draw-text")};
    case Symbol::blur:
        return {QStringLiteral("blurfx")};
    case Symbol::undo:
        return {QStringLiteral("edit-undo")};
    case Symbol::remove:
        return {QStringLiteral("edit-delete")};
    }
    // An empty list makes icon() go straight to the drawn icon.
    return {};
}

QIcon icon(Symbol symbol)
{
    // Names are tried in list order, and the first one the theme has wins.
    for (const QString &name : themeNames(symbol)) {
        if (QIcon::hasThemeIcon(name))
            return QIcon::fromTheme(name);
    }
    return drawn(symbol);
}

QIcon drawn(Symbol symbol)
{
    return PaintedIcon::make([symbol](QPainter &painter, const QRect &rect, QIcon::Mode mode) {
        // The colour is looked up inside the callback rather than captured. The disabled mode
        // takes the palette's disabled window-text colour, and every other mode takes the active
        // one.
        const QPalette palette = QApplication::palette();
        const QColor ink = mode == QIcon::Disabled ? palette.color(QPalette::Disabled, QPalette::WindowText)
                                                   : palette.color(QPalette::Active, QPalette::WindowText);
        ToolIcons::paint(painter, rect, symbol, ink);
    });
}

void paint(QPainter &painter, const QRectF &target, Symbol symbol, const QColor &ink)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // After the translate and scale, all coordinates below are in the 16 × 16 design. A 32 × 32
    // target doubles them, pen width included, so the 1.5 stroke becomes 3 pixels.
    painter.translate(target.topLeft());
    painter.scale(target.width() / 16.0, target.height() / 16.0);
    QPen pen(ink, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    switch (symbol) {
    case Symbol::arrow: {
        painter.drawLine(QPointF(3, 13), QPointF(11.5, 4.5));
        // The head is a filled triangle drawn without a pen, so its corners are not rounded by the
        // round join.
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        painter.drawPolygon(QPolygonF{QPointF(13.5, 2.5), QPointF(7.5, 3.8), QPointF(12.2, 8.5)});
        break;
    }
    case Symbol::box:
        painter.drawRoundedRect(QRectF(2.25, 3.75, 11.5, 8.5), 1.5, 1.5);
        break;
    case Symbol::ellipse:
        painter.drawEllipse(QRectF(1.75, 3.75, 12.5, 8.5));
        break;
    case Symbol::text:
        // The text symbol is a T drawn with a heavier, square-capped pen; the change lasts until
        // restore().
        pen.setWidthF(2);
        pen.setCapStyle(Qt::SquareCap);
        painter.setPen(pen);
        painter.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 3.5));
        painter.drawLine(QPointF(8, 3.5), QPointF(8, 13));
        break;
    case Symbol::blur: {
        const QPainterPath drop = dropPath();
        painter.save();
        // Clipping to x 0 to 8 fills only the left half of the drop. The inner restore() then
        // lifts the clip, so the outline is drawn whole.
        painter.setClipRect(QRectF(0, 0, 8, 16));
        painter.fillPath(drop, ink);
        painter.restore();
        painter.drawPath(drop);
        break;
    }
    case Symbol::undo: {
        QPainterPath path;
        path.moveTo(4, 6.5);
        path.lineTo(10, 6.5);
        // The arc from 90 to −90 degrees is the right half of a 6 × 6 circle centred at (10, 9.5).
        // It runs from the top (10, 6.5), where the line ended, down to the bottom (10, 12.5).
        path.arcTo(QRectF(7, 6.5, 6, 6), 90, -180);
        path.lineTo(6, 12.5);
        painter.drawPath(path);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        // The filled triangle with its point at x 2 is the head at the left end of the undo
        // stroke.
        painter.drawPolygon(QPolygonF{QPointF(2, 6.5), QPointF(6, 3.5), QPointF(6, 9.5)});
        break;
    }
    case Symbol::remove:
        painter.drawLine(QPointF(2.5, 4.5), QPointF(13.5, 4.5));
        painter.drawLine(QPointF(6.5, 4.5), QPointF(6.5, 2.5));
        painter.drawLine(QPointF(6.5, 2.5), QPointF(9.5, 2.5));
        painter.drawLine(QPointF(9.5, 2.5), QPointF(9.5, 4.5));
        painter.drawRoundedRect(QRectF(4, 4.5, 8, 9.5), 1, 1);
        painter.drawLine(QPointF(6.5, 7), QPointF(6.5, 11.5));
        painter.drawLine(QPointF(9.5, 7), QPointF(9.5, 11.5));
        break;
    }
    // The matching restore() returns the caller's painter to its previous transform, pen, brush
    // and hints.
    painter.restore();
}

} // namespace ToolIcons
