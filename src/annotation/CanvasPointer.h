#pragma once
// The pointer surface over the annotation canvas: it turns presses, drags and releases into
// drawing, selecting and moving, in canvas points whatever scale the canvas is shown at. It
// never takes the keyboard. The cursor is an I-beam with the text tool and a crosshair
// otherwise.

#include <QPointF>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <optional>
#include <utility>

class AnnotationModel;

class CanvasPointer final : public QWidget {
    Q_OBJECT
public:
    // The gesture rules, in canvas points: a press on a shape picks it up and moves it, a press
    // elsewhere starts a new shape; releasing after less than 4 points makes nothing; moves
    // stop at the canvas edges; the text tool places a label on release; the blur tool blurs
    // the dragged rectangle.
    class Coordinator {
    public:
        explicit Coordinator(AnnotationModel *model = nullptr) : m_model(model) {}
        void setModel(AnnotationModel *model) { m_model = model; }

        void mouseDown(QPointF point);
        void mouseDragged(QPointF point);
        void mouseUp(QPointF point);

        std::optional<QPointF> dragStart;
        std::optional<QUuid> movingID;
        std::optional<std::pair<QPointF, QPointF>> moveOrigin; // start and end when picked up

    private:
        QPointF clamped(QPointF point) const;
        QPointer<AnnotationModel> m_model;
    };

    // With the text tool, presses this close to a label's text go to its field.
    static constexpr qreal textFieldReachPoints = 6;

    CanvasPointer(AnnotationModel *model, QWidget *parent);

    Coordinator &coordinator() { return m_coordinator; }
    // Widget pixels per canvas point.
    void setScale(qreal scale) { m_scale = scale; }
    qreal scale() const { return m_scale; }
    QPointF toDisplay(QPointF widgetPoint) const { return widgetPoint / m_scale; }
    // Follows the model's tool.
    void updateCursor();

signals:
    // A press with the text tool near an existing label, at `point` in canvas points.
    void textLabelPressed(const QUuid &id, QPointF point);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::optional<QUuid> textLabelNear(QPointF point) const;

    QPointer<AnnotationModel> m_model;
    Coordinator m_coordinator;
    qreal m_scale = 1;
    bool m_pressed = false;
};
