#pragma once
// The 16:9 sizes offered in the size menu and the frame snaps to.

#include "regionshare/SharePreset.h"

#include <QList>
#include <optional>

namespace SharePresets {
// Largest first.
const QList<SharePreset> &standard();

// The standard sizes that fit in the available pixels, led by the largest 16:9 size that fits
// when that is bigger than every standard one. Never empty.
QList<SharePreset> thatFit(int availW, int availH);

// Smallest squared distance; the earlier one wins a tie. `list` must not be empty.
SharePreset nearest(int w, int h, const QList<SharePreset> &list);

// The largest even 16:9 size within the available pixels (at least 160 × 90).
SharePreset largest16x9(int availW, int availH);

// The preset a frame of w × h pixels snaps to, or nothing when it already matches one.
std::optional<SharePreset> snapTarget(int w, int h, const QList<SharePreset> &list);
} // namespace SharePresets
