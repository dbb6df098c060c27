#pragma once
// How annotations look, on the editor's canvas and in the exported file: stroke, arrowheads,
// the text font and its shadow, the blur frame and the selection frame. Sizes are canvas
// points; for the file the painter is scaled to pixels first. Usable from worker threads.

#include "annotation/Annotation.h"

#include <QFont>
#include <QLineF>
#include <QPolygonF>
#include <QRectF>
#include <QSizeF>

class QPainter;

namespace AnnotationPainter {

constexpr qreal strokeWidth = 3;
constexpr qreal boxCornerRadius = 2;
constexpr int textPixelSize = 18;
constexpr qreal arrowHalfAngle = 0.4487989505128276; // π / 7
constexpr qreal selectionOutset = 6;

// Where a drawing goes: the arrowhead is longer in the file (at least 10 points instead of 8),
// and only the file gets the text, which the canvas shows in editable fields.
enum class Target { canvas, file };

// The bold system font of text labels, 18 points.
QFont textFont();
// The size of a label's text; an empty text measures as one space.
QSizeF textSize(const QString &text);

struct ArrowShape {
    QLineF shaft;   // stroked with round caps
    QPolygonF head; // filled triangle whose tip is the arrow's end
};
// The head's length for an arrow `length` points long.
qreal arrowHeadLength(qreal length, Target target);
ArrowShape arrowShape(QPointF start, QPointF end, Target target);

// One annotation. Blur annotations draw nothing (they only exist as a draft).
void paint(QPainter &painter, const Annotation &annotation, Target target);
// The dragged area of the blur tool: white dashes, then black ones between them.
void paintBlurFrame(QPainter &painter, const QRectF &rect);
// The frame around the selected annotation, 6 points outside `bounds`.
void paintSelection(QPainter &painter, const QRectF &bounds);

} // namespace AnnotationPainter
