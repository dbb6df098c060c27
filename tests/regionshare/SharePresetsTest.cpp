#include "regionshare/SharePresets.h"

#include <gtest/gtest.h>

namespace {
using List = QList<SharePreset>;

QString describe(const List &list)
{
    QStringList titles;
    for (const SharePreset &preset : list)
        titles << preset.title();
    return titles.join(QStringLiteral(", "));
}

struct FitCase {
    int availW;
    int availH;
    List expected;
};

class ThatFit : public testing::TestWithParam<FitCase> {};

TEST_P(ThatFit, offersTheSizesThatFitLedByTheLargestWhenItIsBigger)
{
    const FitCase &c = GetParam();
    EXPECT_EQ(describe(SharePresets::thatFit(c.availW, c.availH)), describe(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    AvailablePixels, ThatFit,
    testing::Values(
        // A 1440 × 900-point 2× display with a 1440 × 875 visible area, less the 24-pixel margin.
        FitCase{2856, 1726, {{2856, 1606}, {2560, 1440}, {1920, 1080}, {1600, 900}, {1280, 720}, {960, 540}, {640, 360}}},
        // A 1920 × 1080 1× screen: 1920 × 1080 itself does not fit inside the margin.
        FitCase{1908, 1068, {{1898, 1068}, {1600, 900}, {1280, 720}, {960, 540}, {640, 360}}},
        // A 3840 × 2160 1× screen: 3840 × 2160 itself does not fit inside the margin, and the
        // 3818 × 2148 that does is bigger than every standard size that fits, so it leads.
        FitCase{3828, 2148, {{3818, 2148}, {3200, 1800}, {2880, 1620}, {2560, 1440}, {1920, 1080}, {1600, 900},
                             {1280, 720}, {960, 540}, {640, 360}}},
        // Exactly room for 3840 × 2160 plus 2 pixels: the standard size is within 2 of the largest.
        FitCase{3842, 2162, {{3840, 2160}, {3200, 1800}, {2880, 1620}, {2560, 1440}, {1920, 1080}, {1600, 900},
                             {1280, 720}, {960, 540}, {640, 360}}},
        // Room for 3840 × 2160 and more height: the width decides, and the largest 16:9 size is
        // the standard one.
        FitCase{3840, 2200, {{3840, 2160}, {3200, 1800}, {2880, 1620}, {2560, 1440}, {1920, 1080}, {1600, 900},
                             {1280, 720}, {960, 540}, {640, 360}}},
        // Smaller than every standard size: only the largest 16:9 size.
        FitCase{500, 300, {{500, 280}}},
        // Tiny: never below 160 × 90, so the list is never empty.
        FitCase{100, 50, {{160, 90}}}));

TEST(Largest16x9, widthLimitedHeightLimitedAndTheFallbackToTheFirstWidth)
{
    // Width decides: 9 × 2856 ÷ 32 = 803.25, so 803 × 2.
    EXPECT_EQ(SharePresets::largest16x9(2856, 1726), (SharePreset{2856, 1606}));
    // Height decides: 1068 high, 16 × 1068 ÷ 9 = 1898.67, rounded down to even.
    EXPECT_EQ(SharePresets::largest16x9(1908, 1068), (SharePreset{1898, 1068}));
    // Odd sizes are rounded down to even.
    EXPECT_EQ(SharePresets::largest16x9(1001, 2000), (SharePreset{1000, 562}));
    EXPECT_EQ(SharePresets::largest16x9(4000, 721), (SharePreset{1280, 720}));
    // The width from the height would exceed what is available: the first width stays.
    EXPECT_EQ(SharePresets::largest16x9(100, 50), (SharePreset{160, 90}));
}

TEST(Nearest, smallestSquaredDistanceAndTheEarlierOneOnATie)
{
    const List list{{1920, 1080}, {1600, 900}, {1280, 720}};
    EXPECT_EQ(SharePresets::nearest(1917, 1080, list), (SharePreset{1920, 1080}));
    EXPECT_EQ(SharePresets::nearest(1300, 700, list), (SharePreset{1280, 720}));
    // 1760 × 990 is exactly between 1920 × 1080 and 1600 × 900: the earlier wins, whichever that is.
    EXPECT_EQ(SharePresets::nearest(1760, 990, list), (SharePreset{1920, 1080}));
    EXPECT_EQ(SharePresets::nearest(1760, 990, List{{1600, 900}, {1920, 1080}}), (SharePreset{1600, 900}));
    // 1440 × 810 lies exactly between 1280 × 720 and 1600 × 900.
    EXPECT_EQ(SharePresets::nearest(1440, 810, List{{1280, 720}, {1600, 900}}), (SharePreset{1280, 720}));
}

TEST(SnapTarget, leavesSizesWithinTwoPixelsAloneAndSnapsTheRest)
{
    const List list = SharePresets::thatFit(2856, 1726);
    // Within 2 pixels in both directions: left unchanged.
    EXPECT_EQ(SharePresets::snapTarget(1918, 1082, list), std::nullopt);
    EXPECT_EQ(SharePresets::snapTarget(1922, 1078, list), std::nullopt);
    // 3 pixels off in one direction is too far.
    EXPECT_EQ(SharePresets::snapTarget(1917, 1080, list), (SharePreset{1920, 1080}));
    EXPECT_EQ(SharePresets::snapTarget(1920, 1083, list), (SharePreset{1920, 1080}));
    // The default 1280 × 720-point frame on a 2× display: 2536 × 1416 snaps to 2560 × 1440.
    EXPECT_EQ(SharePresets::snapTarget(2536, 1416, list), (SharePreset{2560, 1440}));
}

TEST(SharePreset, titleUsesTheMultiplicationSign)
{
    EXPECT_EQ(SharePreset({1920, 1080}).title(), QStringLiteral("1920 × 1080"));
}
} // namespace
