// The frame and its bar under the test X server, driven with real pointer input.

#include "RegionShareTestSupport.h"
#include "SyntheticInput.h"
#include "regionshare/FrameController.h"
#include "regionshare/FrameGeometry.h"
#include "regionshare/RegionShareSettings.h"

#include <QMouseEvent>
#include <QPushButton>
#include <QWindow>
#include <gtest/gtest.h>

namespace {
using RegionShareTest::PrivateXdg;
using RegionShareTest::waitUntil;

// The test desktop's left screen is 1920 × 1080 at the origin; the default frame is 1280 × 720
// centred there, snapped to the 1280 × 720 preset.
const QRectF kDefaultFrame(314, 174, 1292, 732);

// A window counts only once it has a native handle that X reports exposed, so synthetic pointer
// input reaches it.
bool exposed(const QWidget *window)
{
    return window && window->windowHandle() && window->windowHandle()->isExposed();
}

// Records presses that reach it.
class PressRecorder : public QWidget {
public:
    // Frameless and top-level, so it can lie under the frame and record which presses pass through
    // it.
    PressRecorder()
        : QWidget(nullptr, Qt::FramelessWindowHint)
    {
    }
    // Global positions of each press received, for comparing with the points clicked.
    QList<QPoint> presses;

protected:
    void mousePressEvent(QMouseEvent *event) override { presses.append(event->globalPosition().toPoint()); }
};

// Each test gets a private XDG home, so settings saved by one test are never read by the next.
class FrameX11Test : public testing::Test {
protected:
    void SetUp() override
    {
        // Every test drives a real X server, so it is skipped when none is set.
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X display (run under scripts/test-env.sh)";
        // Out of the way of every window the tests make.
        SyntheticInput::moveTo(QPoint(3190, 1070));
    }

    // Starts the controller, optionally with a saved frame, and returns only when both the frame
    // and the bar are on screen.
    void start(const std::optional<QRectF> &saved = std::nullopt)
    {
        // Written before the controller is made, so the new controller finds the saved frame in
        // the settings file.
        if (saved)
            RegionShareSettings(home.settingsPath()).setRegionFrame(*saved);
        frame = std::make_unique<FrameController>(home.settingsPath());
        // Hooked up before show, so any region sent from the first frame on is recorded.
        frame->onRegionChanged = [this](const Region &region) { regions.append(region); };
        frame->show();
        ASSERT_TRUE(waitUntil([&] { return exposed(frame->frameWindow()) && exposed(frame->barWindow()); }));
    }

    // Converts a point in the bar's own coordinates to a global point for SyntheticInput.
    QPoint barPoint(int x, int y) const { return frame->barWindow()->geometry().topLeft() + QPoint(x, y); }

    PrivateXdg home;
    std::unique_ptr<FrameController> frame;
    QList<Region> regions;
};

// The region is the frame inset by the 6-point band: 314 + 6 = 320 and 1292 − 12 = 1280. The bar
// is centred on x 960 (960 − 180 = 780) with its bottom 6 points into the frame (174 + 6 − 34 =
// 146).
TEST_F(FrameX11Test, startsCentredSnappedWithTheBarAboveAndOnlyTheBandOnScreen)
{
    start();
    EXPECT_EQ(frame->frameRect(), kDefaultFrame);
    EXPECT_EQ(QRectF(frame->barWindow()->geometry()), QRectF(780, 146, 360, 34));
    EXPECT_EQ(frame->barWindow()->sizeTitle(), QStringLiteral("1280 × 720  \u25BE"));
    const auto region = frame->region();
    ASSERT_TRUE(region);
    EXPECT_EQ(region->rect, QRectF(320, 180, 1280, 720));
    EXPECT_EQ(region->displayID, ShareScreen::primary()->displayID);
    // Nothing was saved or sent by merely starting.
    EXPECT_TRUE(regions.isEmpty());
    // Starting alone must not create the settings file.
    EXPECT_FALSE(QFile::exists(home.settingsPath()));
}

TEST_F(FrameX11Test, aSavedFrameOnNoScreenFallsBackToTheDefault)
{
    // A saved frame that touches no screen is replaced by the centred default.
    start(QRectF(5000, 5000, 652, 372));
    EXPECT_EQ(frame->frameRect(), kDefaultFrame);
}

TEST_F(FrameX11Test, aSavedFrameOnTheSecondScreenIsKept)
{
    start(QRectF(2000, 100, 652, 372));
    EXPECT_EQ(frame->frameRect(), QRectF(2000, 100, 652, 372));
    const auto region = frame->region();
    ASSERT_TRUE(region);
    // The frame at x 2000 insets to 2006, less the right screen's origin 1920, giving 86; the size
    // is 652 − 12 = 640 by 360.
    EXPECT_EQ(region->rect, QRectF(86, 106, 640, 360));
    EXPECT_NE(region->displayID, ShareScreen::primary()->displayID);
}

TEST_F(FrameX11Test, aClickOnTheBarOpensTheSizeMenuAndAChoiceResizesTheFrame)
{
    start();
    // A click that moves 3 points is still a click.
    ASSERT_TRUE(SyntheticInput::drag(barPoint(60, 17), {barPoint(62, 18), barPoint(63, 17)}));
    ASSERT_TRUE(waitUntil([&] { return frame->barWindow()->openMenu() && frame->barWindow()->openMenu()->isVisible(); }));
    EXPECT_EQ(frame->frameRect(), kDefaultFrame);

    QMenu *menu = frame->barWindow()->openMenu();
    QStringList titles;
    QStringList checked;
    for (QAction *action : menu->actions()) {
        titles << action->text();
        if (action->isChecked())
            checked << action->text();
    }
    // The current size is the only checked entry.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("1898 × 1068"), QStringLiteral("1600 × 900"), QStringLiteral("1280 × 720"),
                                   QStringLiteral("960 × 540"), QStringLiteral("640 × 360")}));
    EXPECT_EQ(checked, QStringList{QStringLiteral("1280 × 720")});

    // Entry 4 is 640 × 360; the frame becomes 652 × 372 around the old centre (960, 540): 960 −
    // 326 = 634 and 540 − 186 = 354.
    menu->actions().at(4)->trigger();
    menu->close();
    // Centred where the frame was; the region goes to the mirror at once and the frame is saved.
    EXPECT_EQ(frame->frameRect(), QRectF(634, 354, 652, 372));
    ASSERT_EQ(regions.size(), 1);
    // A menu choice is a final change, so exactly one region goes out with no debounce wait.
    EXPECT_EQ(regions.last().rect, QRectF(640, 360, 640, 360));
    EXPECT_EQ(RegionShareSettings(home.settingsPath()).regionFrame(), QRectF(634, 354, 652, 372));
    EXPECT_EQ(frame->barWindow()->sizeTitle(), QStringLiteral("640 × 360  \u25BE"));
}

TEST_F(FrameX11Test, draggingTheBarMovesTheFrameWithoutOpeningTheMenu)
{
    start();
    const QPoint from = barPoint(60, 17);
    // The first step is only 2 and 1 points, within click distance; the later steps turn it into a
    // drag that moves the frame by (150, 80).
    ASSERT_TRUE(SyntheticInput::drag(from, {from + QPoint(2, 1), from + QPoint(60, 30), from + QPoint(150, 80)}));
    ASSERT_TRUE(waitUntil([&] { return frame->frameRect() == kDefaultFrame.translated(150, 80) && !regions.isEmpty(); }));
    EXPECT_FALSE(frame->barWindow()->openMenu());
    // The bar moves with the frame: 780 + 150 = 930 and 146 + 80 = 226; the region does too, 320 +
    // 150 = 470 and 180 + 80 = 260.
    EXPECT_EQ(QRectF(frame->barWindow()->geometry()), QRectF(930, 226, 360, 34));
    EXPECT_EQ(regions.last().rect, QRectF(470, 260, 1280, 720));
    // Released drags send at once, leaving nothing pending.
    EXPECT_FALSE(frame->hasPendingNotification());
    EXPECT_EQ(RegionShareSettings(home.settingsPath()).regionFrame(), kDefaultFrame.translated(150, 80));
}

TEST_F(FrameX11Test, theBandResizesDownToTheMinimumAndKeepsThePointerOverTheInterior)
{
    start();
    const QRectF before = frame->frameRect();
    // The right band, halfway down.
    const QPoint grab(int(before.right()) - 3, int(before.center().y()));
    // Pressing 3 points inside the right edge lands on the band, which starts a resize of that
    // edge.
    ASSERT_TRUE(SyntheticInput::xdotool({QStringLiteral("mousemove"), QString::number(grab.x()), QString::number(grab.y()),
                                         QStringLiteral("mousedown"), QStringLiteral("1")}));
    // The move must wait until the press has been seen, or it would not be part of the drag.
    ASSERT_TRUE(waitUntil([&] { return frame->frameWindow()->isDragging(); }));
    // Far past the minimum: the frame stops 160 wide and the pointer now lies over its interior.
    ASSERT_TRUE(SyntheticInput::moveTo(grab - QPoint(1200, 0)));
    // Grabbed at x 1603 and moved to 403, the frame stops at 160 wide from its left edge 314, so
    // its region, x 320 to 468, now holds the pointer.
    ASSERT_TRUE(waitUntil([&] { return frame->frameRect().width() == 160; }));
    EXPECT_EQ(frame->frameRect().left(), before.left());
    EXPECT_TRUE(FrameGeometry::regionRect(frame->frameRect()).contains(grab - QPoint(1200, 0)));
    // The frame still follows the pointer from there.
    ASSERT_TRUE(SyntheticInput::moveTo(grab - QPoint(900, 0)));
    // Moving back to x 703 puts the right edge 900 points left of where it started, a width of
    // 392, so the drag still tracks the pointer after being clamped.
    ASSERT_TRUE(waitUntil([&] { return frame->frameRect().width() == before.width() - 900; }));
    // Nothing is sent while the drag goes on.
    EXPECT_TRUE(regions.isEmpty());
    // Release ends the drag, which snaps the size and sends the region.
    ASSERT_TRUE(SyntheticInput::xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
    ASSERT_TRUE(waitUntil([&] { return !regions.isEmpty(); }));
    EXPECT_FALSE(frame->frameWindow()->isDragging());
    // Released at 392 × 732: snapped to the nearest preset and sent.
    EXPECT_EQ(frame->pixelSize(), QSize(640, 360));
    EXPECT_EQ(regions.last().rect.size(), QSizeF(640, 360));
}

// Mirrors the right-band case: the left edge moves, clamps at 160 wide and the right edge stays
// where it was.
TEST_F(FrameX11Test, theLeftBandStopsAtTheMinimumWithTheRightEdgeInPlace)
{
    start();
    const QRectF before = frame->frameRect();
    const QPoint grab(int(before.left()) + 2, int(before.center().y()));
    // Press, a short move and a far move run in one xdotool call, so the drag happens without
    // waiting in between.
    ASSERT_TRUE(SyntheticInput::xdotool({QStringLiteral("mousemove"), QString::number(grab.x()), QString::number(grab.y()),
                                         QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
                                         QString::number(grab.x() + 100), QString::number(grab.y()),
                                         QStringLiteral("mousemove"), QString::number(grab.x() + 1500),
                                         QString::number(grab.y())}));
    ASSERT_TRUE(waitUntil([&] { return frame->frameRect().width() == 160; }));
    EXPECT_EQ(frame->frameRect().right(), before.right());
    ASSERT_TRUE(SyntheticInput::xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
    ASSERT_TRUE(waitUntil([&] { return !frame->frameWindow()->isDragging(); }));
}

// A window is laid under the whole frame first so a press passing through the interior has
// somewhere to land.
TEST_F(FrameX11Test, clicksInsideTheFramePassThroughToTheWindowBelow)
{
    PressRecorder below;
    below.setGeometry(200, 100, 1500, 900);
    below.show();
    ASSERT_TRUE(waitUntil([&] { return exposed(&below); }));
    start();

    const QPoint inside = kDefaultFrame.center().toPoint();
    // The frame's centre lies in its interior, so the press must reach the window below at the
    // same global point.
    ASSERT_TRUE(SyntheticInput::click(inside));
    ASSERT_TRUE(waitUntil([&] { return !below.presses.isEmpty(); }));
    EXPECT_EQ(below.presses.last(), inside);

    // The band itself is the frame's: a press there resizes, the window below gets nothing.
    const int before = int(below.presses.size());
    // 3 points in from the left edge is on the band.
    const QPoint onBand(int(kDefaultFrame.left()) + 3, inside.y());
    ASSERT_TRUE(SyntheticInput::click(onBand));
    // Even without movement, the band press and release ends as a final change and sends a region,
    // which marks that the frame took the press.
    ASSERT_TRUE(waitUntil([&] { return !regions.isEmpty(); }));
    EXPECT_EQ(below.presses.size(), before);
}

// Drives the frame directly to test when regions are sent: live moves are held until they pause,
// and a final change goes out at once.
TEST_F(FrameX11Test, liveChangesAreSentOnceTheyPauseAndFinalOnesAtOnce)
{
    start();
    // Three live moves of 10 points add up to 30, so the one region sent after the pause starts at
    // 320 + 30 = 350.
    frame->moveBy(QPointF(10, 0));
    frame->moveBy(QPointF(10, 0));
    frame->moveBy(QPointF(10, 0));
    EXPECT_TRUE(regions.isEmpty());
    EXPECT_TRUE(frame->hasPendingNotification());
    ASSERT_TRUE(waitUntil([&] { return !regions.isEmpty(); }));
    ASSERT_EQ(regions.size(), 1);
    EXPECT_EQ(regions.last().rect, QRectF(350, 180, 1280, 720));

    // A final change cancels a pending live one and is sent at once.
    frame->moveBy(QPointF(0, 20));
    // frameChanged(false) marks the change as final, so the pending live notice is dropped and the
    // region is sent in the same call.
    frame->frameChanged(false);
    EXPECT_FALSE(frame->hasPendingNotification());
    ASSERT_EQ(regions.size(), 2);
    EXPECT_EQ(regions.last().rect, QRectF(350, 200, 1280, 720));

    // Moved so that less than 64 points stay on the screens: nothing is sent.
    frame->moveBy(QPointF(2000, 0));
    frame->moveBy(QPointF(0, 2000));
    frame->frameChanged(false);
    EXPECT_EQ(regions.size(), 2);
}
} // namespace
