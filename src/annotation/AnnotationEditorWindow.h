#pragma once
// The annotation editor's window: a toolbar (tools, colours, Fill, Undo, Delete, Cancel and
// the caller's confirm button) over the canvas area. Escape cancels, Return confirms,
// Ctrl+Z undoes, Delete and Backspace delete the selection; closing the window cancels. It
// asks to finish through finishRequested() and leaves the rest to its controller.

#include "annotation/AnnotationTool.h"

#include <QList>
#include <QMap>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <optional>

class AnnotationCanvasArea;
class AnnotationModel;
class ColorSwatchButton;
class QAbstractButton;
class QPushButton;
class QToolButton;

class AnnotationEditorWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumContentWidth = 960;
    static constexpr int minimumContentHeight = 320;
    // The toolbar and the line under it; the canvas area gets the rest of the window.
    static constexpr int toolbarHeight = 54;
    static constexpr int dividerHeight = 1;

    // Takes ownership of `model`.
    AnnotationEditorWindow(AnnotationModel *model, const QString &confirmLabel);

    AnnotationModel &model() const { return *m_model; }
    AnnotationCanvasArea *canvasArea() const { return m_canvasArea; }
    QToolButton *toolButton(AnnotationTool tool) const { return m_toolButtons.value(tool); }
    const QList<ColorSwatchButton *> &swatches() const { return m_swatches; }
    QPushButton *fillButton() const { return m_fill; }
    QPushButton *undoButton() const { return m_undo; }
    QPushButton *deleteButton() const { return m_delete; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *confirmButton() const { return m_confirm; }

    // Centres the window's frame on `area` (global points), and again once a window manager
    // has given it a frame.
    void centreOn(const QRect &area);

signals:
    void finishRequested(bool confirmed);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *makeToolbar(const QString &confirmLabel);
    void sync();
    void confirm();
    void cancel();
    void recentre();
    void followPlacement();

    AnnotationModel *m_model;
    AnnotationCanvasArea *m_canvasArea = nullptr;
    QMap<AnnotationTool, QToolButton *> m_toolButtons;
    QList<ColorSwatchButton *> m_swatches;
    QPushButton *m_fill = nullptr;
    QPushButton *m_undo = nullptr;
    QPushButton *m_delete = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_confirm = nullptr;
    std::optional<QRect> m_centreArea; // until the window has its frame
    QMargins m_placedMargins;           // the frame's margins when it was last centred
    bool m_finishing = false;
};
