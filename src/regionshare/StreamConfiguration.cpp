/*
 * Turns a region in points into the stream's even pixel size, and maps it back onto a display's X
 * pixels.
 */
#include "regionshare/StreamConfiguration.h"

#include <cmath>

namespace {
// Rounds, then clears the low bit, so odd sizes go down: 1081.4 gives 1080, and anything up to 2
// gives 2.
int evenPixels(double value)
{
    int pixels = int(std::lround(value));
    if (pixels <= 2)
        pixels = 2;
    return pixels & ~1;
}
} // namespace

StreamConfiguration StreamConfiguration::forRegion(const QRectF &rect, double scale)
{
    StreamConfiguration configuration;
    configuration.sourceRect = rect;
    configuration.width = evenPixels(scale * rect.width());
    configuration.height = evenPixels(scale * rect.height());
    return configuration;
}

QRect StreamConfiguration::pixelRect(const ShareableDisplay &display) const
{
    const QRect &native = display.nativeGeometry;
    // X pixels per point along the width (3840 over 1920 gives 2); a zero-width display keeps 1.
    const double scale = display.sizePoints.width() > 0 ? native.width() / display.sizePoints.width() : 1.0;
    const QRect wanted(native.x() + int(std::lround(sourceRect.x() * scale)),
                       native.y() + int(std::lround(sourceRect.y() * scale)), width, height);
    // Clipped to the display, so a region past its edge yields fewer pixels than width × height.
    return wanted.intersected(native);
}
