/*
 * Builds the list of capture sizes offered for the available space: the standard 16:9 presets that
 * fit, plus the largest even 16:9 size when it beats all of them. It also picks which preset a
 * dragged size should snap to. Integer helpers keep every size even and round down even for
 * negative inputs.
 */
#include "regionshare/SharePresets.h"

#include <algorithm>

namespace {
int evenFloor(int value)
{
    // Rounds down to even for negatives too: 7 gives 6 and -3 gives -4.
    return value - (value % 2 + 2) % 2;
}

int floorDiv(qint64 numerator, qint64 denominator)
{
    qint64 quotient = numerator / denominator;
    // Rounds toward negative infinity, so -7 / 2 gives -4 where plain division gives -3.
    if ((numerator % denominator != 0) && ((numerator < 0) != (denominator < 0)))
        --quotient;
    return int(quotient);
}
} // namespace

namespace SharePresets {

const QList<SharePreset> &standard()
{
    static const QList<SharePreset> presets = {
        {3840, 2160}, {3200, 1800}, {2880, 1620}, {2560, 1440}, {1920, 1080},
        {1600, 900},  {1280, 720},  {960, 540},   {640, 360},
    };
    return presets;
}

SharePreset largest16x9(int availW, int availH)
{
    const int firstW = std::max(evenFloor(availW), 160);
    int w = firstW;
    // Halving the divisor and doubling keeps the height even: w 1366 gives 9 × 1366 / 32 = 384,
    // times 2 is 768.
    int h = floorDiv(9LL * w, 32) * 2;
    if (h > availH) {
        h = std::max(evenFloor(availH), 90);
        const int fromHeight = evenFloor(floorDiv(16LL * h, 9));
        // If the width derived from the height still does not fit, the earlier width is kept with
        // the reduced height.
        w = fromHeight > availW ? firstW : fromHeight;
    }
    return {w, h};
}

QList<SharePreset> thatFit(int availW, int availH)
{
    QList<SharePreset> kept;
    for (const SharePreset &preset : standard()) {
        if (preset.width <= availW && preset.height <= availH)
            kept.append(preset);
    }
    const SharePreset largest = largest16x9(availW, availH);
    const bool nearOne = std::any_of(kept.begin(), kept.end(), [&](const SharePreset &preset) {
        return preset.matches(largest.width, largest.height);
    });
    if (nearOne)
        return kept;
    // standard() runs from large to small, so the first kept preset is the biggest. The computed
    // size is added only when its area is larger than that preset's.
    if (!kept.isEmpty()
        && qint64(kept.first().width) * kept.first().height >= qint64(largest.width) * largest.height)
        return kept;
    kept.prepend(largest);
    return kept;
}

SharePreset nearest(int w, int h, const QList<SharePreset> &list)
{
    SharePreset best = list.value(0, SharePreset{w, h});
    qint64 bestDistance = -1;
    for (const SharePreset &preset : list) {
        const qint64 dw = preset.width - w;
        const qint64 dh = preset.height - h;
        const qint64 distance = dw * dw + dh * dh;
        // The strict < keeps the earlier preset on a tie. An empty list returns w × h unchanged.
        if (bestDistance < 0 || distance < bestDistance) {
            best = preset;
            bestDistance = distance;
        }
    }
    return best;
}

std::optional<SharePreset> snapTarget(int w, int h, const QList<SharePreset> &list)
{
    for (const SharePreset &preset : list) {
        // A size within 2 pixels of any preset is left alone, even if another preset is nearer.
        if (preset.matches(w, h))
            return std::nullopt;
    }
    if (list.isEmpty())
        return std::nullopt;
    return nearest(w, h, list);
}

} // namespace SharePresets
