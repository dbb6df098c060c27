// A whole recording for real under the test X server: the region is dragged with the pointer,
// the recording is paused and resumed, and stopping leaves exactly one joined file.

#include "MediaProbe.h"
#include "SyntheticInput.h"
#include "TestSupport.h"
#include "app/AppState.h"
#include "app/RecordingControl.h"
#include "support/Config.h"
#include "capture/LiveCaptureOverlays.h"
#include "fakes/FakePlatform.h"
#include "platform/linux/FfmpegMediaToolkit.h"
#include "platform/linux/QtScreens.h"
#include "platform/linux/X11KeyGrabber.h"
#include "platform/linux/X11ScreenCapture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QElapsedTimer>
#include <gtest/gtest.h>

using TestSupport::waitUntil;
using Kind = AppPhase::Kind;

TEST(RecordingControlX11, DraggedRegionPausedAndResumedEndsAsOneJoinedFile)
{
    // Without the test X server there is nothing to drag or capture, so the test is skipped rather
    // than failed.
    if (!SyntheticInput::haveDisplay())
        GTEST_SKIP() << "needs the test X server";
    TestSupport::PrivateHome home;
    FakePlatform fake;
    // Both settings are seeded in the fake before AppState is built from this platform, so the run
    // starts with them in place.
    fake.settings.values[QStringLiteral("welcomeShown")] = true;
    fake.settings.values[QStringLiteral("micEnabled")] = false;
    QtScreens screens;
    X11ScreenCapture capture;
    FfmpegMediaToolkit media;
    X11KeyGrabber keys;
    const Platform base = fake.platform();
    // Settings, notifications and the other services come from the fake so they can be inspected;
    // screens, capture, media and keys are the real X11 and ffmpeg ones.
    const Platform platform{base.settings, screens, base.notifications, base.clipboard, base.workspace,
                            base.loginItem, base.credentials, base.webAuth, capture, media, keys, base.cameras, base.desktopShortcuts};
    AppState state(platform);
    // The reference form of dynamic_cast throws std::bad_cast if the overlays are of some other
    // type, which ends the test there.
    auto &overlays = dynamic_cast<LiveCaptureOverlays &>(*state.captureServices().overlays);

    state.recording().startAreaRecording();
    ASSERT_TRUE(waitUntil([&] { return overlays.selector().isOpen(); }));
    TestSupport::spin(200); // let the overlays map before the pointer goes down
    // Pressing at (200, 150) and releasing at (840, 510) spans 840 − 200 = 640 by 510 − 150 = 360,
    // the source rectangle checked below.
    ASSERT_TRUE(SyntheticInput::drag({200, 150}, {{500, 300}, {840, 510}}));
    ASSERT_TRUE(waitUntil([&] { return state.phase().is(Kind::recording); }, 10000)) << state.phase().description().toStdString();
    ASSERT_TRUE(state.recording().activeRecording());
    EXPECT_EQ(state.recording().activeRecording()->sourceRect, QRectF(200, 150, 640, 360));

    // recordedMs adds up only the two stretches of live recording and leaves out the second spent
    // paused, so about 3 seconds are expected.
    QElapsedTimer recorded;
    recorded.start();
    TestSupport::spin(1500);
    ASSERT_TRUE(TestSupport::run(state.recording().togglePauseRecording()));
    qint64 recordedMs = recorded.elapsed();
    ASSERT_TRUE(state.recordingPaused());
    TestSupport::spin(1000);
    ASSERT_TRUE(TestSupport::run(state.recording().togglePauseRecording()));
    // restart begins the second stretch at the moment of resuming.
    recorded.restart();
    TestSupport::spin(1500);
    state.recording().stopRecording();
    recordedMs += recorded.elapsed();
    // Nobody is signed in here: the offer to sign in before sharing is declined.
    ASSERT_TRUE(waitUntil([&] {
        // Looks through every visible top-level message box and clicks its reject button; until
        // such a box appears the lambda returns false and the wait goes on.
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
                for (QAbstractButton *button : box->buttons())
                    if (box->buttonRole(button) == QMessageBox::RejectRole) {
                        button->click();
                        return true;
                    }
        return false;
    }, 30000));
    ASSERT_TRUE(waitUntil([&] { return state.phase().is(Kind::idle); }, 30000));

    // The joined segments are deleted on a worker thread once publishing is over.
    QStringList files;
    // The wait's own result is ignored; the assertion below reports the folder's listing if the
    // count never reaches one.
    waitUntil([&] { return (files = QDir(Config::capturesFolder()).entryList(QDir::Files)).size() == 1; }, 30000);
    ASSERT_EQ(files.size(), 1) << files.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(files.first().startsWith(QStringLiteral("Screen Recording ")));
    const auto probed = MediaProbe::probe(QDir(Config::capturesFolder()).filePath(files.first()));
    ASSERT_TRUE(probed.ok) << probed.errors.toStdString();
    // Allows 0.7 s either way, because the timer brackets the calls to pause, resume and stop
    // rather than the frames actually written.
    EXPECT_NEAR(probed.durationSeconds, recordedMs / 1000.0, 0.7);
    const auto video = probed.ofType(QStringLiteral("video"));
    ASSERT_EQ(video.size(), 1);
    EXPECT_EQ(video.first().codecName, QStringLiteral("h264"));
    // The encoded frame size equals the dragged 640 × 360 rectangle.
    EXPECT_EQ(QSize(video.first().width, video.first().height), QSize(640, 360));
    ASSERT_TRUE(waitUntil([&] { return !fake.notifications.posted.isEmpty(); }));
    // The declined offer ends in a notification that the recording was not shared.
    EXPECT_EQ(fake.notifications.posted.last().title, QStringLiteral("Not shared — not signed in"));
}
