/*
 * Checks RegionSelector in three ways. First its static helpers are checked with plain values.
 * Then a selection is driven by Qt mouse and key events sent straight to its overlay widgets, over
 * FakeScreens and FakeKeyGrabber. Finally the same flow runs under the two-screen test X server,
 * with QtScreens, X11KeyGrabber and real pointer and keyboard input. Every selection starts
 * through collect, which stores what selectRegion answers in an Outcome: an empty outer optional
 * means no answer yet, and an inner nullopt means the selection ended with nothing.
 */
#include "SyntheticInput.h"
#include "TestSupport.h"
#include "capture/RegionSelector.h"
#include "fakes/FakeKeyGrabber.h"
#include "fakes/FakePlatform.h"
#include "platform/HotKeyCombo.h"
#include "platform/linux/QtScreens.h"
#include "platform/linux/X11KeyGrabber.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

using TestSupport::waitUntil;
using Outcome = std::optional<std::optional<RegionSelection>>;

namespace {

// The tests read selector.overlays() right after calling this, so they rely on selectRegion having
// opened its overlays before the task first suspends.
QCoro::Task<> collect(RegionSelector &selector, Outcome &outcome)
{
    outcome = co_await selector.selectRegion();
}

// The visible area is set to the whole frame; scale 1 and online are the defaults most tests want.
ScreenInfo screen(quint32 id, QRect frame, qreal scale = 1, bool online = true)
{
    ScreenInfo info;
    info.displayID = id;
    info.frame = frame;
    info.visibleArea = frame;
    info.scale = scale;
    info.online = online;
    return info;
}

void sendMouse(QWidget *view, QEvent::Type type, QPointF at)
{
    // Press and move report the left button as held and release reports none held, matching the
    // button state after each real event.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    // The global position is derived from the widget, so a point given in overlay coordinates maps
    // to the same spot on the desktop.
    QMouseEvent event(type, at, view->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &event);
}

int visibleTopLevels()
{
    int count = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        count += widget->isVisible() ? 1 : 0;
    return count;
}

} // namespace

// A screen is kept only if its ID is nonzero, it is online and its frame covers at least one
// pixel; 1 × 1 points at scale 0.5 is half a pixel, so that screen is dropped.
TEST(RegionSelector, CoversScreensWithAnIdOnlineAndWithPixels)
{
    const ScreenInfo good = screen(7, {0, 0, 1920, 1080});
    const ScreenInfo noId = screen(0, {1920, 0, 800, 600});
    const ScreenInfo offline = screen(8, {0, 1080, 800, 600}, 1, false);
    const ScreenInfo empty = screen(9, {0, 0, 0, 0});
    const ScreenInfo tooSmallForAPixel = screen(10, {0, 0, 1, 1}, 0.5);
    EXPECT_EQ(RegionSelector::connectedScreens({noId, good, offline, empty, tooSmallForAPixel}), QList<ScreenInfo>{good});
    // When nothing qualifies, every screen is covered.
    const QList<ScreenInfo> none{noId, offline, empty};
    // Rather than cover no screen at all, the whole list is returned unchanged.
    EXPECT_EQ(RegionSelector::connectedScreens(none), none);
}

TEST(RegionSelector, SizeLabelSitsBelowTheRectangleUnlessTheBottomIsNear)
{
    // With a 60 × 14 label and a 200 × 100 rectangle at (100, 100), x = 300 − 8 − 60 = 232 and y =
    // 200 + 8 = 208.
    const QSizeF text(60, 14);
    // 8 points in from the right edge and 8 points below the lower edge.
    EXPECT_EQ(RegionSelector::sizeLabelRect(QRectF(100, 100, 200, 100), text, 1080), QRectF(232, 208, 60, 14));
    // A rectangle ending 3 points above the bottom: inside, 8 points above its lower edge.
    EXPECT_EQ(RegionSelector::sizeLabelRect(QRectF(100, 977, 200, 100), text, 1080), QRectF(232, 1055, 60, 14));
    // Exactly 4 points of room is still enough.
    EXPECT_EQ(RegionSelector::sizeLabelRect(QRectF(0, 0, 100, 1054), text, 1080), QRectF(32, 1062, 60, 14));

    // Points are multiplied by the scale and cut toward zero, not rounded, so 100.7 × 8.9 at scale
    // 1 reads 100 × 8.
    EXPECT_EQ(RegionSelector::sizeLabelText({200, 100}, 2), QStringLiteral("400 × 200"));
    EXPECT_EQ(RegionSelector::sizeLabelText({100.7, 8.9}, 1), QStringLiteral("100 × 8"));
}

TEST(RegionSelector, DragsDecideBetweenASelectionAndNothing)
{
    FakeScreens screens;
    // The overlays follow this list's order, so overlays[1] belongs to display 12 and takes local
    // points on its 400 × 300 area.
    screens.list = {screen(11, {0, 0, 640, 480}), screen(12, {640, 0, 400, 300})};
    FakeKeyGrabber keys;
    RegionSelector selector(screens, keys);

    // Each case is a press at from, a move through each point, then a release at the last point,
    // or at from when there are none.
    const struct {
        const char *name;
        QPointF from;
        QList<QPointF> through;
        std::optional<QRectF> expected;
    } cases[] = {
        {"down-right", {10, 20}, {{50, 50}, {110, 70}}, QRectF(10, 20, 100, 50)},
        {"up-left gives the same", {110, 70}, {{50, 50}, {10, 20}}, QRectF(10, 20, 100, 50)},
        {"8 x 8 is enough", {5, 5}, {{13, 13}}, QRectF(5, 5, 8, 8)},
        {"7.9 wide is not", {5, 5}, {{12.9, 105}}, std::nullopt},
        {"plain click", {30, 30}, {}, std::nullopt},
        {"leaving the screen stops at its edge", {300, 200}, {{700, -50}}, QRectF(300, 0, 100, 200)},
    };
    // A move to (700, −50) is held to the 400 × 300 overlay at (400, 0), so the drag from (300,
    // 200) becomes 100 × 200 at (300, 0); a drag 7.9 points wide is below the 8-point minimum even
    // at 100 tall.
    for (const auto &c : cases) {
        Outcome outcome;
        // One selector serves every case, so each answer must leave it closed and ready for the
        // next request.
        auto task = collect(selector, outcome);
        const QList<QWidget *> overlays = selector.overlays();
        ASSERT_EQ(overlays.size(), 2) << c.name;
        EXPECT_EQ(overlays[1]->geometry(), QRect(640, 0, 400, 300));
        QWidget *view = overlays[1];
        sendMouse(view, QEvent::MouseButtonPress, c.from);
        for (const QPointF &point : c.through)
            sendMouse(view, QEvent::MouseMove, point);
        sendMouse(view, QEvent::MouseButtonRelease, c.through.isEmpty() ? c.from : c.through.last());
        ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); })) << c.name;
        if (c.expected)
            EXPECT_EQ(*outcome, RegionSelection({12, *c.expected})) << c.name;
        else
            EXPECT_EQ(*outcome, std::nullopt) << c.name;
        EXPECT_FALSE(selector.isOpen());
        // The Escape grab taken for the selection is given back however the selection ended.
        EXPECT_FALSE(keys.holds(HotKeyCombo::escapeKeyCode, 0)) << c.name;
    }
    EXPECT_TRUE(waitUntil([] { return visibleTopLevels() == 0; }));
}

TEST(RegionSelector, SecondRequestAnswersNothingAndEscapeEndsTheFirst)
{
    FakeScreens screens;
    screens.list = {screen(11, {0, 0, 640, 480})};
    FakeKeyGrabber keys;
    RegionSelector selector(screens, keys);

    // While the first request is open, a second one is answered at once with nothing and opens no
    // further overlay.
    Outcome first;
    auto firstTask = collect(selector, first);
    Outcome second;
    auto secondTask = collect(selector, second);
    ASSERT_TRUE(waitUntil([&] { return second.has_value(); }));
    EXPECT_EQ(*second, std::nullopt);
    EXPECT_FALSE(first.has_value());
    ASSERT_EQ(selector.overlays().size(), 1);

    // Escape typed into the overlay itself.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(selector.overlays().first(), &escape);
    ASSERT_TRUE(waitUntil([&] { return first.has_value(); }));
    EXPECT_EQ(*first, std::nullopt);

    // Escape caught system-wide; a later mouse-up finds the selector idle.
    Outcome third;
    // Press and move start a drag, then the fake grabber reports Escape; the drag is dropped and
    // the request ends with nothing.
    auto thirdTask = collect(selector, third);
    QWidget *view = selector.overlays().first();
    sendMouse(view, QEvent::MouseButtonPress, {10, 10});
    sendMouse(view, QEvent::MouseMove, {100, 100});
    keys.press(HotKeyCombo::escapeKeyCode, 0);
    ASSERT_TRUE(waitUntil([&] { return third.has_value(); }));
    EXPECT_EQ(*third, std::nullopt);
}

// With no screens at all the request ends at once, and Escape is never registered with the
// grabber.
TEST(RegionSelector, NoScreensAnswersNothing)
{
    FakeScreens screens;
    FakeKeyGrabber keys;
    RegionSelector selector(screens, keys);
    Outcome outcome;
    auto task = collect(selector, outcome);
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, std::nullopt);
    EXPECT_TRUE(keys.live.isEmpty());
}

// Under the two-screen test X server, with real windows and real input.
class RegionSelectorOnX : public ::testing::Test {
protected:
    // Requires exactly two monitors and takes the one starting at x ≥ 1920 as the right one, which
    // must be 1280 × 720 at (1920, 0).
    void SetUp() override
    {
        SKIP_WITHOUT_DISPLAY();
        ASSERT_EQ(QGuiApplication::screens().size(), 2);
        for (const ScreenInfo &info : qtScreens.screens()) {
            if (info.frame.x() >= 1920)
                right = info;
        }
        ASSERT_EQ(right.frame, QRect(1920, 0, 1280, 720));
    }

    // The task goes into the caller's optional so it lives through the caller's waits; waiting
    // until each overlay's native window is exposed lets input from SyntheticInput reach an
    // overlay rather than whatever lies beneath.
    void open(Outcome &outcome, std::optional<QCoro::Task<>> &task)
    {
        task.emplace(collect(selector, outcome));
        ASSERT_EQ(selector.overlays().size(), 2);
        ASSERT_TRUE(waitUntil([&] {
            for (QWidget *overlay : selector.overlays()) {
                if (!overlay->windowHandle() || !overlay->windowHandle()->isExposed())
                    return false;
            }
            return true;
        }));
    }

    QtScreens qtScreens;
    X11KeyGrabber keys;
    // Members are built in declaration order, so qtScreens and keys exist before the selector that
    // is given them.
    RegionSelector selector{qtScreens, keys};
    ScreenInfo right;
};

TEST_F(RegionSelectorOnX, DragOnTheRightScreenIsRelativeToItsTopLeft)
{
    QScreen *rightScreen = QGuiApplication::screenAt(QPoint(2000, 100));
    ASSERT_NE(rightScreen, nullptr);
    const quint32 rightId = QtScreens::displayIdForOutput(rightScreen->name());

    const struct {
        const char *name;
        QPoint from;
        QPoint to;
    } drags[] = {
        {"forward", {2020, 50}, {2320, 250}},
        {"reverse", {2320, 250}, {2020, 50}},
    };
    for (const auto &drag : drags) {
        Outcome outcome;
        std::optional<QCoro::Task<>> task;
        open(outcome, task);
        // Moving through the midpoint gives the selector at least one motion event between press
        // and release.
        const QPoint middle = (drag.from + drag.to) / 2;
        ASSERT_TRUE(SyntheticInput::drag(drag.from, {middle, drag.to}));
        ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); })) << drag.name;
        // Desktop points (2020, 50) to (2320, 250), less the screen's origin (1920, 0), give (100,
        // 50) with size 300 × 200, in either direction.
        EXPECT_EQ(*outcome, RegionSelection({rightId, QRectF(100, 50, 300, 200)})) << drag.name;
    }
    // Confirms that the two monitors carry different IDs, so the match above is not a coincidence.
    EXPECT_NE(rightId, QtScreens::displayIdForOutput(QGuiApplication::screenAt(QPoint(100, 100))->name()));
}

TEST_F(RegionSelectorOnX, SmallDragsAndClicksCancel)
{
    // (2107, 300) ends 7 points right of the press, short of the 8-point minimum though 200 tall;
    // (2100, 100) is the press point itself.
    const QList<QPoint> ends{{2107, 300}, {2100, 100}};
    for (const QPoint &end : ends) {
        Outcome outcome;
        std::optional<QCoro::Task<>> task;
        open(outcome, task);
        // 7 points wide (or nothing at all): cancelled.
        ASSERT_TRUE(SyntheticInput::drag({2100, 100}, {end}));
        ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
        EXPECT_EQ(*outcome, std::nullopt);
    }
    Outcome outcome;
    std::optional<QCoro::Task<>> task;
    open(outcome, task);
    ASSERT_TRUE(SyntheticInput::click({400, 400}));
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, std::nullopt);
}

TEST_F(RegionSelectorOnX, EscapeCancelsWhileAnotherWindowHasTheKeyboard)
{
    QWidget other;
    other.setWindowTitle(QStringLiteral("elsewhere"));
    other.setGeometry(200, 200, 300, 200);
    other.show();
    ASSERT_TRUE(waitUntil([&] { return other.windowHandle()->isExposed(); }));

    Outcome outcome;
    std::optional<QCoro::Task<>> task;
    open(outcome, task);
    // Keyboard focus moves to the other window, so the overlays no longer have the keyboard and
    // only the system-wide grab can catch Escape.
    ASSERT_TRUE(SyntheticInput::xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(other.winId())}));
    ASSERT_TRUE(waitUntil([&] { return other.isActiveWindow(); }));
    ASSERT_TRUE(SyntheticInput::key(QStringLiteral("Escape")));
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, std::nullopt);
    other.close();

    // Nothing is left behind: no overlay, no grab of Escape.
    EXPECT_TRUE(waitUntil([] { return visibleTopLevels() == 0; }));
    // A status of 0 from registering Escape afresh is taken as the sign that the selector let go
    // of its grab.
    EXPECT_EQ(keys.registerHotKey(HotKeyCombo::escapeKeyCode, 0, HotKeyId{1, 1}, QString()).status, 0);
}
