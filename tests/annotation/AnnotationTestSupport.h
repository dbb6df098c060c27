#pragma once
// Pictures, screens and files the annotation tests share.

#include "annotation/AnnotationModel.h"
#include "platform/Screens.h"

#include <QImage>
#include <QString>

namespace AnnotationTestSupport {

// A picture whose every pixel differs from its neighbours, so blurs and shifts show.
inline QImage pattern(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb((x * 7) & 255, (y * 5) & 255, ((x / 8 + y / 8) % 2) * 255);
    }
    return image;
}

inline ScreenInfo screen(quint32 id, QRect frame, QRect visible, qreal scale)
{
    ScreenInfo info;
    info.displayID = id;
    info.name = QStringLiteral("screen %1").arg(id);
    info.frame = frame;
    info.visibleArea = visible;
    info.scale = scale;
    return info;
}

inline Annotation shape(AnnotationTool tool, QPointF start, QPointF end, bool filled = false,
                        QColor color = AnnotationModel::palette().first())
{
    Annotation annotation;
    annotation.tool = tool;
    annotation.start = start;
    annotation.end = end;
    annotation.filled = filled;
    annotation.color = color;
    return annotation;
}

} // namespace AnnotationTestSupport
