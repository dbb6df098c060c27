#pragma once
// One mark drawn on a screenshot. Coordinates are canvas points (origin top-left, y down).

#include "annotation/AnnotationTool.h"

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QUuid>

struct Annotation {
    QUuid id = QUuid::createUuid();
    AnnotationTool tool = AnnotationTool::arrow;
    QPointF start; // where the drag began; a text label's top-left corner
    QPointF end;   // where the drag ended; equal to start for text
    QColor color;  // stroke, fill and text colour
    QString text;  // text labels only
    bool filled = false; // boxes and ovals only

    // The rectangle spanned by start and end.
    QRectF spannedRect() const { return QRectF(start, end).normalized(); }

    bool operator==(const Annotation &) const = default;
};
