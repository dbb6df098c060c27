#include "regionshare/BandDrag.h"
#include "regionshare/FrameGeometry.h"
#include "regionshare/MirrorGeometry.h"

#include <gtest/gtest.h>

namespace {
using namespace FrameGeometry;

// The test desktop's layout: a 1920 × 1080 screen and a 1280 × 720 one to its right.
const ShareScreen kLeft{11, QStringLiteral("LEFT"), QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1080), 1.0};
const ShareScreen kRight{22, QStringLiteral("RIGHT"), QRectF(1920, 0, 1280, 720), QRectF(1920, 0, 1280, 720), 1.0};
// A 1440 × 900-point 2× laptop display with a 25-point panel at the top.
const ShareScreen kLaptop{33, QStringLiteral("eDP-1"), QRectF(0, 0, 1440, 900), QRectF(0, 25, 1440, 875), 2.0};

TEST(RegionFor, takesTheScreenHoldingTheCentreAndClipsToIt)
{
    const QList<ShareScreen> screens{kLeft, kRight};
    // Wholly on the left screen.
    EXPECT_EQ(regionFor(QRectF(100, 50, 640, 360), screens), (Region{11, QRectF(100, 50, 640, 360)}));
    // Wholly on the right screen, in that screen's own coordinates.
    EXPECT_EQ(regionFor(QRectF(2000, 100, 640, 360), screens), (Region{22, QRectF(80, 100, 640, 360)}));
    // Straddling, centre on the right: the part on the left screen is cut off.
    EXPECT_EQ(regionFor(QRectF(1700, 100, 800, 400), screens), (Region{22, QRectF(0, 100, 580, 400)}));
    // Straddling, centre on the left: clipped at the left screen's right edge.
    EXPECT_EQ(regionFor(QRectF(1500, 100, 800, 400), screens), (Region{11, QRectF(1500, 100, 420, 400)}));
    // Centre below the short right screen (on no screen): the first screen is used, and
    // nothing of the rectangle lies on it.
    EXPECT_EQ(regionFor(QRectF(2200, 800, 300, 200), screens), std::nullopt);
    // Less than 64 points left on its screen: no region.
    EXPECT_EQ(regionFor(QRectF(1880, 100, 60, 400), screens), std::nullopt);
    EXPECT_EQ(regionFor(QRectF(100, 1020, 400, 100), screens), std::nullopt);
    // Exactly 64 × 64 is enough.
    EXPECT_EQ(regionFor(QRectF(1856, 0, 64, 64), screens), (Region{11, QRectF(1856, 0, 64, 64)}));
    EXPECT_EQ(regionFor(QRectF(0, 0, 640, 360), {}), std::nullopt);
}

TEST(FrameGeometry, firstStartOnA2xLaptopSnapsTheDefaultFrameTo2560x1440)
{
    const QRectF initial = initialFrame(std::nullopt, {kLaptop});
    EXPECT_EQ(initial.size(), QSizeF(1280, 720));
    EXPECT_EQ(initial.center(), kLaptop.visibleArea.center());
    EXPECT_EQ(pixelSize(initial, 2.0), QSize(2536, 1416));

    const QList<SharePreset> offered = presets(initial, kLaptop);
    ASSERT_FALSE(offered.isEmpty());
    EXPECT_EQ(offered.first(), (SharePreset{2856, 1606}));
    const auto target = SharePresets::snapTarget(2536, 1416, offered);
    ASSERT_TRUE(target);
    const QRectF snapped = placeInterior(initial, target->width, target->height, 2.0, kLaptop.visibleArea);
    EXPECT_EQ(snapped.size(), QSizeF(1292, 732));
    EXPECT_EQ(snapped.center(), initial.center());
    EXPECT_EQ(pixelSize(snapped, 2.0), QSize(2560, 1440));
}

TEST(FrameGeometry, placeInteriorKeepsTheFrameInsideTheVisibleArea)
{
    // Grown near the right edge: pushed back inside.
    QRectF placed = placeInterior(QRectF(1500, 600, 412, 292), 1280, 720, 1.0, kLeft.visibleArea);
    EXPECT_EQ(placed, QRectF(1920 - 1292, 1080 - 732, 1292, 732));
    // Near the top-left corner.
    placed = placeInterior(QRectF(-100, -50, 400, 300), 960, 540, 1.0, kLeft.visibleArea);
    EXPECT_EQ(placed.topLeft(), QPointF(0, 0));
    // Wider than the visible area: pinned to its left (and top).
    placed = placeInterior(QRectF(2000, 100, 400, 300), 1920, 1080, 1.0, kRight.visibleArea);
    EXPECT_EQ(placed.topLeft(), QPointF(1920, 0));
    // Without a known screen, only centred.
    placed = placeInterior(QRectF(0, 0, 112, 112), 200, 100, 2.0, std::nullopt);
    EXPECT_EQ(placed, QRectF(0, 25, 112, 62));
}

TEST(FrameGeometry, theBarSitsAboveTheFrameAndNeverOverTheRegion)
{
    const QRectF frame(314, 174, 1292, 732);
    const QRectF bar = barRect(frame);
    EXPECT_EQ(bar, QRectF(960 - 180, 174 + 6 - 34, 360, 34));
    // Neither the band nor the bar reaches into the region, whatever the frame's size.
    for (const QRectF &any : {frame, QRectF(0, 0, 160, 160), QRectF(10, 20, 3852, 2172)}) {
        const QRectF region = regionRect(any);
        EXPECT_FALSE(barRect(any).intersects(region));
        EXPECT_EQ(region, any.adjusted(6, 6, -6, -6));
    }
}

TEST(FrameGeometry, aSavedFrameIsUsedOnlyWhenItTouchesAScreen)
{
    const QList<ShareScreen> screens{kLeft, kRight};
    const QRectF centred(320, 180, 1280, 720);
    // On the right screen: kept.
    EXPECT_EQ(initialFrame(QRectF(2000, 100, 652, 372), screens), QRectF(2000, 100, 652, 372));
    // Only partly on a screen: kept (the snap will bring it inside).
    EXPECT_EQ(initialFrame(QRectF(-600, 100, 652, 372), screens), QRectF(-600, 100, 652, 372));
    // On a display no longer attached: the default.
    EXPECT_EQ(initialFrame(QRectF(3300, 100, 652, 372), screens), centred);
    EXPECT_EQ(initialFrame(QRectF(2000, 800, 652, 372), screens), centred);
    // Nothing saved.
    EXPECT_EQ(initialFrame(std::nullopt, screens), centred);
    // No screen at all: centred on 1600 × 1000 at the origin.
    EXPECT_EQ(initialFrame(std::nullopt, {}), QRectF(160, 140, 1280, 720));
}

TEST(FrameGeometry, aFrameWhoseScreenWentAwayMovesToARemainingOne)
{
    // The frame was on the right screen, which is gone.
    const QRectF onRight(2000, 100, 652, 372);
    EXPECT_EQ(keptOnScreens(onRight, {kLeft}), QRectF(960 - 326, 540 - 186, 652, 372));
    // Still on a screen: left where it is.
    EXPECT_EQ(keptOnScreens(onRight, {kLeft, kRight}), onRight);
    // Mostly on the right screen but its centre beyond: moved to the screen it overlaps most.
    EXPECT_EQ(keptOnScreens(QRectF(2700, 600, 652, 372), {kLeft, kRight}).center(), kRight.visibleArea.center());
}

TEST(BandDrag, edgesFromWherePressedAndTheMinimumSize)
{
    const QRectF frame(100, 100, 500, 400);
    // Left band, middle height: the left edge only.
    BandDrag drag = BandDrag::begin(QPointF(3, 200), QPointF(103, 300), frame);
    EXPECT_TRUE(drag.left && !drag.right && !drag.top && !drag.bottom);
    // Dragging it right by 100 narrows the frame; the right edge stays.
    EXPECT_EQ(drag.frameAt(QPointF(203, 300)), QRectF(200, 100, 400, 400));
    // Far to the right: stops at 160 wide, right edge still at 600.
    EXPECT_EQ(drag.frameAt(QPointF(2000, 300)), QRectF(440, 100, 160, 400));
    // To the left: wider.
    EXPECT_EQ(drag.frameAt(QPointF(53, 300)), QRectF(50, 100, 550, 400));

    // Top-right corner grabs two edges.
    drag = BandDrag::begin(QPointF(497, 2), QPointF(597, 102), frame);
    EXPECT_TRUE(drag.right && drag.top && !drag.left && !drag.bottom);
    EXPECT_EQ(drag.frameAt(QPointF(647, 52)), QRectF(100, 50, 550, 450));
    // Shrinking past the minimum in both directions: the top stops with the frame 160 high,
    // the right edge with it 160 wide.
    EXPECT_EQ(drag.frameAt(QPointF(-1000, 2000)), QRectF(100, 340, 160, 160));

    // Bottom band, away from the corners.
    drag = BandDrag::begin(QPointF(250, 397), QPointF(350, 497), frame);
    EXPECT_TRUE(drag.bottom && !drag.top && !drag.left && !drag.right);
    EXPECT_EQ(drag.frameAt(QPointF(350, 200)), QRectF(100, 100, 500, 160));

    // A press that grabs no edge moves the whole frame.
    drag = BandDrag::begin(QPointF(250, 200), QPointF(350, 300), frame);
    EXPECT_EQ(drag.frameAt(QPointF(360, 280)), QRectF(110, 80, 500, 400));
}

TEST(BandDrag, cursorsTellWhichEdgesAPressMoves)
{
    const QSizeF size(500, 400);
    EXPECT_EQ(BandDrag::cursorAt(QPointF(3, 200), size), Qt::SizeHorCursor);
    EXPECT_EQ(BandDrag::cursorAt(QPointF(497, 200), size), Qt::SizeHorCursor);
    EXPECT_EQ(BandDrag::cursorAt(QPointF(250, 3), size), Qt::SizeVerCursor);
    EXPECT_EQ(BandDrag::cursorAt(QPointF(250, 397), size), Qt::SizeVerCursor);
    EXPECT_EQ(BandDrag::cursorAt(QPointF(3, 3), size), Qt::SizeFDiagCursor);
    EXPECT_EQ(BandDrag::cursorAt(QPointF(497, 397), size), Qt::SizeFDiagCursor);
    EXPECT_EQ(BandDrag::cursorAt(QPointF(497, 3), size), Qt::SizeBDiagCursor);
}

TEST(MirrorPlacement, keepsTheMirrorWindowOffTheRegion)
{
    const QList<ShareScreen> screens{kLeft, kRight};
    const QRectF region(320, 180, 1280, 720);
    // Not over the region: stays.
    EXPECT_EQ(MirrorGeometry::placeClearOf(QRectF(1700, 100, 200, 100), region, screens), QPointF(1700, 100));
    // Over it, and as big as the right screen: moved there.
    EXPECT_EQ(MirrorGeometry::placeClearOf(QRectF(120, 120, 1280, 720), region, screens), QPointF(1920, 0));
    // Small enough for the strip beside the region on the same screen.
    EXPECT_EQ(MirrorGeometry::placeClearOf(QRectF(120, 120, 300, 200), region, screens), QPointF(10, 440));
    // Nowhere to go.
    EXPECT_EQ(MirrorGeometry::placeClearOf(QRectF(120, 120, 1900, 1000), region, {kLeft}), std::nullopt);
}
} // namespace
