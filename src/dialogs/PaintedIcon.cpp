/*
 * Adapts a drawing callback into a QIcon. The engine hands every paint request straight to the
 * callback, and builds each pixmap by drawing into a transparent pixmap of the requested device
 * size.
 */
#include "dialogs/PaintedIcon.h"

#include <QIconEngine>
#include <QPixmap>

namespace {

class PaintedIconEngine final : public QIconEngine {
public:
    explicit PaintedIconEngine(PaintedIcon::Painter paint) : m_paint(std::move(paint)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override { m_paint(*painter, rect, mode); }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // `size` is in device pixels already; the pixmap carries the scale so it is drawn sharp.
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        pixmap.setDevicePixelRatio(scale);
        QPainter painter(&pixmap);
        // The painter works in logical pixels: a 64-pixel request at scale 2 draws into a 32 x 32
        // rectangle, which the device pixel ratio then doubles.
        paint(&painter, QRect(QPoint(0, 0), (QSizeF(size) / scale).toSize()), mode, state);
        return pixmap;
    }

    QIconEngine *clone() const override { return new PaintedIconEngine(m_paint); }

private:
    PaintedIcon::Painter m_paint;
};

} // namespace

namespace PaintedIcon {

QIcon make(Painter paint)
{
    return QIcon(new PaintedIconEngine(std::move(paint)));
}

} // namespace PaintedIcon
