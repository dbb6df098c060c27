/*
 * Draws the three tray marks from an 18-unit design square at any size. painted() wraps paint() in
 * a PaintedIcon whose ink is the palette's window-text colour, read at each paint. icon() keeps
 * one such icon per state, trayIcon() prefers a theme icon while idle, and render() rasterises a
 * state onto a transparent square.
 */
#include "dialogs/BrandIcon.h"

#include "dialogs/PaintedIcon.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace {
const QColor kRed(255, 59, 48);
const QColor kOrange(255, 149, 0);

// The design works in an 18 x 18 square with the origin at the bottom-left; this maps it into
// Qt's top-left space.
QPointF designPoint(qreal x, qreal y)
{
    // Only y is flipped: design (2, 5) becomes Qt (2, 13).
    return {x, 18.0 - y};
}

// A right-pointing play mark with its back corners at cx - left, halfHeight above and below cy,
// and its tip at cx + right. Idle's (2.2, 3.2, 3.4) around (9, 9) gives Qt points (6.8, 5.8),
// (6.8, 12.2) and (12.4, 9).
QPolygonF triangle(qreal cx, qreal cy, qreal left, qreal halfHeight, qreal right)
{
    return QPolygonF{designPoint(cx - left, cy + halfHeight), designPoint(cx - left, cy - halfHeight),
                     designPoint(cx + right, cy)};
}

QIcon painted(BrandIcon::State state)
{
    return PaintedIcon::make([state](QPainter &painter, const QRect &rect, QIcon::Mode) {
        BrandIcon::paint(painter, rect, state, QGuiApplication::palette().color(QPalette::WindowText));
    });
}

} // namespace

namespace BrandIcon {

QIcon icon(State state)
{
    static const QIcon idle = painted(State::idle);
    static const QIcon recording = painted(State::recording);
    static const QIcon paused = painted(State::paused);
    switch (state) {
    case State::idle: return idle;
    case State::recording: return recording;
    case State::paused: return paused;
    }
    // Reached only for a State value outside the three enumerators.
    return idle;
}

QIcon trayIcon(State state)
{
    // Asked each time: installing the icons (make run does) makes it appear.
    const QString name = QString::fromLatin1(symbolicIconName);
    if (state == State::idle && QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(name);
    return icon(state);
}

void paint(QPainter &painter, const QRectF &target, State state, const QColor &inkColor)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(target.topLeft());
    // From here on, drawing is in design units: for a 36-pixel target, one unit spans 2 pixels.
    painter.scale(target.width() / 18.0, target.height() / 18.0);
    const qreal cx = 9, cy = 9;

    switch (state) {
    case State::idle: {
        // An arc of radius 7 from 90 degrees clockwise to -139 degrees, round caps.
        painter.setPen(QPen(inkColor, 2, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        const QRectF circle(cx - 7, cy - 7, 14, 14);
        // QPainter angles are in sixteenths of a degree and a negative span runs clockwise, so the
        // 229-degree arc leaves a 131-degree gap.
        painter.drawArc(circle, 90 * 16, -(90 + 139) * 16);
        painter.setPen(Qt::NoPen);
        painter.setBrush(inkColor);
        painter.drawPolygon(triangle(cx, cy, 2.2, 3.2, 3.4));
        break;
    }
    case State::recording:
        painter.setPen(Qt::NoPen);
        painter.setBrush(kRed);
        painter.drawEllipse(QPointF(cx, cy), 8, 8);
        painter.setBrush(Qt::white);
        painter.drawPolygon(triangle(cx, cy, 2.4, 3.4, 3.6));
        break;
    case State::paused:
        painter.setPen(Qt::NoPen);
        painter.setBrush(kOrange);
        painter.drawEllipse(QPointF(cx, cy), 8, 8);
        painter.setBrush(Qt::white);
        // Lower-left corners at (cx - 3.2, cy - 3.4) and (cx + 1, cy - 3.4), 2.2 x 6.8 each.
        for (const qreal left : {cx - 3.2, cx + 1.0})
            painter.drawRect(QRectF(designPoint(left, cy + 3.4), QSizeF(2.2, 6.8)));
        break;
    }
    painter.restore();
}

QImage render(State state, int pixelSize, const QColor &inkColor)
{
    QImage image(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(painter, QRectF(0, 0, pixelSize, pixelSize), state, inkColor);
    return image;
}

} // namespace BrandIcon
