#pragma once
// The editor's toolbar symbols: the desktop icon theme's icon where a fitting standard name
// exists, otherwise one drawn from its geometry at whatever size and scale is asked for, so it
// stays sharp on 2x screens.

#include "annotation/AnnotationTool.h"

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>

class QPainter;

namespace ToolIcons {

enum class Symbol { arrow, box, ellipse, text, blur, undo, remove };

Symbol symbol(AnnotationTool tool);
// The icon theme names tried, best first.
QStringList themeNames(Symbol symbol);
// The theme's icon, or the drawn one.
QIcon icon(Symbol symbol);
// The drawn icon alone.
QIcon drawn(Symbol symbol);
// Draws the 16 × 16 design scaled into `target` in `ink`.
void paint(QPainter &painter, const QRectF &target, Symbol symbol, const QColor &ink);

} // namespace ToolIcons
