/*
 * Sizing and placement for the mirror window. Region points convert to capture pixels, and those
 * pixels shrink to fit the largest allowed window after its chrome. The window is moved clear of
 * the region when the two overlap.
 */
#include "regionshare/MirrorGeometry.h"

#include <algorithm>
#include <cmath>

namespace MirrorGeometry {

QSize capturePixels(const QSizeF &regionPoints, double screenScale)
{
    return QSize(int(std::lround(regionPoints.width() * screenScale)),
                 int(std::lround(regionPoints.height() * screenScale)));
}

QSizeF shareContentSize(const QSize &regionPixels, double windowScale, const QSizeF &chromePoints)
{
    // Scales below 1 count as 1, so the content never has more points than the region has pixels.
    const double a = std::max(1.0, windowScale);
    const double limitW = std::max(2.0, maxWindowPixelsW - a * chromePoints.width());
    const double limitH = std::max(2.0, maxWindowPixelsH - a * chromePoints.height());
    double pw = regionPixels.width();
    double ph = regionPixels.height();
    if (pw > limitW || ph > limitH) {
        // One factor for both axes keeps the aspect ratio; the tighter limit decides.
        const double factor = std::min(limitW / pw, limitH / ph);
        pw = std::max(2.0, double(std::lround(pw * factor)));
        ph = std::max(2.0, double(std::lround(ph * factor)));
    }
    return QSizeF(std::max(2.0, pw / a), std::max(2.0, ph / a));
}

bool smoothMinification(const QSizeF &contentPoints, double windowScale, const QSize &regionPixels)
{
    const double shownW = contentPoints.width() * windowScale;
    const double shownH = contentPoints.height() * windowScale;
    // A one-pixel allowance absorbs rounding, so only a real shrink turns on smooth minification.
    return shownW < regionPixels.width() - 1 || shownH < regionPixels.height() - 1;
}

std::optional<QPointF> placeClearOf(const QRectF &window, const QRectF &region, const QList<ShareScreen> &screens)
{
    // A window already clear of the region stays where it is.
    if (!window.intersects(region))
        return window.topLeft();
    for (const ShareScreen &screen : screens) {
        const QRectF &area = screen.visibleArea;
        // The free strips of this screen beside the region, the roomiest first.
        QList<QRectF> strips;
        const QRectF clipped = region.intersected(area);
        // The strips lie left of, right of, above and below the clipped region, each spanning the
        // screen's full other dimension. A region that misses this screen leaves its whole visible
        // area.
        if (!clipped.isValid()) {
            strips.append(area);
        } else {
            strips = {QRectF(area.left(), area.top(), clipped.left() - area.left(), area.height()),
                      QRectF(clipped.right(), area.top(), area.right() - clipped.right(), area.height()),
                      QRectF(area.left(), area.top(), area.width(), clipped.top() - area.top()),
                      QRectF(area.left(), clipped.bottom(), area.width(), area.bottom() - clipped.bottom())};
        }
        for (const QRectF &strip : strips) {
            if (strip.width() >= window.width() && strip.height() >= window.height())
                return QPointF(strip.center().x() - window.width() / 2, strip.center().y() - window.height() / 2);
        }
    }
    // Nothing when no strip on any screen is large enough.
    return std::nullopt;
}

} // namespace MirrorGeometry
