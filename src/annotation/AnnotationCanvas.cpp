/*
 * Draws the screenshot scaled to fill the widget, then paints every non-text annotation, the draft
 * and the selection frame over it in canvas points, while each text label is a real line-edit
 * child placed on top. The model's changed signal drives sync(), which creates, updates, restacks
 * and deletes one field per text annotation by id, moves keyboard focus to the label being edited
 * and schedules a repaint. setScale resizes the widget and the pointer surface and then syncs, so
 * the fields follow the new scale. The scaled pixmap of the image is cached by image cache key and
 * device pixel ratio.
 */
#include "annotation/AnnotationCanvas.h"

#include "annotation/AnnotationModel.h"
#include "annotation/AnnotationPainter.h"
#include "annotation/CanvasPointer.h"
#include "annotation/TextAnnotationField.h"

#include <QPainter>
#include <QSet>

AnnotationCanvas::AnnotationCanvas(AnnotationModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    // paintEvent covers the whole widget with the image, so Qt need not clear the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Must exist before setScale(1) below, which sets the pointer's geometry and scale.
    m_pointer = new CanvasPointer(model, this);
    connect(m_pointer, &CanvasPointer::textLabelPressed, this, &AnnotationCanvas::focusLabel);
    connect(model, &AnnotationModel::changed, this, &AnnotationCanvas::sync);
    // Sizes the widget to the model's display size at scale 1; AnnotationCanvasArea later sets the
    // fitting scale through setScale.
    setScale(1);
    sync();
}

void AnnotationCanvas::setScale(qreal scale)
{
    m_scale = scale;
    // Example: a display size of 1920×1080 at scale 0.5 gives 960×540; with no model the size is
    // empty and the widget stays 1×1.
    const QSizeF size = m_model ? m_model->displaySize() * scale : QSizeF();
    resize(std::max(1, qRound(size.width())), std::max(1, qRound(size.height())));
    // The pointer surface takes the widget's new rect, so it always covers the whole canvas.
    m_pointer->setGeometry(rect());
    m_pointer->setScale(scale);
    sync();
}

void AnnotationCanvas::sync()
{
    if (!m_model)
        return;
    const AnnotationModel &model = *m_model;
    // Fields take mouse presses only while the text tool is on; with any other tool, presses pass
    // through them to the pointer surface.
    const bool textTool = model.tool() == AnnotationTool::text;
    QSet<QUuid> present;
    for (const Annotation &annotation : model.annotations()) {
        if (annotation.tool != AnnotationTool::text)
            continue;
        // Ids of the current text annotations, so the loop below can drop fields whose label is
        // gone.
        present.insert(annotation.id);
        TextAnnotationField *field = m_fields.value(annotation.id);
        if (!field) {
            field = new TextAnnotationField(annotation.id, this);
            // The id is copied for the lambda because the annotation reference does not outlive
            // this loop.
            const QUuid id = annotation.id;
            connect(field, &QLineEdit::textEdited, this, [this, id](const QString &text) {
                // m_model is a QPointer, so each handler checks it: the model may be gone when a
                // field emits.
                if (m_model)
                    m_model->setText(id, text);
            });
            connect(field, &TextAnnotationField::focused, this, [this](const QUuid &focusedID) {
                if (m_model)
                    m_model->setEditingTextID(focusedID);
            });
            connect(field, &TextAnnotationField::committed, this, [this] {
                if (m_model)
                    m_model->commitTextEdits();
            });
            m_fields.insert(annotation.id, field);
            field->show();
        }
        // Every sync passes the current annotation and scale, so moves, edits and rescaling all
        // reach existing fields.
        field->display(annotation, m_scale);
        field->setAttribute(Qt::WA_TransparentForMouseEvents, !textTool);
        field->raise(); // in list order, later labels on top
    }
    for (auto it = m_fields.begin(); it != m_fields.end();) {
        if (present.contains(it.key())) {
            ++it;
            continue;
        }
        // deleteLater keeps the field alive until control returns to the event loop, in case sync
        // runs inside one of that field's own signal handlers; hide takes it off the screen at
        // once.
        it.value()->deleteLater();
        it.value()->hide();
        it = m_fields.erase(it);
    }

    // Keyboard focus follows the label being edited.
    if (const std::optional<QUuid> &editing = model.editingTextID()) {
        // Focus is only set when missing, so a sync does not refocus the edited field on every
        // change.
        if (TextAnnotationField *field = m_fields.value(*editing); field && !field->hasFocus())
            field->setFocus(Qt::OtherFocusReason);
    } else {
        for (TextAnnotationField *field : std::as_const(m_fields)) {
            if (field->hasFocus())
                field->clearFocus();
        }
    }
    // The cursor depends on the tool and state that may just have changed.
    m_pointer->updateCursor();
    update();
}

// The pointer reports a press on a label in canvas points; it is scaled to widget pixels and
// mapped into the field, e.g. (100, 40) at scale 0.5 is (50, 20) on the canvas, and the text
// cursor goes to the character under it.
void AnnotationCanvas::focusLabel(const QUuid &id, QPointF point)
{
    TextAnnotationField *field = m_fields.value(id);
    if (!field)
        return;
    field->setFocus(Qt::MouseFocusReason);
    const QPoint inField = field->mapFrom(this, (point * m_scale).toPoint());
    field->setCursorPosition(field->cursorPositionAt(inField));
}

const QPixmap &AnnotationCanvas::shownImage()
{
    // Scaled once per image to the canvas size at full scale; smaller scales draw it smaller.
    const QImage &image = m_model->image();
    const qreal ratio = devicePixelRatioF();
    // Rebuilt only when the image or the screen's pixel ratio changes, e.g. a 1440×900 display
    // size at ratio 2 gives a 2880×1800 pixmap; an image already that size is used without
    // scaling.
    if (m_shownKey != image.cacheKey() || m_shownRatio != ratio) {
        const QSize target = (m_model->displaySize() * ratio).toSize().expandedTo(QSize(1, 1));
        const QImage scaled = image.size() == target ? image
                                                     : image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        m_shown = QPixmap::fromImage(scaled);
        m_shown.setDevicePixelRatio(ratio);
        m_shownKey = image.cacheKey();
        m_shownRatio = ratio;
    }
    return m_shown;
}

void AnnotationCanvas::paintEvent(QPaintEvent *)
{
    if (!m_model)
        return;
    const AnnotationModel &model = *m_model;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The source rect is in pixmap pixels, and the target is the whole widget, so smaller scales
    // draw the image smaller.
    painter.drawPixmap(QRectF(rect()), shownImage(), QRectF(QPointF(0, 0), QSizeF(shownImage().size())));
    // After this, everything is painted in canvas points and clipped to the image, so marks
    // dragged past its edge are cut off.
    painter.scale(m_scale, m_scale);
    painter.setClipRect(QRectF(QPointF(0, 0), model.displaySize()));
    for (const Annotation &annotation : model.annotations()) {
        // Text labels are shown by their fields, not painted here.
        if (annotation.tool != AnnotationTool::text)
            AnnotationPainter::paint(painter, annotation, AnnotationPainter::Target::canvas);
    }
    if (const std::optional<Annotation> &draft = model.draft()) {
        // A blur being dragged shows only its frame.
        if (draft->tool == AnnotationTool::blur)
            AnnotationPainter::paintBlurFrame(painter, draft->spannedRect());
        else
            AnnotationPainter::paint(painter, *draft, AnnotationPainter::Target::canvas);
    }
    // The selection frame is painted last, over everything; a selected id with no annotation
    // paints nothing.
    if (const std::optional<QUuid> &selected = model.selectedID()) {
        if (const std::optional<Annotation> annotation = model.annotation(*selected))
            AnnotationPainter::paintSelection(painter, model.bounds(*annotation));
    }
}
