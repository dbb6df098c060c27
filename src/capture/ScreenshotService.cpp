/*
 * Takes one still picture of a display and saves it as a PNG. capture looks the display up and
 * grabs it at the recording pixel scale without the cursor. It crops the picture with cropRect
 * when a rectangle was given, writes the file on a worker thread through writePng, and turns each
 * write result into a localised CaptureError.
 */
#include "capture/ScreenshotService.h"

#include "capture/CaptureError.h"
#include "capture/RecorderService.h"
#include "platform/ScreenCapture.h"
#include "support/L10n.h"

#include <QImage>
#include <QImageWriter>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrent>
#include <cmath>
#include <qcorofuture.h>

namespace {

// What writePng reports back to capture, which maps each value to its own message.
enum class WriteResult { written, cannotCreate, cannotWrite };

// QSaveFile writes beside the destination and renames at the end, so a failed write leaves
// nothing behind.
WriteResult writePng(const QImage &image, const QString &destination)
{
    QSaveFile file(destination);
    if (!file.open(QIODevice::WriteOnly))
        return WriteResult::cannotCreate;
    QImageWriter writer(&file, "png");
    if (!writer.write(image) || !file.commit())
        return WriteResult::cannotWrite;
    return WriteResult::written;
}

} // namespace

namespace ScreenshotService {

std::optional<QRect> cropRect(QSize imagePixels, QSizeF displayPoints, const QRectF &sourceRect)
{
    // A display without area has no scale, and returning nothing here also keeps the divisions
    // below off zero.
    if (displayPoints.width() <= 0 || displayPoints.height() <= 0)
        return std::nullopt;
    const qreal sx = imagePixels.width() / displayPoints.width();
    const qreal sy = imagePixels.height() / displayPoints.height();
    // Origins round down, sizes to the nearest pixel (halves away from zero).
    const QRect wanted(int(std::floor(sourceRect.x() * sx)), int(std::floor(sourceRect.y() * sy)),
                       int(std::lround(sx * sourceRect.width())), int(std::lround(sy * sourceRect.height())));
    // Example: a 2880×1800 image of a 1440×900 display gives a scale of 2. The rectangle (10.3,
    // 20.7, 100.4, 50.25) becomes x 20, y 41, width 201 and height 101, and is then cut back to
    // the image's bounds.
    const QRect clipped = wanted.intersected(QRect(QPoint(0, 0), imagePixels));
    if (clipped.isEmpty())
        return std::nullopt;
    return clipped;
}

QCoro::Task<> capture(ScreenCapture &screenCapture, quint32 displayID, std::optional<QRectF> sourceRect, QString destination)
{
    const RecorderService::FoundDisplay found = co_await RecorderService::shareableDisplay(screenCapture, displayID);
    const ShareableDisplay display = found.display;

    // The same pixel scale as a recording of the display.
    const qreal scale = RecorderService::pixelScale(display);
    StillConfiguration configuration;
    // The product is truncated, so a fractional size loses whatever lies below one pixel.
    configuration.width = int(scale * display.width);
    configuration.height = int(scale * display.height);
    configuration.showsCursor = false;
    QImage image = co_await screenCapture.captureImage(display, configuration);

    if (sourceRect) {
        const std::optional<QRect> crop = cropRect(image.size(), QSizeF(display.width, display.height), *sourceRect);
        if (!crop)
            throw CaptureError::failed(L10n::tr(QStringLiteral("Could not crop the selected region.")));
        image = image.copy(*crop);
        if (image.isNull())
            throw CaptureError::failed(L10n::tr(QStringLiteral("Could not crop the selected region.")));
    }

    // PNG encoding of a whole screen takes long enough to keep it off the main thread.
    QFuture<WriteResult> writing = QtConcurrent::run(writePng, image, destination);
    // Every WriteResult either returns or throws a CaptureError with its own wording.
    switch (co_await writing) {
    case WriteResult::written:
        co_return;
    case WriteResult::cannotCreate:
        throw CaptureError::failed(L10n::tr(QStringLiteral("Could not create the PNG file.")));
    case WriteResult::cannotWrite:
        throw CaptureError::failed(L10n::tr(QStringLiteral("Could not write the PNG file.")));
    }
}

} // namespace ScreenshotService
