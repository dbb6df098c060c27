/*
 * Draws a pill-shaped HUD button whose label font is the inherited one at 12 pixels and medium
 * weight. Both the preferred size and the painted capsule follow from that font and the label
 * text.
 */
#include "ui/HUDButton.h"

#include <QPainter>

namespace {
QFont labelFont(QFont font)
{
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    return font;
}
} // namespace

HUDButton::HUDButton(const QString &text, QColor tint, QWidget *parent) : QAbstractButton(parent), m_tint(tint)
{
    setText(text);
    setFont(labelFont(font()));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

QSize HUDButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // A 60-pixel label in a 16-pixel-high font asks for 80 x 24.
    return {metrics.horizontalAdvance(text()) + 20, metrics.height() + 8};
}

void HUDButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, isDown() ? 77 : 38)); // 30 % pressed, 15 % at rest
    // The capsule is inset by half a pixel so its antialiased edge stays inside the widget. A
    // corner radius of half the height makes the ends fully round.
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    p.setPen(m_tint);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}
