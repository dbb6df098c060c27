/*
 * Holds one screenshot, the annotations drawn on it in canvas points, and a premultiplied working
 * bitmap from which blur and export start. Edits come through the setters and editing methods,
 * which emit changed() on each effective change; all but tool, colour and fill return early while
 * a worker job runs (m_busy). applyBlur renders the current annotations into a copy of the bitmap,
 * blurs a region and makes that the new image, clearing the list and pushing the prior state on a
 * bounded undo stack. flatten waits for any running job, then renders and writes a PNG. runHeavy
 * runs each job inline or on a QtConcurrent worker depending on image size.
 */
#include "annotation/AnnotationModel.h"

#include "annotation/AnnotationPainter.h"
#include "annotation/BoxBlur.h"
#include "support/FileLog.h"

#include <QImageWriter>
#include <QPainter>
#include <QPointer>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <memory>
#include <qcorofuture.h>
#include <qcorosignal.h>

namespace {

// Shares of the screen's visible area the canvas may fill; the height also loses a fixed reserve.
constexpr qreal screenWidthShare = 0.85;
constexpr qreal screenHeightShare = 0.8;
constexpr qreal screenHeightReserve = 60;
const QSizeF noScreenMaximum(1224, 660);
constexpr qreal noScreenScale = 2;

// Half-open, as a point on the far edge lies outside the shape's area.
bool contains(const QRectF &rect, QPointF point)
{
    return point.x() >= rect.left() && point.x() < rect.right() && point.y() >= rect.top() && point.y() < rect.bottom();
}

// Projects the point onto the segment and clamps the parameter to [0, 1], so points past either
// end measure to that end. Example: start (0,0), end (10,0), point (15,3): t = 150/100 clamps to
// 1, closest is (10,0), distance hypot(5,3) ≈ 5.83.
qreal distanceToSegment(QPointF point, QPointF start, QPointF end)
{
    const QPointF segment = end - start;
    const qreal lengthSquared = QPointF::dotProduct(segment, segment);
    // A zero-length segment would divide by zero, so the distance to start is used.
    if (lengthSquared <= 0)
        return std::hypot(point.x() - start.x(), point.y() - start.y());
    const qreal t = std::clamp(QPointF::dotProduct(point - start, segment) / lengthSquared, 0.0, 1.0);
    const QPointF closest = start + t * segment;
    return std::hypot(point.x() - closest.x(), point.y() - closest.y());
}

bool isBlankText(const Annotation &annotation)
{
    // Whitespace-only text counts as blank, so a label holding only spaces is removed on commit.
    return annotation.tool == AnnotationTool::text && annotation.text.trimmed().isEmpty();
}

QRectF outset(const QRectF &rect, qreal by)
{
    return rect.adjusted(-by, -by, by, by);
}

void writePng(const QImage &image, const QString &path)
{
    // QSaveFile replaces the file at path only on commit; on any failure the old file stays as it
    // was and the error goes only to the log.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        FileLog::write(QStringLiteral("annotation: cannot write %1: %2").arg(path, file.errorString()));
        return;
    }
    QImageWriter writer(&file, "png");
    if (!writer.write(image)) {
        file.cancelWriting();
        FileLog::write(QStringLiteral("annotation: cannot write %1: %2").arg(path, writer.errorString()));
        return;
    }
    if (!file.commit())
        FileLog::write(QStringLiteral("annotation: cannot write %1: %2").arg(path, file.errorString()));
}

} // namespace

const QList<QColor> &AnnotationModel::palette()
{
    static const QList<QColor> colors{QColor(255, 59, 48), QColor(255, 149, 0), QColor(255, 204, 0), QColor(52, 199, 89),
                                      QColor(0, 122, 255), QColor(0, 0, 0),    QColor(255, 255, 255)};
    return colors;
}

AnnotationModel::AnnotationModel(const QImage &image, const std::optional<ScreenInfo> &screen, QObject *parent)
    : QObject(parent)
    , m_color(palette().first())
    , m_image(image)
    , m_pixelSize(image.size())
{
    m_displaySize = fittedDisplaySize(m_pixelSize, screen);
    // m_working stays null for images 1 pixel or less either way, which makes applyBlur do
    // nothing; m_image keeps the original format and device pixel ratio.
    if (m_pixelSize.width() > 1 && m_pixelSize.height() > 1)
        m_working = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

AnnotationModel::~AnnotationModel() = default;

QSizeF AnnotationModel::fittedDisplaySize(QSize pixelSize, const std::optional<ScreenInfo> &screen)
{
    // Example: scale 2 and a visible area of 1440 × 900 give a maximum of 1224 × 660; a 2880 ×
    // 1800 shot is 1440 × 900 points, fit = min(0.85, 0.733, 1) ≈ 0.733, so the canvas is about
    // 1056 × 660.
    qreal scale = noScreenScale;
    QSizeF maximum = noScreenMaximum;
    if (screen) {
        // A non-positive scale falls back to 1 so the division below stays finite.
        scale = screen->scale > 0 ? screen->scale : 1;
        maximum = QSizeF(screenWidthShare * screen->visibleArea.width(),
                         screenHeightShare * screen->visibleArea.height() - screenHeightReserve);
    }
    // A visible area too small for the reserve still gets a canvas rather than a negative one.
    maximum = maximum.expandedTo(QSizeF(1, 1));
    // std::max keeps a zero-pixel dimension from giving a zero divisor in the fit.
    const QSizeF points(std::max(pixelSize.width(), 1) / scale, std::max(pixelSize.height(), 1) / scale);
    const qreal fit = std::min({maximum.width() / points.width(), maximum.height() / points.height(), 1.0});
    return points * fit;
}

template <typename T>
void AnnotationModel::assign(T &field, const T &value)
{
    // Setting the current value again emits nothing.
    if (field == value)
        return;
    field = value;
    emit changed();
}

void AnnotationModel::setTool(AnnotationTool tool)
{
    assign(m_tool, tool);
}

void AnnotationModel::setColor(const QColor &color)
{
    assign(m_color, color);
}

void AnnotationModel::setFilled(bool filled)
{
    assign(m_filled, filled);
}

void AnnotationModel::setDraft(const std::optional<Annotation> &draft)
{
    // While a worker job runs, draft, editing and selection changes are dropped, not queued.
    if (!m_busy)
        assign(m_draft, draft);
}

void AnnotationModel::setEditingTextID(const std::optional<QUuid> &id)
{
    if (!m_busy)
        assign(m_editingTextID, id);
}

void AnnotationModel::setSelectedID(const std::optional<QUuid> &id)
{
    if (!m_busy)
        assign(m_selectedID, id);
}

qreal AnnotationModel::exportScale() const
{
    // Example: 2880 pixels shown at 1056 points give about 2.73 pixels per point; the max guards a
    // zero display width.
    return m_pixelSize.width() / std::max(m_displaySize.width(), 1.0);
}

std::optional<Annotation> AnnotationModel::annotation(const QUuid &id) const
{
    for (const Annotation &annotation : m_annotations) {
        if (annotation.id == id)
            return annotation;
    }
    return std::nullopt;
}

bool AnnotationModel::removeBlankTexts()
{
    // True when at least one label went, so callers emit changed() only when something changed.
    return m_annotations.removeIf(isBlankText) > 0;
}

void AnnotationModel::commitTextEdits()
{
    if (m_busy)
        return;
    // Read before the reset: leaving edit mode is itself a change even when no label is removed.
    const bool wasEditing = m_editingTextID.has_value();
    m_editingTextID.reset();
    if (removeBlankTexts() || wasEditing)
        emit changed();
}

void AnnotationModel::placeText(QPointF point)
{
    if (m_busy)
        return;
    // Committing first may drop a blank label left from an earlier placement before the new one is
    // appended.
    commitTextEdits();
    Annotation label;
    label.tool = AnnotationTool::text;
    label.start = point;
    label.end = point;
    label.color = m_color;
    // The label starts empty, so the next commitTextEdits removes it unless text has been set by
    // then.
    m_annotations.append(label);
    m_editingTextID = label.id;
    m_selectedID = label.id;
    emit changed();
}

void AnnotationModel::setText(const QUuid &id, const QString &text)
{
    if (m_busy)
        return;
    for (Annotation &annotation : m_annotations) {
        // Only the first matching text label changes; other tools and unchanged text emit nothing.
        if (annotation.id == id && annotation.tool == AnnotationTool::text && annotation.text != text) {
            annotation.text = text;
            emit changed();
            return;
        }
    }
}

void AnnotationModel::add(const Annotation &annotation)
{
    if (m_busy)
        return;
    // The id is appended as given, without a check for duplicates.
    m_annotations.append(annotation);
    m_selectedID = annotation.id;
    emit changed();
}

void AnnotationModel::deleteSelected()
{
    if (m_busy)
        return;
    // Committing may itself remove the selected label if it was blank; the selection is still
    // cleared and changed() emitted.
    commitTextEdits();
    if (!m_selectedID)
        return;
    const QUuid id = *m_selectedID;
    m_annotations.removeIf([&id](const Annotation &annotation) { return annotation.id == id; });
    m_selectedID.reset();
    emit changed();
}

void AnnotationModel::undo()
{
    if (m_busy)
        return;
    m_editingTextID.reset();
    // Annotations are undone one at a time, newest first; only when none remain is the latest blur
    // rolled back, restoring the image, bitmap, annotations and selection saved before it.
    if (!m_annotations.isEmpty()) {
        const Annotation last = m_annotations.takeLast();
        if (m_selectedID == last.id)
            m_selectedID.reset();
    } else if (!m_blurUndo.isEmpty()) {
        const BlurSnapshot snapshot = m_blurUndo.takeLast();
        m_image = snapshot.image;
        m_working = snapshot.bitmap;
        m_annotations = snapshot.annotations;
        m_selectedID = snapshot.selectedID;
        // Stays true while older blurs remain, so flatten still writes the file.
        m_didBakeBlur = !m_blurUndo.isEmpty();
    }
    // Emitted even when there was nothing to undo.
    emit changed();
}

std::optional<Annotation> AnnotationModel::hitTest(QPointF point) const
{
    // Walks from the end so the annotation drawn last, the topmost, wins.
    for (auto it = m_annotations.crbegin(); it != m_annotations.crend(); ++it) {
        const Annotation &annotation = *it;
        const QRectF rect = annotation.spannedRect();
        bool hit = false;
        switch (annotation.tool) {
        case AnnotationTool::arrow:
            hit = distanceToSegment(point, annotation.start, annotation.end) <= hitTolerancePoints;
            break;
        case AnnotationTool::box:
        case AnnotationTool::ellipse: {
            // Both shapes test their bounding rectangle: outlines hit within 8 points of its edge,
            // filled shapes anywhere inside. Under 16 points either way the inner rectangle
            // vanishes and the whole outset rect hits. Ellipses are tested as rectangles, so their
            // corners hit too.
            const QRectF outer = outset(rect, hitTolerancePoints);
            const QRectF inner = outset(rect, -hitTolerancePoints);
            const bool innerExists = inner.width() > 0 && inner.height() > 0;
            hit = contains(outer, point) && (annotation.filled || !innerExists || !contains(inner, point));
            break;
        }
        case AnnotationTool::text:
            hit = contains(outset(bounds(annotation), hitTolerancePoints), point);
            break;
        case AnnotationTool::blur:
            // Blur annotations are never hit.
            break;
        }
        if (hit)
            return annotation;
    }
    return std::nullopt;
}

void AnnotationModel::move(const QUuid &id, QPointF start, QPointF end)
{
    if (m_busy)
        return;
    for (Annotation &annotation : m_annotations) {
        if (annotation.id == id) {
            // Emits only when a point actually changed.
            if (annotation.start != start || annotation.end != end) {
                annotation.start = start;
                annotation.end = end;
                emit changed();
            }
            return;
        }
    }
}

QRectF AnnotationModel::bounds(const Annotation &annotation) const
{
    // Text is measured from its start with the label font, so an empty label measures one space
    // wide.
    if (annotation.tool == AnnotationTool::text)
        return QRectF(annotation.start, AnnotationPainter::textSize(annotation.text));
    return annotation.spannedRect();
}

bool AnnotationModel::runsOnWorker() const
{
    // qint64 keeps width × height from overflowing int. Example: 1500 × 800 = 1,200,000 goes to
    // the worker; 1000 × 1000 is not above the threshold and runs here.
    return qint64(m_pixelSize.width()) * m_pixelSize.height() > workerThresholdPixels;
}

QCoro::Task<> AnnotationModel::applyBlur(QRectF displayRect)
{
    const QRectF rect = displayRect.normalized();
    // The negated test also rejects NaN sizes.
    if (!(rect.width() > minimumBlurPoints && rect.height() > minimumBlurPoints) || m_busy)
        co_return;
    commitTextEdits();
    // Checked after committing, so blank labels are removed even when no bitmap exists.
    if (m_working.isNull())
        co_return;

    // The job captures copies, so it reads a fixed state on whichever thread it runs; its result
    // lives in a shared_ptr both paths can read.
    const QImage base = m_working;
    const QList<Annotation> baked = m_annotations;
    const QSizeF displaySize = m_displaySize;
    auto result = std::make_shared<QImage>();
    const std::function<void()> job = [base, baked, displaySize, rect, result] {
        QImage rendered = render(base, baked, displaySize);
        if (!rendered.isNull() && blurDisplayRect(rendered, rect, displaySize.width()))
            *result = std::move(rendered);
    };
    // Nothing changes when the model was destroyed during the job or when rendering or blurring
    // failed, such as for a pixel rect under 2 pixels.
    if (!co_await runHeavy(job) || result->isNull())
        co_return;

    // The snapshot is the state before the blur, including the annotations now baked in; beyond 30
    // the oldest is dropped and can no longer be undone.
    m_blurUndo.append(BlurSnapshot{m_image, m_working, m_annotations, m_selectedID});
    while (m_blurUndo.size() > maximumBlurSnapshots)
        m_blurUndo.removeFirst();
    m_working = *result;
    QImage shown = *result;
    // render set the ratio to 1 for pixel work; the canvas image takes the original's back.
    shown.setDevicePixelRatio(m_image.devicePixelRatio());
    m_image = shown;
    // The annotations are now part of the pixels, so list, selection, edit and draft start afresh.
    m_annotations.clear();
    m_selectedID.reset();
    m_editingTextID.reset();
    m_draft.reset();
    m_didBakeBlur = true;
    emit changed();
}

QCoro::Task<> AnnotationModel::flatten(QString path)
{
    QPointer<AnnotationModel> self(this);
    // Waits for each changed() until no job runs; the QPointer ends the wait if the model was
    // destroyed meanwhile.
    while (m_busy) {
        co_await qCoro(this, &AnnotationModel::changed);
        if (!self)
            co_return;
    }
    commitTextEdits();
    if (!m_didBakeBlur && m_annotations.isEmpty())
        co_return;

    const QImage base = m_working;
    const QList<Annotation> annotations = m_annotations;
    const QSizeF displaySize = m_displaySize;
    // Only copies and the path are captured, so the write may run on the worker; failures reach
    // only the log.
    const std::function<void()> job = [base, annotations, displaySize, path] {
        const QImage rendered = render(base, annotations, displaySize);
        if (rendered.isNull()) {
            FileLog::write(QStringLiteral("annotation: nothing to write for %1").arg(path));
            return;
        }
        writePng(rendered, path);
    };
    co_await runHeavy(job);
}

QCoro::Task<bool> AnnotationModel::runHeavy(std::function<void()> job)
{
    // Small images run the job inline and synchronously, without setting busy.
    if (!runsOnWorker()) {
        job();
        co_return true;
    }
    QPointer<AnnotationModel> self(this);
    m_busy = true;
    // Emitted so the canvas and any waiting flatten see the busy state.
    emit changed();
    // Kept so waitForWorker can block on it.
    m_worker = QtConcurrent::run(job);
    co_await QFuture<void>(m_worker);
    // The model is gone: return without touching any member.
    if (!self)
        co_return false;
    m_busy = false;
    emit changed();
    co_return true;
}

void AnnotationModel::waitForWorker()
{
    m_worker.waitForFinished();
}

QImage AnnotationModel::render(const QImage &base, const QList<Annotation> &annotations, QSizeF displaySize)
{
    if (base.isNull() || base.width() <= 1 || base.height() <= 1)
        return {};
    // A deep copy: the base is shared with the model and its undo snapshots.
    QImage result = base.format() == QImage::Format_ARGB32_Premultiplied
                        ? base.copy()
                        : base.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Ratio 1 makes the painter work in raw pixels; the scale below maps points onto them.
    result.setDevicePixelRatio(1);
    if (result.isNull())
        return {};
    if (!annotations.isEmpty()) {
        const qreal scale = result.width() / std::max(displaySize.width(), 1.0);
        QPainter painter(&result);
        painter.scale(scale, scale);
        for (const Annotation &annotation : annotations)
            AnnotationPainter::paint(painter, annotation, AnnotationPainter::Target::file);
    }
    return result;
}

QRect AnnotationModel::pixelRect(QRectF displayRect, QSize bitmapSize, qreal displayWidth)
{
    // Example: a 2500-pixel bitmap at 1000 points gives 2.5; rect (10,10,20,5) becomes
    // (25,25,50,12.5) and aligns outwards to (25,25,50,13), then is clipped to the bitmap.
    const qreal scale = bitmapSize.width() / std::max(displayWidth, 1.0);
    const QRectF rect = displayRect.normalized();
    const QRectF scaled(rect.x() * scale, rect.y() * scale, rect.width() * scale, rect.height() * scale);
    return scaled.toAlignedRect().intersected(QRect(QPoint(0, 0), bitmapSize));
}

bool AnnotationModel::blurDisplayRect(QImage &bitmap, QRectF displayRect, qreal displayWidth)
{
    const QRect rect = pixelRect(displayRect, bitmap.size(), displayWidth);
    // Two box passes of radius 6 run in place; their edges clamp to the rect, so pixels outside it
    // are neither read nor changed.
    if (rect.width() < 2 || rect.height() < 2)
        return false;
    return BoxBlur::blurRect(bitmap, rect, blurRadiusPixels, 2);
}
