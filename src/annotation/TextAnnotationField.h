#pragma once
// The editable field that shows one text label on the canvas: no frame or background, the
// label's colour and bold font with the same shadow as in the file, sized to its text, its
// text's top-left corner on the label's start point. Return ends the editing.

#include "annotation/Annotation.h"

#include <QLineEdit>
#include <QUuid>

class TextAnnotationField final : public QLineEdit {
    Q_OBJECT
public:
    TextAnnotationField(const QUuid &id, QWidget *parent);

    const QUuid &id() const { return m_id; }
    // Shows `annotation` at `scale` widget pixels per canvas point.
    void display(const Annotation &annotation, qreal scale);
    // Where the line edit starts its text inside the field: 2 pixels in, 1 down.
    static QPoint textOffset();

signals:
    void focused(const QUuid &id);
    void committed();

protected:
    void focusInEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void fitToText();

    QUuid m_id;
    qreal m_scale = 0;
    QColor m_color;
};
