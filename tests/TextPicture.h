#pragma once
// Pictures of known text for the text recognition tests: dark lines on white, drawn the way the
// screen draws them.

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QStringList>

namespace TextPicture {

// `lines` in DejaVu Sans of `pixelSize`, one under the other from `origin`, on a white picture.
inline QImage draw(QSize size, const QStringList &lines, int pixelSize, QPoint origin = QPoint(20, 20))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setPen(QColor(30, 30, 30));
    int top = origin.y();
    for (const QString &line : lines) {
        painter.drawText(QRect(origin.x(), top, size.width() - origin.x(), pixelSize * 2), Qt::AlignLeft | Qt::AlignTop, line);
        top += pixelSize * 2;
    }
    return image;
}

} // namespace TextPicture
