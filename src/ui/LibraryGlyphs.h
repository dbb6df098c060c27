#pragma once
// The small symbols of the program's window and HUD, drawn from their geometry so they need no
// icon theme: a person in a circle, a video camera, a photo, and a crossed-out microphone.

#include <QColor>
#include <QPixmap>

namespace LibraryGlyphs {
enum class Glyph { personInCircle, videoCamera, photo, mutedMicrophone };

// A square picture of `size` points for a screen of `devicePixelRatio`.
QPixmap render(Glyph glyph, int size, const QColor &color, qreal devicePixelRatio = 1.0);
} // namespace LibraryGlyphs
