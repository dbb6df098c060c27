/*
 * Tests BoxBlur::blurRect against a plain two-pass box blur. Seeded premultiplied noise is blurred
 * both ways over a list of rectangles, radii and pass counts, once with wide vectors and once with
 * basic ones, and the bytes must match exactly. Further tests check three things: a zero or
 * negative radius, zero passes, a rectangle wholly off the image or an indexed image leave pixels
 * untouched; a flat fill comes back unchanged; and blurred noise keeps each colour channel at most
 * its alpha. allowWideVectors is process-wide, so the first test sets it back to true when it
 * ends.
 */
#include "annotation/BoxBlur.h"

#include <QImage>
#include <QRandomGenerator>
#include <algorithm>
#include <cstring>
#include <tuple>
#include <gtest/gtest.h>
#include <vector>

namespace {

// The box blur written out plainly: rows into a second buffer, then columns back, each with a
// running sum over clamped positions and (sum + r) / (2r + 1).
void referenceBoxBlur(std::vector<uchar> &pixels, int width, int height, int r)
{
    // A non-positive size or radius returns with the pixels untouched, which is what the no-op
    // test expects of blurRect as well.
    if (width <= 0 || height <= 0 || r <= 0)
        return;
    // The row pass writes into this buffer, so the column pass reads only row-blurred values while
    // it writes its results back into pixels.
    std::vector<uchar> second(pixels.size());
    const int window = 2 * r + 1;
    // Positions past either end use the edge pixel. For example, with width 2 and r 6, k from -6
    // to 0 maps to 0 and k from 1 to 6 maps to 1, so the first sum is 7·p0 + 6·p1.
    const auto clampTo = [](int value, int count) { return std::clamp(value, 0, count - 1); };
    for (int y = 0; y < height; ++y) {
        for (int c = 0; c < 4; ++c) {
            int sum = 0;
            // This seeds the sum with the window centred on x = 0; the loop below slides it one
            // step after each write.
            for (int k = -r; k <= r; ++k)
                sum += pixels[size_t((y * width + clampTo(k, width)) * 4 + c)];
            for (int x = 0; x < width; ++x) {
                // Adding r before dividing by 2r + 1 rounds to nearest. For example, with r 6 the
                // window is 13, and a sum of 20 gives (20 + 6) / 13 = 2 rather than the truncated
                // 1.
                second[size_t((y * width + x) * 4 + c)] = uchar((sum + r) / window);
                // After writing x, the sum gains the entry at x + r + 1 (clamped to the last) and
                // loses the one at x − r (clamped to 0), making it the window for x + 1; the write
                // must come first.
                sum += pixels[size_t((y * width + std::min(x + r + 1, width - 1)) * 4 + c)];
                sum -= pixels[size_t((y * width + std::max(x - r, 0)) * 4 + c)];
            }
        }
    }
    // The column pass mirrors the row pass: it reads from second, clamps to height and writes the
    // final values into pixels.
    for (int x = 0; x < width; ++x) {
        for (int c = 0; c < 4; ++c) {
            int sum = 0;
            for (int k = -r; k <= r; ++k)
                sum += second[size_t((clampTo(k, height) * width + x) * 4 + c)];
            for (int y = 0; y < height; ++y) {
                pixels[size_t((y * width + x) * 4 + c)] = uchar((sum + r) / window);
                sum += second[size_t((std::min(y + r + 1, height - 1) * width + x) * 4 + c)];
                sum -= second[size_t((std::max(y - r, 0) * width + x) * 4 + c)];
            }
        }
    }
}

// Alpha is drawn first and each colour is drawn in 0..alpha, so every pixel is valid premultiplied
// ARGB; the seed makes each case repeatable.
QImage noise(int width, int height, quint32 seed)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int alpha = int(random.bounded(256));
            line[x] = qRgba(int(random.bounded(alpha + 1)), int(random.bounded(alpha + 1)),
                            int(random.bounded(alpha + 1)), alpha);
        }
    }
    return image;
}

// The region copied out, blurred by the reference and copied back.
QImage referenceBlurRect(QImage image, QRect rect, int radius, int times)
{
    // The rectangle is clipped to the image first. The reference then blurs only the copied
    // region, so its edges clamp to the region's own pixels and everything outside stays as in the
    // input.
    rect = rect.intersected(image.rect());
    // Four bytes per pixel, so whole rows of ARGB32 memory are copied straight in and out.
    std::vector<uchar> region(size_t(rect.width()) * size_t(rect.height()) * 4);
    for (int y = 0; y < rect.height(); ++y)
        std::memcpy(region.data() + size_t(y) * size_t(rect.width()) * 4,
                    image.constScanLine(rect.y() + y) + rect.x() * 4, size_t(rect.width()) * 4);
    // Each pass blurs the result of the one before it.
    for (int i = 0; i < times; ++i)
        referenceBoxBlur(region, rect.width(), rect.height(), radius);
    for (int y = 0; y < rect.height(); ++y)
        std::memcpy(image.scanLine(rect.y() + y) + rect.x() * 4,
                    region.data() + size_t(y) * size_t(rect.width()) * 4, size_t(rect.width()) * 4);
    return image;
}

} // namespace

// The fast sweep (in place, vectorised, split into bands for large blocks) must give exactly
// the plain algorithm's bytes, also where the window is wider than the block.
TEST(BoxBlur, MatchesThePlainAlgorithmExactly)
{
    // image is the picture size, rect the area to blur, radius the half-window and times the
    // number of passes.
    struct Case {
        QSize image;
        QRect rect;
        int radius;
        int times;
    };
    const QList<Case> cases{
        {{64, 48}, {0, 0, 64, 48}, 6, 2},
        {{64, 48}, {5, 7, 33, 21}, 6, 2},      // a region inside: its edges clamp, outside stays
        {{40, 40}, {3, 3, 2, 2}, 6, 2},        // smaller than the window both ways
        {{30, 20}, {0, 0, 1, 20}, 6, 2},       // one column
        {{30, 20}, {0, 0, 30, 1}, 6, 1},       // one row
        {{50, 50}, {0, 0, 50, 50}, 1, 3},
        {{50, 50}, {0, 0, 50, 50}, 7, 2},
        {{50, 50}, {10, 0, 17, 50}, 9, 2},     // beyond the fast path's radii
        {{700, 600}, {0, 0, 700, 600}, 6, 2},  // big enough to be split between threads
        {{1030, 530}, {1, 3, 1027, 523}, 6, 2},
    };
    // Once with the processor's widest vectors and once with the basic ones.
    for (const bool wide : {true, false}) {
        // This switches the vector width for every later blurRect call in the process.
        BoxBlur::allowWideVectors(wide);
        // The seed advances per case, so each case gets different noise, but the same noise under
        // both vector settings.
        quint32 seed = 1;
        for (const Case &c : cases) {
            const QImage input = noise(c.image.width(), c.image.height(), seed++);
            QImage fast = input;
            ASSERT_TRUE(BoxBlur::blurRect(fast, c.rect, c.radius, c.times));
            const QImage expected = referenceBlurRect(input, c.rect, c.radius, c.times);
            EXPECT_EQ(fast, expected) << "image " << c.image.width() << "x" << c.image.height() << ", rect "
                                      << c.rect.x() << "," << c.rect.y() << " " << c.rect.width() << "x"
                                      << c.rect.height() << ", radius " << c.radius << " times " << c.times
                                      << (wide ? ", wide vectors" : ", basic vectors");
        }
    }
    // Sets wide vectors back on so later tests run with the setting the loop started from.
    BoxBlur::allowWideVectors(true);
}

// Each tuple is a rectangle, a radius and a pass count, where the radius or the count is not
// positive.
TEST(BoxBlur, NothingHappensForEmptyOrNonPositiveInput)
{
    const QImage input = noise(20, 20, 99);
    for (const auto &[rect, radius, times] : QList<std::tuple<QRect, int, int>>{
             {{0, 0, 20, 20}, 0, 2}, {{0, 0, 20, 20}, -3, 2}, {{0, 0, 20, 20}, 6, 0}}) {
        QImage image = input;
        BoxBlur::blurRect(image, rect, radius, times);
        EXPECT_EQ(image, input);
    }
    QImage image = input;
    // A rectangle that does not meet the image is reported as false and leaves the image alone.
    EXPECT_FALSE(BoxBlur::blurRect(image, {30, 30, 10, 10}, 6, 2)); // wholly outside
    EXPECT_EQ(image, input);
    QImage indexed(10, 10, QImage::Format_Indexed8);
    // An indexed image is rejected with false.
    EXPECT_FALSE(BoxBlur::blurRect(indexed, {0, 0, 10, 10}, 6, 2));
}

TEST(BoxBlur, KeepsPremultipliedPixelsValidAndFlatAreasUnchanged)
{
    // A flat area stays exact under the rounding. For example, 13 equal values v sum to 13v, and
    // (13v + 6) / 13 = v.
    QImage flat(40, 30, QImage::Format_ARGB32_Premultiplied);
    flat.fill(qPremultiply(qRgba(200, 100, 50, 128)));
    QImage blurred = flat;
    BoxBlur::blurRect(blurred, flat.rect(), 6, 2);
    EXPECT_EQ(blurred, flat);

    // Each colour's window sum is at most the alpha's window sum, and the same rounding is applied
    // to both, so no channel can end above its alpha.
    QImage image = noise(80, 60, 7);
    BoxBlur::blurRect(image, image.rect(), 6, 2);
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(line[x]);
            ASSERT_LE(qRed(line[x]), alpha);
            ASSERT_LE(qGreen(line[x]), alpha);
            ASSERT_LE(qBlue(line[x]), alpha);
        }
    }
}
