#pragma once
// The frame's geometry rules, free of windows so they can be checked on any screen layout.
// Global points with y downwards, as Qt has them.

#include "regionshare/Region.h"
#include "regionshare/SharePreset.h"
#include "regionshare/SharePresets.h"
#include "regionshare/ShareScreen.h"

#include <QList>
#include <QRectF>
#include <QSize>
#include <optional>

namespace FrameGeometry {
// The frame window is the region plus this band on every side; only the band takes the mouse.
constexpr double bandWidth = 6;
constexpr double edgeZone = 14;
constexpr double minFrameWidth = 160;
constexpr double minFrameHeight = 160;
constexpr double minRegionSide = 64;
constexpr double barWidth = 360;
constexpr double barHeight = 34;
// The bar covers the top band and no more, so it never lies over the region.
constexpr double barOverlap = 6;
// Used when no screen can tell.
constexpr double fallbackScale = 2;

QRectF regionRect(const QRectF &frame);

// The region on the screen holding the rectangle's centre (else the first screen), clipped to
// that screen; nothing when less than 64 × 64 points of it remain or there is no screen.
std::optional<Region> regionFor(const QRectF &globalRect, const QList<ShareScreen> &screens);

// The screen the frame overlaps most, or nothing when it lies on none.
std::optional<ShareScreen> screenOf(const QRectF &frame, const QList<ShareScreen> &screens);

// The region's size in device pixels.
QSize pixelSize(const QRectF &frame, double scale);

// The presets offered for a frame on `screen` (the frame itself and a scale of 2 without one).
QList<SharePreset> presets(const QRectF &frame, const std::optional<ShareScreen> &screen);

// A frame whose region is pixelsW × pixelsH, centred where the old one was and kept inside
// `visibleArea` when there is one.
QRectF placeInterior(const QRectF &frame, int pixelsW, int pixelsH, double scale,
                     const std::optional<QRectF> &visibleArea);

// The control bar: centred above the frame, overlapping its top band.
QRectF barRect(const QRectF &frame);

// 1280 × 720 centred on the main screen's visible area (on 1600 × 1000 at the origin without one).
QRectF defaultFrame(const std::optional<QRectF> &mainVisibleArea);

// The saved frame when it is usable and touches a screen, else the default one.
QRectF initialFrame(const std::optional<QRectF> &saved, const QList<ShareScreen> &screens);

// After a screen went away: the frame unchanged while its centre is still on a screen, else the
// same size centred on the remaining screen it overlaps most (the first one when none).
QRectF keptOnScreens(const QRectF &frame, const QList<ShareScreen> &screens);
} // namespace FrameGeometry
