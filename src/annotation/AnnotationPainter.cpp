/*
 * Draws annotations with QPainter in canvas points, relying on the caller's world transform to
 * reach device pixels. paint picks by tool: arrows become a stroked shaft plus a filled head from
 * arrowShape, boxes and ellipses a 3-point round-capped outline with optional fill, and text is
 * drawn only for the file, over a soft shadow rendered into a device-pixel mask and blurred with
 * BoxBlur. The blur and selection frames use thin dashed pens. paint and the two frame functions
 * save and restore the painter's state.
 */
#include "annotation/AnnotationPainter.h"

#include "annotation/BoxBlur.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <algorithm>
#include <cmath>

namespace {

constexpr qreal shadowOpacity = 0.6;
constexpr qreal shadowBlurPoints = 2;
constexpr qreal shadowOffsetPoints = 1;

QPen strokePen(const QColor &color)
{
    QPen pen(color, AnnotationPainter::strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    return pen;
}

QPen dashedPen(const QColor &color, qreal offset)
{
    // A 1-wide pen with 4-on, 3-off dashes; the offset moves the pattern along, which
    // paintBlurFrame uses to put its black dashes into the white gaps.
    QPen pen(color, 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setDashPattern({4, 3});
    pen.setDashOffset(offset);
    return pen;
}

// The painter's scale from points to device pixels.
qreal deviceScale(const QPainter &painter)
{
    const QTransform &t = painter.worldTransform();
    // A uniform scale s has determinant s², so this gives s; e.g. the file painter scaled by 2.73
    // gives 2.73.
    return std::sqrt(std::abs(t.determinant()));
}

// A shadow blurred by `blurPoints` is close to a Gaussian of that half-width: two box passes of
// radius ρ have a variance of 2ρ(ρ + 1)/3, matched to (blurPoints / 2)² in device pixels.
int shadowBoxRadius(qreal scale)
{
    const qreal sigma = shadowBlurPoints / 2 * scale;
    // Solves 2ρ(ρ + 1)/3 = σ² for ρ. Example: scale 1 gives σ = 1 and ρ ≈ 0.82, raised to 1; scale
    // 2.73 gives σ = 2.73 and ρ ≈ 2.88, rounded to 3.
    return std::max(1, int(std::lround(std::sqrt(1.5 * sigma * sigma + 0.25) - 0.5)));
}

void paintText(QPainter &painter, const Annotation &annotation)
{
    // Empty text draws nothing, not even a shadow.
    if (annotation.text.isEmpty())
        return;
    const QFont font = AnnotationPainter::textFont();
    const QFontMetricsF metrics(font);
    // drawText takes a baseline, so the ascent keeps start as the top-left corner, matching
    // bounds.
    const QPointF baseline = annotation.start + QPointF(0, metrics.ascent());
    const QRectF bounds(annotation.start, AnnotationPainter::textSize(annotation.text));

    // The shadow: the text in black, drawn into its own device-pixel mask, blurred, and laid
    // under the text one point lower at 60 % opacity.
    const QTransform toDevice = painter.worldTransform();
    const qreal scale = deviceScale(painter);
    const int radius = shadowBoxRadius(scale);
    // Two passes spread the shadow by up to 2r pixels, so this margin keeps it from clipping at
    // the mask's edge.
    const int margin = 2 * radius + 2;
    const QRect maskRect = toDevice.mapRect(bounds).toAlignedRect().adjusted(-margin, -margin, margin, margin);
    if (!maskRect.isEmpty()) {
        QImage mask(maskRect.size(), QImage::Format_ARGB32_Premultiplied);
        mask.fill(Qt::transparent);
        {
            QPainter maskPainter(&mask);
            maskPainter.setRenderHints(painter.renderHints());
            // Maps points to device pixels like the main painter, shifted so the mask's corner is
            // the origin.
            maskPainter.setTransform(toDevice * QTransform::fromTranslate(-maskRect.x(), -maskRect.y()));
            maskPainter.setFont(font);
            maskPainter.setPen(Qt::black);
            maskPainter.drawText(baseline, annotation.text);
        }
        BoxBlur::blurRect(mask, mask.rect(), radius, 2);
        painter.save();
        // The mask is already in device pixels, so the one-point drop is scaled by hand.
        painter.resetTransform();
        // Multiplied, so a painter already at reduced opacity keeps it for the shadow.
        painter.setOpacity(painter.opacity() * shadowOpacity);
        painter.drawImage(QPointF(maskRect.x(), maskRect.y() + shadowOffsetPoints * scale), mask);
        painter.restore();
    }

    painter.setFont(font);
    painter.setPen(annotation.color);
    painter.drawText(baseline, annotation.text);
}

} // namespace

namespace AnnotationPainter {

QFont textFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setBold(true);
    font.setPixelSize(textPixelSize);
    return font;
}

QSizeF textSize(const QString &text)
{
    const QFontMetricsF metrics(textFont());
    const QString measured = text.isEmpty() ? QStringLiteral(" ") : text;
    return {metrics.horizontalAdvance(measured), metrics.height()};
}

qreal arrowHeadLength(qreal length, Target target)
{
    const qreal minimum = target == Target::canvas ? 8 : 10;
    // 20 % of the length, clamped: a 50-point arrow gets 10, a 30-point one 6 raised to 8 on the
    // canvas or 10 in the file, anything 70 points or longer gets 14.
    return std::clamp(0.2 * length, minimum, 14.0);
}

ArrowShape arrowShape(QPointF start, QPointF end, Target target)
{
    const QPointF delta = end - start;
    const qreal length = std::hypot(delta.x(), delta.y());
    // A zero-length arrow still gets a head, pointing along +x since atan2(0, 0) is 0.
    const qreal angle = std::atan2(delta.y(), delta.x());
    const qreal head = arrowHeadLength(length, target);
    const auto along = [&](qreal direction, qreal distance) {
        return end - distance * QPointF(std::cos(direction), std::sin(direction));
    };
    ArrowShape shape;
    // The shaft stops 0.6 head lengths short of the tip, so its round cap ends inside the filled
    // head and the tip stays sharp.
    shape.shaft = QLineF(start, along(angle, 0.6 * head));
    shape.head << end << along(angle - arrowHalfAngle, head) << along(angle + arrowHalfAngle, head);
    return shape;
}

void paint(QPainter &painter, const Annotation &annotation, Target target)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF rect = annotation.spannedRect();
    switch (annotation.tool) {
    case AnnotationTool::arrow: {
        const ArrowShape shape = arrowShape(annotation.start, annotation.end, target);
        painter.setPen(strokePen(annotation.color));
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(shape.shaft);
        painter.setPen(Qt::NoPen);
        painter.setBrush(annotation.color);
        painter.drawPolygon(shape.head);
        break;
    }
    case AnnotationTool::box:
        painter.setPen(strokePen(annotation.color));
        painter.setBrush(annotation.filled ? QBrush(annotation.color) : QBrush(Qt::NoBrush));
        painter.drawRoundedRect(rect, boxCornerRadius, boxCornerRadius);
        break;
    case AnnotationTool::ellipse:
        painter.setPen(strokePen(annotation.color));
        painter.setBrush(annotation.filled ? QBrush(annotation.color) : QBrush(Qt::NoBrush));
        painter.drawEllipse(rect);
        break;
    case AnnotationTool::text:
        if (target == Target::file)
            paintText(painter, annotation);
        break;
    case AnnotationTool::blur:
        break;
    }
    painter.restore();
}

void paintBlurFrame(QPainter &painter, const QRectF &rect)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(dashedPen(Qt::white, 0));
    painter.drawRect(rect);
    QColor black(Qt::black);
    black.setAlphaF(0.9f);
    painter.setPen(dashedPen(black, 4));
    painter.drawRect(rect);
    painter.restore();
}

void paintSelection(QPainter &painter, const QRectF &bounds)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    QColor white(Qt::white);
    white.setAlphaF(0.9f);
    painter.setPen(dashedPen(white, 0));
    painter.drawRect(bounds.adjusted(-selectionOutset, -selectionOutset, selectionOutset, selectionOutset));
    painter.restore();
}

} // namespace AnnotationPainter
