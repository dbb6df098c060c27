#pragma once
// One screenshot being annotated and everything drawn on it: the editing operations (draw,
// select, move, delete, type, blur, undo) and the final image that replaces the file on
// confirm. Annotations live in canvas points ("display space"); blur and export work on the
// screenshot's pixels. Main thread only; blur and export of large images run on a worker
// thread and are awaited.

#include "annotation/Annotation.h"
#include "annotation/AnnotationTool.h"
#include "platform/Screens.h"

#include <QColor>
#include <QFuture>
#include <QImage>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>
#include <qcorotask.h>

class AnnotationModel final : public QObject {
    Q_OBJECT
public:
    // The state before one blur, so that undo can bring it back.
    struct BlurSnapshot {
        QImage image;
        QImage bitmap;
        QList<Annotation> annotations;
        std::optional<QUuid> selectedID;
    };

    static constexpr int maximumBlurSnapshots = 30;
    static constexpr int blurRadiusPixels = 6; // applied twice
    static constexpr qreal minimumBlurPoints = 4;
    static constexpr qreal clickPoints = 4;      // shorter drags make nothing
    static constexpr qreal hitTolerancePoints = 8;
    // Blur and export of images above this many pixels run on a worker thread.
    static constexpr qint64 workerThresholdPixels = 1'000'000;

    // Red, orange, yellow, green, blue, black, white; the first is the default colour.
    static const QList<QColor> &palette();

    // `screen` is the one the editor will appear on; without one the canvas assumes a 2x
    // screen with room for 1224 × 660 points.
    AnnotationModel(const QImage &image, const std::optional<ScreenInfo> &screen, QObject *parent = nullptr);
    ~AnnotationModel() override;

    // The canvas size for a screenshot of `pixelSize`: its size in points on the screen, shrunk
    // (never enlarged) to fit 85 % of the visible width and 80 % of the visible height less 60.
    static QSizeF fittedDisplaySize(QSize pixelSize, const std::optional<ScreenInfo> &screen);

    // ---- Published state (changed() follows every change) ----
    AnnotationTool tool() const { return m_tool; }
    void setTool(AnnotationTool tool);
    const QColor &color() const { return m_color; }
    void setColor(const QColor &color);
    bool filled() const { return m_filled; }
    void setFilled(bool filled);
    const QList<Annotation> &annotations() const { return m_annotations; }
    const std::optional<Annotation> &draft() const { return m_draft; }
    void setDraft(const std::optional<Annotation> &draft);
    const std::optional<QUuid> &editingTextID() const { return m_editingTextID; }
    // Called when a text field takes the keyboard.
    void setEditingTextID(const std::optional<QUuid> &id);
    const std::optional<QUuid> &selectedID() const { return m_selectedID; }
    void setSelectedID(const std::optional<QUuid> &id);
    QSizeF displaySize() const { return m_displaySize; }
    // What the canvas shows under the annotations.
    const QImage &image() const { return m_image; }
    QSize pixelSize() const { return m_pixelSize; }
    bool didBakeBlur() const { return m_didBakeBlur; }
    const QList<BlurSnapshot> &blurUndo() const { return m_blurUndo; }
    // The pixel-exact bitmap (premultiplied ARGB32) the export starts from; null when the
    // screenshot is 1 pixel or less either way.
    const QImage &working() const { return m_working; }
    // True while a blur or an export runs on the worker thread; edits wait for it.
    bool busy() const { return m_busy; }

    // Pixels per canvas point in the exported file.
    qreal exportScale() const;
    bool canUndo() const { return !m_annotations.isEmpty() || !m_blurUndo.isEmpty(); }
    std::optional<Annotation> annotation(const QUuid &id) const;

    // ---- Editing ----
    // Commits text edits, then adds an empty text label at `point`, edited and selected.
    void placeText(QPointF point);
    // Ends text editing and removes every label whose text is blank.
    void commitTextEdits();
    // Typing into a label's field.
    void setText(const QUuid &id, const QString &text);
    // Appends a finished drag's annotation and selects it.
    void add(const Annotation &annotation);
    void deleteSelected();
    void undo();
    // The topmost annotation at `point`, if any.
    std::optional<Annotation> hitTest(QPointF point) const;
    // Replaces the start and end of the annotation with that id; unknown ids are ignored.
    void move(const QUuid &id, QPointF start, QPointF end);
    QRectF bounds(const Annotation &annotation) const;
    // Bakes every annotation into the pixels and blurs `displayRect` of them. Rectangles of 4
    // points or less either way do nothing.
    QCoro::Task<> applyBlur(QRectF displayRect);
    // Writes the annotated image as PNG over `path`; with nothing drawn and no blur the file is
    // left as it was, byte for byte. Failures are logged and otherwise ignored.
    QCoro::Task<> flatten(QString path);
    // Blocks until worker work in progress is over (for quitting while an export runs).
    void waitForWorker();

    // ---- The pixel work, usable on any thread ----
    // The exported image: `base` with every annotation drawn at pixels per point =
    // pixel width ÷ display width. Null when a pixel dimension is 1 or less.
    static QImage render(const QImage &base, const QList<Annotation> &annotations, QSizeF displaySize);
    // Blurs `displayRect` (in points, scaled to pixels and made integral outwards) of `bitmap`
    // in place. False when the pixel rectangle is under 2 pixels either way.
    static bool blurDisplayRect(QImage &bitmap, QRectF displayRect, qreal displayWidth);
    // The pixel rectangle `displayRect` covers.
    static QRect pixelRect(QRectF displayRect, QSize bitmapSize, qreal displayWidth);

signals:
    void changed();

private:
    template <typename T>
    void assign(T &field, const T &value);
    bool removeBlankTexts();
    bool runsOnWorker() const;
    // Runs `job` on a worker thread while the model reads busy when the picture is large, else
    // here. Answers false when the model went away meanwhile.
    QCoro::Task<bool> runHeavy(std::function<void()> job);

    AnnotationTool m_tool = AnnotationTool::arrow;
    QColor m_color;
    bool m_filled = false;
    QList<Annotation> m_annotations;
    std::optional<Annotation> m_draft;
    std::optional<QUuid> m_editingTextID;
    std::optional<QUuid> m_selectedID;
    QSizeF m_displaySize;
    QImage m_image;
    QSize m_pixelSize;
    bool m_didBakeBlur = false;
    QList<BlurSnapshot> m_blurUndo;
    QImage m_working;
    bool m_busy = false;
    QFuture<void> m_worker;
};
