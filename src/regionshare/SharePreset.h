#pragma once
// A standard capture size in pixels.

#include <QString>
#include <cstdlib>

struct SharePreset {
    int width = 0;
    int height = 0;

    friend bool operator==(const SharePreset &, const SharePreset &) = default;

    // "1920 × 1080"
    QString title() const { return QStringLiteral("%1 × %2").arg(width).arg(height); }
    // Sizes this close count as the preset, so a frame dragged a pixel off is left alone.
    bool matches(int w, int h) const { return std::abs(w - width) <= 2 && std::abs(h - height) <= 2; }
};
