// The recording HUD: where it goes, what it shows, and that its buttons run the recording
// without taking the keyboard from anyone.

#include "SyntheticInput.h"
#include "TestSupport.h"
#include "app/AppState.h"
#include "app/RecordingControl.h"
#include "fakes/FakeCaptureServices.h"
#include "fakes/FakePlatform.h"
#include "ui/HUDButton.h"
#include "ui/RecordingHUDController.h"
#include "ui/RecordingHUDView.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QWindow>
#include <gtest/gtest.h>

using TestSupport::waitUntil;

namespace {
// The same two screens as in the menu test. kHud is the HUD size passed to placement: 400 wide and
// 36 high.
const ScreenInfo kMain{7, QStringLiteral("Main"), QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1050), 1.0, true};
const ScreenInfo kSide{9, QStringLiteral("Side"), QRect(1920, 0, 1280, 720), QRect(1920, 0, 1280, 720), 1.0, true};
const QSize kHud(400, 36);

struct Hud : ::testing::Test {
    Hud()
    {
        // Written before the AppState is built in this body, so micEnabled is already false when
        // the app starts.
        fake.settings.values[QStringLiteral("welcomeShown")] = true;
        fake.settings.values[QStringLiteral("micEnabled")] = false;
        fake.screens.list = {kMain, kSide};
        CaptureServices services;
        services.recorder = std::make_unique<FakeRecorder>();
        services.overlays = std::make_unique<FakeOverlays>();
        // Kept before the move so the test can inspect the recorder that the app goes on to own.
        recorder = static_cast<FakeRecorder *>(services.recorder.get());
        app = std::make_unique<AppState>(fake.platform(), std::move(services));
        hud = std::make_unique<RecordingHUDController>(*app);
    }
    // Destroys the controller, which was built on *app, before the app.
    ~Hud() override
    {
        hud.reset();
        app.reset();
    }
    // Runs the start to completion. A failed ASSERT here ends only this helper, not the calling
    // test.
    void record(quint32 displayID, std::optional<QRectF> region)
    {
        TestSupport::run(app->recording().startRecording(displayID, region, false, false));
        ASSERT_TRUE(app->phase().is(AppPhase::Kind::recording));
    }

    TestSupport::PrivateHome home;
    FakePlatform fake;
    FakeRecorder *recorder = nullptr;
    std::unique_ptr<AppState> app;
    std::unique_ptr<RecordingHUDController> hud;
};
} // namespace

TEST_F(Hud, Placement)
{
    FakeScreens one;
    one.list = {kMain};
    FakeScreens none;
    // Rows are HUD top-left positions. A region's HUD is centred under it, 12 points below. For
    // example, x 200 + 640/2 − 400/2 = 320 and y 150 + 360 + 12 = 522. With no room below, it goes
    // above: 700 − 12 − 36 = 652. At an edge it is kept 8 points in, so on the right 1920 − 400 −
    // 8 = 1512. Full screen places it 20 points above the bottom of the available area, centred,
    // and on the other screen when one exists: 1920 + (1280 − 400)/2.
    const struct {
        const char *what;
        const FakeScreens &screens;
        quint32 display;
        std::optional<QRectF> region;
        std::optional<QPoint> expected;
    } cases[] = {
        {"12 points below the region, centred", one, 7, QRectF(200, 150, 640, 360), QPoint(320, 522)},
        {"region on the second screen", fake.screens, 9, QRectF(100, 100, 400, 300), QPoint(1920 + 100, 412)},
        {"region touching the bottom: above it", one, 7, QRectF(600, 700, 400, 380), QPoint(600, 700 - 12 - 36)},
        {"region at the left edge: 8 points in", one, 7, QRectF(0, 100, 100, 100), QPoint(8, 212)},
        {"region at the right edge", one, 7, QRectF(1800, 100, 120, 100), QPoint(1920 - 400 - 8, 212)},
        {"unknown display: the main screen", one, 1234, QRectF(200, 150, 640, 360), QPoint(320, 522)},
        {"full screen, alone: bottom centre", one, 7, std::nullopt, QPoint(760, 1050 - 20 - 36)},
        {"full screen with another screen: there", fake.screens, 7, std::nullopt, QPoint(1920 + 440, 720 - 20 - 36)},
        {"whole-height region with another screen: there", fake.screens, 7, QRectF(0, 0, 1920, 1080), QPoint(1920 + 440, 720 - 20 - 36)},
        {"whole-height region, alone: inside it", one, 7, QRectF(0, 0, 1920, 1080), QPoint(760, 8)},
        {"no screen at all", none, 7, QRectF(0, 0, 10, 10), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RecordingHUDController::placement(c.screens, c.display, c.region, kHud), c.expected) << c.what;
}

TEST_F(Hud, ShownWhileRecordingAndFollowingTheState)
{
    // There is no panel until a recording starts.
    EXPECT_EQ(hud->panel(), nullptr);
    record(7, QRectF(200, 150, 640, 360));
    ASSERT_NE(hud->panel(), nullptr);
    RecordingHUDView &view = *hud->panel();
    EXPECT_TRUE(view.isVisible());
    // The panel is flagged never to take focus, stay on top and have no frame.
    EXPECT_TRUE(view.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(view.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(view.windowFlags().testFlag(Qt::FramelessWindowHint));
    // Horizontally centred on the region centre, 200 + 640/2 = 520, using the view's actual width,
    // and 12 points below the region.
    EXPECT_EQ(view.pos(), QPoint(520 - view.width() / 2, 522));
    EXPECT_TRUE(view.showsNoAudio()); // neither the microphone nor the system audio
    EXPECT_EQ(view.dotColor(), QColor(255, 59, 48));
    EXPECT_EQ(view.pauseButton().text(), QStringLiteral("Pause"));
    EXPECT_EQ(view.stopButton().tint(), QColor::fromRgbF(1.0f, 0.47f, 0.47f));
    EXPECT_EQ(view.redoButton().toolTip(), QStringLiteral("Throw this take away and start the same recording again"));

    // Either audio source alone clears the no-audio indication.
    app->setSystemAudioEnabled(true);
    EXPECT_FALSE(view.showsNoAudio());
    app->setSystemAudioEnabled(false);
    app->setMicEnabled(true);
    EXPECT_FALSE(view.showsNoAudio());

    // Clicks act asynchronously, so the test waits on the state. While paused, the dot turns from
    // red to orange and the button reads "Resume".
    view.pauseButton().click();
    ASSERT_TRUE(waitUntil([&] { return app->recordingPaused(); }));
    EXPECT_EQ(view.dotColor(), QColor(255, 149, 0));
    EXPECT_EQ(view.pauseButton().text(), QStringLiteral("Resume"));
    view.pauseButton().click();
    ASSERT_TRUE(waitUntil([&] { return !app->recordingPaused(); }));
    // Pausing and resuming keep the same panel.
    EXPECT_EQ(hud->panel(), &view); // resuming keeps the same HUD

    // Discarding removes the panel and returns the app to idle.
    view.discardButton().click();
    ASSERT_TRUE(waitUntil([&] { return hud->panel() == nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return app->phase().is(AppPhase::Kind::idle); }));
}

TEST_F(Hud, ItsStopIsClickedForRealWithoutTakingTheKeyboard)
{
    if (!SyntheticInput::haveDisplay())
        GTEST_SKIP() << "needs the test X server";
    // Someone types in another window; the HUD must leave them the keyboard.
    QLineEdit typing;
    typing.setWindowTitle(QStringLiteral("Typing"));
    typing.setGeometry(1200, 100, 300, 40);
    typing.show();
    typing.activateWindow();
    // The test waits until the other window is active, so the later focus check compares against a
    // window that really held focus.
    ASSERT_TRUE(waitUntil([&] { return typing.isActiveWindow(); }));

    record(7, QRectF(200, 150, 640, 360));
    RecordingHUDView *view = hud->panel();
    ASSERT_NE(view, nullptr);
    // Synthetic input is sent only once the window is exposed.
    ASSERT_TRUE(waitUntil([&] { return view->windowHandle() && view->windowHandle()->isExposed(); }));

    // Dragged by its background, then its buttons are clicked where it now is.
    const QPoint grip = view->mapToGlobal(QPoint(4, view->height() / 2));
    ASSERT_TRUE(SyntheticInput::drag(grip, {grip + QPoint(30, 20), grip + QPoint(60, 40)}));
    // After the drag, the panel has moved by the total drag offset of (60, 40) from its placed
    // position.
    ASSERT_TRUE(waitUntil([&] { return view->pos() == QPoint(520 - view->width() / 2 + 60, 522 + 40); }))
        << view->pos().x() << "," << view->pos().y();

    HUDButton &pause = view->pauseButton();
    ASSERT_TRUE(SyntheticInput::click(pause.mapToGlobal(pause.rect().center())));
    ASSERT_TRUE(waitUntil([&] { return app->recordingPaused(); }));
    // The X server's own answer: the keyboard still goes to the other window.
    QProcess focus;
    focus.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});
    // The external focus query gets up to 10 seconds.
    ASSERT_TRUE(focus.waitForFinished(10000));
    // The window ID the query prints must equal the typing window's native ID.
    EXPECT_EQ(focus.readAllStandardOutput().trimmed().toULongLong(), typing.winId());
    EXPECT_NE(QApplication::activeWindow(), static_cast<QWidget *>(view));

    HUDButton &stop = view->stopButton();
    ASSERT_TRUE(SyntheticInput::click(stop.mapToGlobal(stop.rect().center())));
    ASSERT_TRUE(waitUntil([&] { return !app->phase().is(AppPhase::Kind::recording); }));
    // A single click reaches the fake recorder's stop exactly once.
    EXPECT_EQ(recorder->stopCalls, 1);
    ASSERT_TRUE(waitUntil([&] { return hud->panel() == nullptr; }));
}
