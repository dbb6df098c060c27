#pragma once
// An icon drawn by code at whatever size and scale it is shown, so it stays sharp on every
// screen and follows the palette (brand marks, tool symbols).

#include <QIcon>
#include <QPainter>
#include <functional>

namespace PaintedIcon {

// `paint` draws the icon into `rect` for that mode.
using Painter = std::function<void(QPainter &painter, const QRect &rect, QIcon::Mode mode)>;

QIcon make(Painter paint);

} // namespace PaintedIcon
