/*
 * Draws a round colour swatch button with a thin grey edge and, when ringed, a blue ring set
 * outside it. The fixed size already leaves room for the ring, so turning the ring on or off never
 * changes the layout.
 */
#include "annotation/ColorSwatchButton.h"

#include <QPainter>
#include <cmath>

namespace {
const QColor ringBlue(0, 122, 255);
} // namespace

ColorSwatchButton::ColorSwatchButton(const QColor &color, QWidget *parent)
    : QAbstractButton(parent)
    , m_color(color)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    // QColor::name gives the colour as #RRGGBB text, which screen readers announce.
    setAccessibleName(color.name());
    setFixedSize(sizeHint());
}

void ColorSwatchButton::setRinged(bool ringed)
{
    // Repaints only when the state actually changes.
    if (m_ringed == ringed)
        return;
    m_ringed = ringed;
    update();
}

QSize ColorSwatchButton::sizeHint() const
{
    // Room for the ring around the swatch.
    const int side = diameter + 2 * (ringGap + int(std::ceil(ringWidth)));
    return {side, side};
}

void ColorSwatchButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const qreal radius = diameter / 2.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(centre, radius, radius);
    // A 0.5-point grey edge inside the circle, so white and black swatches show their outline.
    QColor edge(Qt::gray);
    edge.setAlphaF(0.5f);
    painter.setPen(QPen(edge, 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, radius - 0.25, radius - 0.25);
    if (m_ringed) {
        painter.setPen(QPen(ringBlue, ringWidth));
        // The ring's centre line sits ringGap beyond the swatch's edge; sizeHint reserves that gap
        // plus the rounded-up pen width on each side.
        painter.drawEllipse(centre, radius + ringGap, radius + ringGap);
    }
}
