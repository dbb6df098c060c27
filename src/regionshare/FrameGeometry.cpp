/*
 * Rectangle arithmetic for the share frame, with no windows involved. The frame is the region plus
 * a band on each side. Regions are found per screen in screen-local points, and sizes turn into
 * device pixels through a scale. The other helpers centre frames, keep them inside visible areas,
 * and choose between a saved, a default and a recentred frame.
 */
#include "regionshare/FrameGeometry.h"

#include <algorithm>
#include <cmath>

namespace {
// Half-open, so a point on the border between two screens belongs to one of them.
bool holds(const QRectF &rect, const QPointF &point)
{
    return point.x() >= rect.left() && point.x() < rect.left() + rect.width() && point.y() >= rect.top()
        && point.y() < rect.top() + rect.height();
}

// Zero when the rectangles only touch or miss each other, because intersected then gives an
// invalid rectangle.
double overlapArea(const QRectF &a, const QRectF &b)
{
    const QRectF both = a.intersected(b);
    return both.isValid() ? both.width() * both.height() : 0;
}

QRectF centredOn(const QRectF &area, QSizeF size)
{
    return QRectF(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2, size.width(),
                  size.height());
}
} // namespace

namespace FrameGeometry {

QRectF regionRect(const QRectF &frame)
{
    // Example: frame (100,100, 400×300) with the 6-point band gives region (106,106, 388×288).
    return frame.adjusted(bandWidth, bandWidth, -bandWidth, -bandWidth);
}

std::optional<Region> regionFor(const QRectF &globalRect, const QList<ShareScreen> &screens)
{
    if (screens.isEmpty())
        return std::nullopt;
    const QPointF centre = globalRect.center();
    const auto found = std::find_if(screens.begin(), screens.end(),
                                    [&](const ShareScreen &screen) { return holds(screen.frame, centre); });
    const ShareScreen &screen = found != screens.end() ? *found : screens.first();
    // Example: a screen at (1920,0) sized 1920×1080 and rect (1900,100, 500×400). The centre
    // (2150,300) picks this screen, local becomes (-20,100, 500×400) and clipping leaves (0,100,
    // 480×400).
    const QRectF local(globalRect.x() - screen.frame.x(), globalRect.y() - screen.frame.y(), globalRect.width(),
                       globalRect.height());
    const QRectF clipped = local.intersected(QRectF(0, 0, screen.frame.width(), screen.frame.height()));
    if (!clipped.isValid() || clipped.width() < minRegionSide || clipped.height() < minRegionSide)
        return std::nullopt;
    return Region{screen.displayID, clipped};
}

std::optional<ShareScreen> screenOf(const QRectF &frame, const QList<ShareScreen> &screens)
{
    std::optional<ShareScreen> best;
    double bestArea = 0;
    for (const ShareScreen &screen : screens) {
        const double area = overlapArea(frame, screen.frame);
        // Strictly greater, so a tie keeps the earlier screen and a screen with zero overlap is
        // never chosen.
        if (area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    return best;
}

QSize pixelSize(const QRectF &frame, double scale)
{
    const QRectF region = regionRect(frame);
    return QSize(int(std::lround(region.width() * scale)), int(std::lround(region.height() * scale)));
}

QList<SharePreset> presets(const QRectF &frame, const std::optional<ShareScreen> &screen)
{
    const double scale = screen ? screen->scale : fallbackScale;
    const QRectF visible = screen ? screen->visibleArea : frame;
    // The 12-point margin is converted to pixels as well; e.g. a 1440×875 visible area at scale 2
    // gives margin 24 and 2856×1726 available pixels.
    const int margin = int(std::lround(12 * scale));
    const int availW = int(std::lround(scale * visible.width())) - margin;
    const int availH = int(std::lround(scale * visible.height())) - margin;
    return SharePresets::thatFit(availW, availH);
}

QRectF placeInterior(const QRectF &frame, int pixelsW, int pixelsH, double scale,
                     const std::optional<QRectF> &visibleArea)
{
    // Pixels become points through the scale, then the band is added back; e.g. 1920×1080 pixels
    // at scale 2 make a 972×552 frame.
    const QSizeF size(pixelsW / scale + 2 * bandWidth, pixelsH / scale + 2 * bandWidth);
    QRectF placed = centredOn(frame, size);
    if (visibleArea) {
        const QRectF &area = *visibleArea;
        // Each axis is clamped into the area when the frame fits; otherwise it is pinned to the
        // area's left or top edge.
        const double x = size.width() <= area.width()
            ? std::min(std::max(placed.x(), area.left()), area.left() + area.width() - size.width())
            : area.left();
        const double y = size.height() <= area.height()
            ? std::min(std::max(placed.y(), area.top()), area.top() + area.height() - size.height())
            : area.top();
        placed.moveTo(x, y);
    }
    return placed;
}

QRectF barRect(const QRectF &frame)
{
    // The bar's top is frame.top() − 28, so its bottom edge lands on the inner edge of the 6-point
    // top band.
    return QRectF(frame.center().x() - barWidth / 2, frame.top() + barOverlap - barHeight, barWidth, barHeight);
}

QRectF defaultFrame(const std::optional<QRectF> &mainVisibleArea)
{
    // With no screen, 1280×720 centred on 1600×1000 starts at (160,140).
    return centredOn(mainVisibleArea.value_or(QRectF(0, 0, 1600, 1000)), QSizeF(1280, 720));
}

QRectF initialFrame(const std::optional<QRectF> &saved, const QList<ShareScreen> &screens)
{
    // A saved frame without a positive size, or one touching no screen's frame, is discarded.
    if (saved && saved->isValid()) {
        for (const ShareScreen &screen : screens) {
            if (saved->intersects(screen.frame))
                return *saved;
        }
    }
    return defaultFrame(screens.isEmpty() ? std::nullopt : std::optional(screens.first().visibleArea));
}

QRectF keptOnScreens(const QRectF &frame, const QList<ShareScreen> &screens)
{
    if (screens.isEmpty())
        return frame;
    for (const ShareScreen &screen : screens) {
        if (holds(screen.frame, frame.center()))
            return frame;
    }
    // Reached only when the centre lies off every screen; the size is kept and only the position
    // changes.
    const ShareScreen target = screenOf(frame, screens).value_or(screens.first());
    return centredOn(target.visibleArea, frame.size());
}

} // namespace FrameGeometry
