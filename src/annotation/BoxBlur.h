#pragma once
// Box blur of 4-byte pixels with running sums, so its cost does not grow with the radius. Every
// channel is treated alike, which keeps premultiplied pixels premultiplied. One application of
// radius r averages, for each pixel, the 2r + 1 samples around it along the row and then along
// the column ("(sum + r) / (2r + 1)" in integers), with sample positions clamped to the edges of
// the blurred block.

#include <QImage>
#include <QRect>

namespace BoxBlur {

// Blurs a width × height block of 4-byte pixels in place (rows `bytesPerLine` apart), applying
// the box of `radius` `times` times. Nothing happens when a size, the radius or `times` is 0 or
// less. Large blocks are split between the threads of the global pool; call it from a worker.
void blur(uchar *pixels, int width, int height, qsizetype bytesPerLine, int radius, int times);

// Blurs `rect` of a 32-bit image in place, the rectangle clipped to the image and its edges
// acting as the block's edges. False (and nothing changed) when the image is not 32-bit or the
// clipped rectangle is empty.
bool blurRect(QImage &image, const QRect &rect, int radius, int times);

// Lets the blur use the processor's widest vector instructions (the default) or keeps it to
// the basic ones; both give the same bytes. For tests.
void allowWideVectors(bool allowed);

} // namespace BoxBlur
