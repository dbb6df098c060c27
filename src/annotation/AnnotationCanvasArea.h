#pragma once
// The editor's area under the toolbar: it shows the canvas centred, at full size when there is
// room and shrunk proportionally when there is not, never enlarged.

#include <QSizeF>
#include <QWidget>

class AnnotationCanvas;
class AnnotationModel;

class AnnotationCanvasArea final : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal minimumScale = 0.05;

    AnnotationCanvasArea(AnnotationModel *model, QWidget *parent);

    AnnotationCanvas *canvas() const { return m_canvas; }
    // min(area ÷ canvas in each direction, 1), at least 0.05; canvas sides of 1 or less count as 1.
    static qreal fitFactor(QSizeF area, QSizeF displaySize);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutCanvas();

    AnnotationModel *m_model;
    AnnotationCanvas *m_canvas;
};
