#pragma once
// How big the mirror window is made for a region, and how its picture is filtered.

#include "regionshare/ShareScreen.h"

#include <QList>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <optional>

namespace MirrorGeometry {
// The whole window, title bar included, stays within this, the size meeting tools share best.
constexpr int maxWindowPixelsW = 1920;
constexpr int maxWindowPixelsH = 1080;

// The region's size in pixels at the scale of its screen.
QSize capturePixels(const QSizeF &regionPoints, double screenScale);

// The content size in points for a region of `regionPixels`, on a screen of `windowScale`
// with window decorations of `chromePoints`: the region's pixels, scaled down to fit when the
// window would exceed 1920 × 1080 pixels.
QSizeF shareContentSize(const QSize &regionPixels, double windowScale, const QSizeF &chromePoints);

// Smooth minification when the window shows more than a pixel fewer than the region has, in
// either direction; nearest otherwise.
bool smoothMinification(const QSizeF &contentPoints, double windowScale, const QSize &regionPixels);

// X11 cannot leave the mirror window out of the capture: where the window covers the region it
// would show itself. A place for `window` (its frame, title bar included) that keeps clear of
// `region`: centred on the first screen where it fits beside the region, else nothing.
std::optional<QPointF> placeClearOf(const QRectF &window, const QRectF &region, const QList<ShareScreen> &screens);
} // namespace MirrorGeometry
