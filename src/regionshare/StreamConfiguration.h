#pragma once
// What the capture stream delivers: which part of the display, at what size and rate.

#include "regionshare/ShareableDisplay.h"

#include <QRectF>

struct StreamConfiguration {
    // In display points, origin top-left.
    QRectF sourceRect;
    int width = 2;
    int height = 2;
    double minimumFrameIntervalSeconds = 1.0 / 30;
    bool showsCursor = true;
    // How many frames may be on their way or on screen at once.
    int queueDepth = 5;

    // The region at `scale` pixels per point, in even sizes of at least 2.
    static StreamConfiguration forRegion(const QRectF &rect, double scale);

    // The X pixels to read on `display`: the source's top-left at the display's own pixel scale,
    // and the configured size.
    QRect pixelRect(const ShareableDisplay &display) const;
};
