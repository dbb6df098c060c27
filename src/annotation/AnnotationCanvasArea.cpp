/*
 * Keeps the canvas as a child, recomputing its scale from this widget's size on every resize and
 * centring it, with fitFactor as a pure function of the two sizes.
 */
#include "annotation/AnnotationCanvasArea.h"

#include "annotation/AnnotationCanvas.h"
#include "annotation/AnnotationModel.h"

#include <algorithm>

AnnotationCanvasArea::AnnotationCanvasArea(AnnotationModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_canvas(new AnnotationCanvas(model, this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layoutCanvas();
}

qreal AnnotationCanvasArea::fitFactor(QSizeF area, QSizeF displaySize)
{
    const qreal width = displaySize.width() > 1 ? displaySize.width() : 1;
    const qreal height = displaySize.height() > 1 ? displaySize.height() : 1;
    // Example: area 960×500 and display 1920×1080 give min(0.5, 0.463, 1) = 0.463; a tiny area
    // still gives at least 0.05.
    return std::max(std::min({area.width() / width, area.height() / height, 1.0}), minimumScale);
}

void AnnotationCanvasArea::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutCanvas();
}

void AnnotationCanvasArea::layoutCanvas()
{
    m_canvas->setScale(fitFactor(size(), m_model->displaySize()));
    const QSize shown = m_canvas->size();
    // Offsets turn negative when the canvas at the minimum scale is larger than the area, so it
    // overhangs evenly on both sides.
    m_canvas->move((width() - shown.width()) / 2, (height() - shown.height()) / 2);
}
