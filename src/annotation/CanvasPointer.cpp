/*
 * Turns left-button presses, drags and releases on the canvas into model calls. The widget divides
 * event positions by its scale to get canvas points and hands them to its Coordinator, which
 * clamps them to the model's display size. The Coordinator then moves a hit shape, updates a
 * draft, places text or blurs. Its gesture state (drag start, moving id, pickup position) is set
 * in mouseDown, read in mouseDragged and cleared in mouseUp. The widget's m_pressed flag keeps
 * moves and releases from reaching the Coordinator unless it accepted the press.
 */
#include "annotation/CanvasPointer.h"

#include "annotation/AnnotationModel.h"

#include <QMouseEvent>
#include <algorithm>
#include <cmath>

void CanvasPointer::Coordinator::mouseDown(QPointF point)
{
    if (!m_model)
        return;
    AnnotationModel &model = *m_model;
    const QPointF p = clamped(point);
    dragStart = p;
    // Leftover state from an unfinished gesture is cleared first, so a press never continues an
    // old move.
    movingID.reset();
    moveOrigin.reset();
    // With the text tool a press only drops any draft; the label is placed on release.
    if (model.tool() == AnnotationTool::text) {
        model.setDraft(std::nullopt);
        return;
    }
    // Pending text edits are committed before the hit test can change the selection.
    model.commitTextEdits();
    if (const std::optional<Annotation> hit = model.hitTest(p)) {
        movingID = hit->id;
        // The shape's position at pickup is kept so each drag is offset from it, not from the last
        // drag step.
        moveOrigin = std::pair(hit->start, hit->end);
        model.setSelectedID(hit->id);
        model.setDraft(std::nullopt);
        return;
    }
    model.setSelectedID(std::nullopt);
    Annotation draft;
    draft.tool = model.tool();
    draft.color = model.color();
    draft.filled = model.filled();
    draft.start = p;
    draft.end = p;
    model.setDraft(draft);
}

void CanvasPointer::Coordinator::mouseDragged(QPointF point)
{
    if (!m_model || !dragStart || m_model->tool() == AnnotationTool::text)
        return;
    AnnotationModel &model = *m_model;
    const QPointF p = clamped(point);
    if (movingID && moveOrigin) {
        const auto &[start, end] = *moveOrigin;
        const QSizeF canvas = model.displaySize();
        QPointF delta = p - *dragStart;
        // The offset keeps the shape's bounding box inside the canvas: with ends at x 10 and 90 on
        // a 100-point canvas, delta.x is held between -10 and 10.
        delta.setX(std::max(std::min(delta.x(), canvas.width() - std::max(start.x(), end.x())), -std::min(start.x(), end.x())));
        delta.setY(std::max(std::min(delta.y(), canvas.height() - std::max(start.y(), end.y())), -std::min(start.y(), end.y())));
        model.move(*movingID, start + delta, end + delta);
        return;
    }
    Annotation draft;
    draft.tool = model.tool();
    draft.color = model.color();
    draft.filled = model.filled();
    draft.start = *dragStart;
    draft.end = p;
    model.setDraft(draft);
}

void CanvasPointer::Coordinator::mouseUp(QPointF point)
{
    // Read before the reset below, which would otherwise erase whether this gesture was a move.
    const bool wasMoving = movingID.has_value();
    dragStart.reset();
    movingID.reset();
    moveOrigin.reset();
    if (!m_model)
        return;
    AnnotationModel &model = *m_model;
    const QPointF p = clamped(point);
    if (model.tool() == AnnotationTool::text) {
        model.placeText(p);
        return;
    }
    if (wasMoving)
        return;
    const std::optional<Annotation> draft = model.draft();
    if (!draft)
        return;
    model.setDraft(std::nullopt);
    // The blur takes the release point and skips the click-distance check, so even a tiny
    // rectangle is passed on.
    if (model.tool() == AnnotationTool::blur) {
        // The model keeps itself alive for the blur; nothing here waits for it.
        model.applyBlur(QRectF(draft->start, p));
        return;
    }
    // A release closer to the start than clickPoints counts as a click and adds nothing.
    if (std::hypot(p.x() - draft->start.x(), p.y() - draft->start.y()) < AnnotationModel::clickPoints)
        return;
    Annotation made;
    made.tool = model.tool();
    made.color = model.color();
    made.filled = model.filled();
    made.start = draft->start;
    made.end = p;
    model.add(made);
}

QPointF CanvasPointer::Coordinator::clamped(QPointF point) const
{
    // m_model is not checked here; every caller returns early when it is null.
    const QSizeF canvas = m_model->displaySize();
    return {std::clamp(point.x(), 0.0, canvas.width()), std::clamp(point.y(), 0.0, canvas.height())};
}

CanvasPointer::CanvasPointer(AnnotationModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_coordinator(model)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    updateCursor();
}

void CanvasPointer::updateCursor()
{
    m_coordinator.setModel(m_model);
    const bool text = m_model && m_model->tool() == AnnotationTool::text;
    setCursor(text ? Qt::IBeamCursor : Qt::CrossCursor);
}

std::optional<QUuid> CanvasPointer::textLabelNear(QPointF point) const
{
    const QList<Annotation> &annotations = m_model->annotations();
    // Walks from the last annotation back, so the last one listed wins where reaches overlap.
    for (auto it = annotations.crbegin(); it != annotations.crend(); ++it) {
        if (it->tool != AnnotationTool::text)
            continue;
        const QRectF reach = m_model->bounds(*it).adjusted(-textFieldReachPoints, -textFieldReachPoints,
                                                             textFieldReachPoints, textFieldReachPoints);
        if (reach.contains(point))
            return it->id;
    }
    return std::nullopt;
}

void CanvasPointer::mousePressEvent(QMouseEvent *event)
{
    // Presses while the model is busy leave m_pressed false, so the drag and release that follow
    // are dropped too.
    if (event->button() != Qt::LeftButton || !m_model || m_model->busy()) {
        event->ignore();
        return;
    }
    const QPointF point = toDisplay(event->position());
    if (m_model->tool() == AnnotationTool::text) {
        // A text-tool press near an existing label only emits the signal and starts no gesture.
        if (const std::optional<QUuid> label = textLabelNear(point)) {
            emit textLabelPressed(*label, point);
            event->accept();
            return;
        }
    }
    m_pressed = true;
    m_coordinator.mouseDown(point);
    event->accept();
}

void CanvasPointer::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed || !m_model)
        return;
    m_coordinator.mouseDragged(toDisplay(event->position()));
    event->accept();
}

void CanvasPointer::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing another button leaves m_pressed set, so the left-button gesture continues.
    if (!m_pressed || event->button() != Qt::LeftButton || !m_model)
        return;
    m_pressed = false;
    m_coordinator.mouseUp(toDisplay(event->position()));
    event->accept();
}
