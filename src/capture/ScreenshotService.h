#pragma once
// Still screenshots: one picture of a display through the screen-capture service, cropped to
// the chosen rectangle and written as a PNG file.

#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <optional>
#include <qcorotask.h>

class ScreenCapture;

namespace ScreenshotService {

// Captures the display (the cursor left out), crops it to `sourceRect` (the display's points,
// origin top-left; absent: all of it) and writes a PNG to `destination`. Throws
// CaptureError::failed or displayNotFound, or the platform's error. Nothing is left at
// `destination` when it fails.
QCoro::Task<> capture(ScreenCapture &screenCapture, quint32 displayID, std::optional<QRectF> sourceRect, QString destination);

// The pixels of an image of the whole display that a rectangle of its points covers, clipped to
// the image; nothing when none of it lies on the image.
std::optional<QRect> cropRect(QSize imagePixels, QSizeF displayPoints, const QRectF &sourceRect);

} // namespace ScreenshotService
