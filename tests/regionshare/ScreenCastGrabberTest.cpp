// Screen-cast pictures come in whatever byte order the desktop picked; the mirror draws
// x8r8g8b8.

#include "regionshare/ScreenCastGrabber.h"

#include <gtest/gtest.h>

TEST(ScreenCastGrabber, convertsEveryByteOrderToTheMirrorsPixels)
{
    using Format = ScreenPicture::Format;
    // One pixel of red 0x11, green 0x22, blue 0x33 (alpha or padding 0x44) in each order.
    const struct {
        Format format;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {Format::bgrx, {0x33, 0x22, 0x11, 0x44}}, {Format::bgra, {0x33, 0x22, 0x11, 0x44}},
        {Format::rgbx, {0x11, 0x22, 0x33, 0x44}}, {Format::rgba, {0x11, 0x22, 0x33, 0x44}},
        {Format::xrgb, {0x44, 0x11, 0x22, 0x33}}, {Format::argb, {0x44, 0x11, 0x22, 0x33}},
        {Format::xbgr, {0x44, 0x33, 0x22, 0x11}}, {Format::abgr, {0x44, 0x33, 0x22, 0x11}},
    };
    for (const auto &c : cases) {
        // Two rows of two pixels, the picture's rows padded, the mirror's not.
        ScreenPicture picture;
        picture.format = c.format;
        picture.size = QSize(2, 2);
        picture.stride = 12;
        for (int row = 0; row < 2; ++row) {
            for (int x = 0; x < 2; ++x)
                picture.pixels.insert(picture.pixels.end(), c.bytes.begin(), c.bytes.end());
            picture.pixels.insert(picture.pixels.end(), {0xee, 0xee, 0xee, 0xee});
        }
        std::vector<uchar> shown(16, 0);
        ScreenCastGrabber::convert(picture.pixels.data(), picture.stride, picture.size, picture.format, shown.data(), 8);
        for (int pixel = 0; pixel < 4; ++pixel) {
            const uchar *p = shown.data() + pixel * 4;
            EXPECT_EQ(p[0], 0x33) << int(c.format) << " pixel " << pixel;
            EXPECT_EQ(p[1], 0x22) << int(c.format);
            EXPECT_EQ(p[2], 0x11) << int(c.format);
        }
    }
}
