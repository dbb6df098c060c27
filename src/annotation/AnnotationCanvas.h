#pragma once
// The screenshot with its annotations, laid out at the model's canvas size and shown scaled:
// the image, the shapes (with the draft and the selection frame), the pointer surface, and one
// text field per text label on top. Keyboard focus follows the label being edited.

#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QUuid>
#include <QWidget>

class AnnotationModel;
class CanvasPointer;
class TextAnnotationField;

class AnnotationCanvas final : public QWidget {
    Q_OBJECT
public:
    AnnotationCanvas(AnnotationModel *model, QWidget *parent);

    // Widget pixels per canvas point; the widget takes the canvas size times `scale`.
    void setScale(qreal scale);
    qreal scale() const { return m_scale; }
    CanvasPointer *pointer() const { return m_pointer; }
    TextAnnotationField *field(const QUuid &id) const { return m_fields.value(id); }
    int fieldCount() const { return int(m_fields.size()); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void sync();
    void focusLabel(const QUuid &id, QPointF point);
    const QPixmap &shownImage();

    QPointer<AnnotationModel> m_model;
    CanvasPointer *m_pointer = nullptr;
    QHash<QUuid, TextAnnotationField *> m_fields;
    qreal m_scale = 1;
    QPixmap m_shown;
    qint64 m_shownKey = 0;
    qreal m_shownRatio = 0;
};
