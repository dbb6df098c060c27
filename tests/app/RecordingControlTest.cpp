// Recording control and finishing, driven against an in-memory recorder, overlays and media
// toolkit, with the recording clock in the test's hands.

#include "TestSupport.h"
#include "app/AppState.h"
#include "app/CaptureGate.h"
#include "app/InterruptedRecordings.h"
#include "app/Publisher.h"
#include "app/RecordingControl.h"
#include "app/RecordingFinisher.h"
#include "app/AppActions.h"
#include "app/FinishingAttempts.h"
#include "support/Config.h"
#include "fakes/FakeCaptureServices.h"
#include "fakes/FakePlatform.h"
#include "platform/HotKeyCombo.h"
#include "platform/MediaToolkit.h"
#include "platform/ScreenCapture.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using TestSupport::run;
using TestSupport::waitUntil;
using Kind = AppPhase::Kind;

namespace {

// The selected area used by most tests on display 7.
const QRectF kArea(10, 20, 300, 200);

// Presses the button of that role in the open alert with that message, if any.
bool answerAlert(const QString &message, QMessageBox::ButtonRole role)
{
    // Only a visible box whose text matches exactly is used, and the first button with the given
    // role is clicked; false means no such alert, so callers can poll.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible() && box->text() == message)
            for (QAbstractButton *button : box->buttons())
                if (box->buttonRole(button) == role) {
                    button->click();
                    return true;
                }
    return false;
}


// Two screens (display 7 at the origin, display 9 to its right), one extra microphone, a default
// microphone, and fake recorder, overlays and translation picker.
class Recording : public ::testing::Test {
protected:
    Recording()
    {
        fake.settings.values[QStringLiteral("welcomeShown")] = true;
        fake.screens.list = {ScreenInfo{7, QStringLiteral("Main"), QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1050), 1.0, true},
                             ScreenInfo{9, QStringLiteral("Side"), QRect(1920, 0, 1280, 720), QRect(1920, 0, 1280, 720), 1.0, true}};
        fake.media.microphones = {{QStringLiteral("usb-mic"), QStringLiteral("USB Microphone")}};
        fake.media.defaultMicrophone = MediaDevice{QStringLiteral("built-in"), QStringLiteral("Built-in Audio")};
        CaptureServices services;
        services.recorder = std::make_unique<FakeRecorder>();
        services.overlays = std::make_unique<FakeOverlays>();
        services.translationPicker = std::make_unique<FakeTranslationPicker>();
        // Raw pointers are taken before the move, since services gives up its ownership then; they
        // stay valid for as long as state lives.
        recorder = static_cast<FakeRecorder *>(services.recorder.get());
        overlays = static_cast<FakeOverlays *>(services.overlays.get());
        picker = static_cast<FakeTranslationPicker *>(services.translationPicker.get());
        state = std::make_unique<AppState>(fake.platform(), std::move(services));
        // The recording clock returns the member now, so a test moves time by changing it.
        state->setClock([this] { return now; });
        // Publishing is tested elsewhere: here nobody is signed in, and the offer to sign in
        // is declined, so a finished recording ends with "Not shared — not signed in".
        QObject::connect(&m_declineSignIn, &QTimer::timeout, [] { answerAlert(QStringLiteral("Sign in to share this capture"), QMessageBox::RejectRole); });
        // Polls every 10 ms for the sign-in alert and declines it whenever it shows.
        m_declineSignIn.start(10);
    }

    bool reachedPublishing() const { return titles().contains(QStringLiteral("Not shared — not signed in")); }

    // run drives the start to completion, including the countdown, before the phase is checked.
    void startRecording(bool asGif = false)
    {
        ASSERT_TRUE(run(state->recording().startRecording(7, kArea, asGif, false)));
        ASSERT_TRUE(state->phase().is(Kind::recording));
    }
    void pauseOrResume() { ASSERT_TRUE(run(state->recording().togglePauseRecording())); }
    // Moves the clock, then calls the tick the elapsed timer would make.
    void advance(int seconds)
    {
        now = now.addSecs(seconds);
        state->recording().elapsedTick();
    }
    // Idle, and no flow holds the capture any more (a declined sign-in prompt included).
    bool finishedToIdle()
    {
        // All three conditions are needed: a declined sign-in or segment removal can still be
        // running after the phase is already idle.
        return waitUntil([&] { return state->phase().is(Kind::idle) && state->gate().isFree() && !state->finisher().removingSegments(); });
    }
    static QStringList captures() { return QDir(Config::capturesFolder()).entryList(QDir::Files); }
    QStringList titles() const
    {
        QStringList list;
        for (const auto &posted : fake.notifications.posted)
            list.append(posted.title);
        return list;
    }

    TestSupport::PrivateHome home;
    FakePlatform fake;
    // A fixed start time, so the date in the recording's file name can be checked.
    QDateTime now = QDateTime(QDate(2026, 12, 11), QTime(9, 30, 0));
    FakeRecorder *recorder = nullptr;
    FakeOverlays *overlays = nullptr;
    FakeTranslationPicker *picker = nullptr;
    std::unique_ptr<AppState> state;
    QTimer m_declineSignIn;
};

// A refused capture, used as the failure of every kind the recorder and media fakes can report.
PlatformError captureRefused()
{
    return PlatformError(ScreenCaptureErrors::domain(), ScreenCaptureErrors::captureRefused, QStringLiteral("refused"));
}

} // namespace

// Starting shows a three-second countdown over the area, then records on the chosen display, with
// the chosen microphone, into the captures folder.
TEST_F(Recording, StartCountsDownOverTheAreaThenRecordsWithTheChosenMicrophone)
{
    state->setMicDeviceID(QStringLiteral("usb-mic"));
    startRecording();

    EXPECT_EQ(overlays->lastCountdownSeconds, 3);
    EXPECT_FALSE(overlays->lastCountdownAtCorner);
    ASSERT_TRUE(overlays->border);
    EXPECT_EQ(overlays->border->second, kArea);
    ASSERT_EQ(recorder->starts.size(), 1u);
    const auto &start = recorder->starts.front();
    EXPECT_EQ(start.displayID, 7u);
    EXPECT_EQ(start.microphoneDeviceID, QStringLiteral("usb-mic"));
    EXPECT_TRUE(QFileInfo(start.filePath).fileName().startsWith(QStringLiteral("Screen Recording 2026-12-11 at ")));
    EXPECT_EQ(QFileInfo(start.filePath).absolutePath(), QDir(Config::capturesFolder()).absolutePath());
    // The phase's start time is taken from the injected clock.
    EXPECT_EQ(state->phase().started, now);
    // A normal recording stores its display and area for a later quick record.
    EXPECT_EQ(state->lastSelection(), LastSelection({7, kArea}));
    EXPECT_TRUE(home.readLog().contains(QStringLiteral("recording microphone: USB Microphone")));

    // An unknown stored microphone falls back to the system default.
    EXPECT_EQ(state->recording().resolvedMicrophoneDeviceID(QStringLiteral("gone")), QStringLiteral("built-in"));
    EXPECT_EQ(state->recording().microphoneDeviceName(QStringLiteral("built-in")), QStringLiteral("Built-in Audio"));
    EXPECT_EQ(state->recording().systemDefaultMicrophoneLabel(), QStringLiteral("System Default (Built-in Audio)"));
}

// Elapsed time counts only the time spent recording, shown as minutes and seconds with no hour
// field.
TEST_F(Recording, ElapsedTimeCountsRecordedTimeOnly)
{
    startRecording();
    EXPECT_TRUE(state->recording().elapsedTimerRunning());
    advance(30);
    EXPECT_EQ(state->elapsed(), QStringLiteral("0:30"));
    pauseOrResume();
    EXPECT_TRUE(state->recordingPaused());
    EXPECT_FALSE(state->recording().elapsedTimerRunning());
    advance(100); // paused: does not count
    EXPECT_EQ(state->elapsed(), QStringLiteral("0:30"));
    pauseOrResume();
    EXPECT_EQ(state->elapsed(), QStringLiteral("0:30"));
    advance(95);
    // 30 s before the pause and 95 s after it give 125 s, shown as 2:05; the 100 s spent paused is
    // not counted.
    EXPECT_EQ(state->elapsed(), QStringLiteral("2:05"));
    now = now.addSecs(3600);
    state->recording().elapsedTick();
    // An extra hour gives 3725 s, which reads 62:05, since minutes go past 59.
    EXPECT_EQ(state->elapsed(), QStringLiteral("62:05"));
}

// A GIF stops itself after ten recorded seconds; paused time is not counted toward the ten.
TEST_F(Recording, GifStopsItselfAtTenRecordedSeconds)
{
    startRecording(true);
    EXPECT_FALSE(state->lastSelection()); // a GIF is not recorded again
    advance(6);
    pauseOrResume();
    now = now.addSecs(60);
    pauseOrResume();
    advance(3);
    // 6 s before the pause plus 3 s after it make 9; the 60 s in between were paused.
    EXPECT_TRUE(state->phase().is(Kind::recording)); // 9 seconds recorded
    advance(1);
    EXPECT_TRUE(state->recording().gifStopIssued());
    EXPECT_FALSE(state->phase().is(Kind::recording));
    ASSERT_TRUE(finishedToIdle());
    // Two stops: one for the pause, and one for the automatic stop at ten seconds.
    EXPECT_EQ(recorder->stopCalls, 2);
    EXPECT_EQ(captures().size(), 1);
}

// Each pause closes a segment and each resume opens a new one, so three pauses give four segments
// joined in recording order.
TEST_F(Recording, ThreePausesGiveFourSegmentsJoinedInOrder)
{
    startRecording();
    for (int i = 0; i < 3; ++i) {
        pauseOrResume();
        pauseOrResume();
    }
    ASSERT_EQ(recorder->starts.size(), 4u);
    QStringList segments;
    for (const auto &start : recorder->starts)
        segments.append(start.filePath);
    // All four began within the same second, yet each has its own file.
    EXPECT_EQ(QSet<QString>(segments.begin(), segments.end()).size(), 4);

    ASSERT_TRUE(run(state->recording().stopRecording()));
    ASSERT_TRUE(finishedToIdle());
    ASSERT_EQ(fake.media.compositions.size(), 1);
    QStringList joined;
    for (const auto &piece : fake.media.compositions.first().tracks.first().insertions)
        joined.append(piece.sourcePath);
    EXPECT_EQ(joined, segments);
    const QStringList left = captures();
    ASSERT_EQ(left.size(), 1) << left.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(left.first().startsWith(QStringLiteral("Screen Recording ")));
    EXPECT_FALSE(segments.contains(QDir(Config::capturesFolder()).filePath(left.first())));
    // Each fake segment holds "segment", so the joined file is the four contents in order, and the
    // segment files themselves are gone.
    EXPECT_EQ(TestSupport::readFile(QDir(Config::capturesFolder()).filePath(left.first())), QByteArray("segment").repeated(4));
}

// The pause already stopped the recorder, so stopping adds no second stop, and the single segment
// is rewritten in place.
TEST_F(Recording, StopWhilePausedFinishesWithoutStoppingTheRecorderAgain)
{
    startRecording();
    pauseOrResume();
    ASSERT_TRUE(run(state->recording().stopRecording()));
    ASSERT_TRUE(finishedToIdle());
    EXPECT_EQ(recorder->stopCalls, 1);
    EXPECT_EQ(fake.media.exported, QStringList{recorder->starts.front().filePath}); // optimised in place
    EXPECT_EQ(captures(), QStringList{QFileInfo(recorder->starts.front().filePath).fileName()});
}

// When the media toolkit can finish the segment in place, it isn't exported to a copy.
TEST_F(Recording, ASegmentWithRoomForItsIndexIsFinishedInPlaceNotCopied)
{
    fake.media.finishesInPlace = true;
    startRecording();
    ASSERT_TRUE(run(state->recording().stopRecording()));
    ASSERT_TRUE(finishedToIdle());
    const QString segment = recorder->starts.front().filePath;
    EXPECT_EQ(fake.media.finishedInPlace, QStringList{segment});
    EXPECT_TRUE(fake.media.exported.isEmpty());
    EXPECT_EQ(captures(), QStringList{QFileInfo(segment).fileName()});
}

TEST_F(Recording, StopWhenTheRecorderRecordsNothing)
{
    // With earlier segments, those are finished.
    startRecording();
    pauseOrResume();
    pauseOrResume();
    // Removing the file and clearing current makes the recorder report no capture in progress when
    // stop comes.
    QFile::remove(*recorder->current);
    recorder->current.reset();
    ASSERT_TRUE(run(state->recording().stopRecording()));
    ASSERT_TRUE(finishedToIdle());
    EXPECT_EQ(captures().size(), 1);
    EXPECT_TRUE(home.readLog().contains(QStringLiteral("stop ignored: no capture in progress")));

    // Without any, the program goes back to idle without a word.
    fake.notifications.posted.clear();
    startRecording();
    QFile::remove(*recorder->current);
    recorder->current.reset();
    ASSERT_TRUE(run(state->recording().stopRecording()));
    EXPECT_TRUE(state->phase().is(Kind::idle));
    EXPECT_TRUE(fake.notifications.posted.isEmpty());
}

// A failed stop returns to idle with a single notice carrying the error text.
TEST_F(Recording, StopFailureReportsTheError)
{
    startRecording();
    recorder->stopFailure = captureRefused();
    ASSERT_TRUE(run(state->recording().stopRecording()));
    EXPECT_TRUE(state->phase().is(Kind::idle));
    ASSERT_EQ(titles(), QStringList{QStringLiteral("Recording failed")});
    EXPECT_EQ(fake.notifications.posted.first().body, QStringLiteral("refused"));
}

// Discarding deletes every segment, removes the border and camera bubble, and says nothing was
// saved or uploaded.
TEST_F(Recording, DiscardDeletesEverySegment)
{
    state->setCameraCorner(QStringLiteral("br"));
    startRecording();
    EXPECT_EQ(overlays->bubbleCorner, QStringLiteral("br"));
    pauseOrResume();
    pauseOrResume();
    ASSERT_TRUE(run(state->recording().discardRecording()));
    EXPECT_TRUE(state->phase().is(Kind::idle));
    EXPECT_TRUE(captures().isEmpty());
    EXPECT_FALSE(state->recording().activeRecording());
    EXPECT_FALSE(state->recording().discarding());
    EXPECT_FALSE(overlays->border || overlays->bubbleCorner);
    ASSERT_EQ(titles(), QStringList{QStringLiteral("Recording discarded")});
    EXPECT_EQ(fake.notifications.posted.first().body, QStringLiteral("Nothing was saved or uploaded."));
}

// Redo restarts with the same area and GIF setting after deleting the old segment, and a cancelled
// countdown turns the redo into a discard.
TEST_F(Recording, RedoStartsTheSameRecordingAgainOrDiscardsWhenCancelled)
{
    startRecording(true);
    advance(2);
    ASSERT_TRUE(run(state->recording().redoRecording()));
    EXPECT_TRUE(state->phase().is(Kind::recording));
    ASSERT_EQ(recorder->starts.size(), 2u);
    EXPECT_EQ(recorder->starts.back().sourceRect, kArea);
    ASSERT_TRUE(state->recording().activeRecording());
    EXPECT_TRUE(state->recording().activeRecording()->asGif);
    EXPECT_EQ(captures().size(), 1); // only the new segment
    EXPECT_TRUE(fake.notifications.posted.isEmpty());

    // The countdown now reports being cancelled, which is what turns the second redo into a
    // discard.
    overlays->countdownRunsOut = false;
    ASSERT_TRUE(run(state->recording().redoRecording()));
    EXPECT_TRUE(state->phase().is(Kind::idle));
    EXPECT_TRUE(captures().isEmpty());
    EXPECT_FALSE(state->recording().activeRecording());
    EXPECT_EQ(titles(), QStringList{QStringLiteral("Recording discarded")});
}

// Quick record reuses the stored display and area, and refuses with a notice when that display is
// gone.
TEST_F(Recording, QuickRecordNeedsTheLastDisplay)
{
    state->recording().quickRecordLastSelection(); // nothing recorded before: nothing happens
    EXPECT_EQ(overlays->countdowns, 0);

    state->setLastSelection(LastSelection{9, QRectF(1, 2, 300, 400)});
    state->recording().quickRecordLastSelection();
    ASSERT_TRUE(waitUntil([&] { return state->phase().is(Kind::recording); }));
    EXPECT_EQ(recorder->starts.back().displayID, 9u);
    EXPECT_EQ(recorder->starts.back().sourceRect, QRectF(1, 2, 300, 400));
    ASSERT_TRUE(run(state->recording().discardRecording()));
    fake.notifications.posted.clear();

    // Display 9, used by the stored selection, leaves the screen list, so no new recording is
    // started.
    fake.screens.list.removeLast(); // the side screen was unplugged
    state->recording().quickRecordLastSelection();
    EXPECT_EQ(recorder->starts.size(), 1u);
    ASSERT_EQ(titles(), QStringList{QStringLiteral("Can't record again")});
    EXPECT_EQ(fake.notifications.posted.first().body,
              QStringLiteral("The display from the last recording isn't connected. Pick a new selection."));
}

// While the first start waits in its held countdown, a second start is dropped; it does not queue
// behind the first.
TEST_F(Recording, SecondStartDuringTheCountdownIsDropped)
{
    overlays->countdownGate.close();
    state->recording().startRecording(7, kArea, false, false);
    state->recording().startRecording(9, std::nullopt, false, false);
    EXPECT_EQ(overlays->countdowns, 1);
    overlays->countdownGate.open();
    ASSERT_TRUE(waitUntil([&] { return state->phase().is(Kind::recording); }));
    TestSupport::spin(50);
    ASSERT_EQ(recorder->starts.size(), 1u);
    EXPECT_EQ(recorder->starts.front().displayID, 7u);
    EXPECT_FALSE(state->recording().starting());
}

// A refused start returns to idle with no overlays or active recording left, and a refused resume
// leaves the recording paused.
TEST_F(Recording, FailedStartLeavesNothingBehind)
{
    state->setCameraCorner(QStringLiteral("tl"));
    recorder->startFailures.push_back(captureRefused());
    ASSERT_TRUE(run(state->recording().startRecording(7, kArea, false, false)));
    EXPECT_TRUE(state->phase().is(Kind::idle));
    EXPECT_FALSE(overlays->border || overlays->bubbleCorner);
    EXPECT_FALSE(state->recording().activeRecording());
    EXPECT_FALSE(state->recording().starting());
    EXPECT_EQ(titles(), QStringList{QStringLiteral("Couldn't start recording")});

    // A failed resume keeps the recording paused.
    startRecording();
    pauseOrResume();
    recorder->startFailures.push_back(captureRefused());
    pauseOrResume();
    EXPECT_TRUE(state->recordingPaused());
    EXPECT_EQ(titles().last(), QStringLiteral("Couldn't resume recording"));
}

// Passing the 2 GB share limit stops the recording once, and the finished file is then refused as
// too large but kept.
TEST_F(Recording, ShareLimitStopsOnceAndTheFinishedFileIsRefused)
{
    startRecording();
    recorder->stopGate.close(); // the recorder takes its time to stop
    QFile segment(*recorder->current);
    ASSERT_TRUE(segment.resize(AppState::shareLimitBytes + 1)); // sparse: no real bytes written
    // The rewrite fails, so the finished file is the oversized segment as it stands.
    fake.media.exportFailure = captureRefused(); // the rewrite falls back to the file as it is
    advance(1);
    // The second tick finds the limit still exceeded, yet the notice and log line appear only
    // once.
    advance(1);
    EXPECT_EQ(titles().count(QStringLiteral("Recording stopped at the 2 GB limit")), 1);
    EXPECT_EQ(home.readLog().count(QStringLiteral("auto-stop: recording reached the 2 GB share limit")), 1);
    recorder->stopGate.open();
    ASSERT_TRUE(finishedToIdle());
    EXPECT_EQ(titles().last(), QStringLiteral("Video too large"));
    EXPECT_EQ(captures().size(), 1); // kept, not uploaded
}

// A file of exactly shareLimitBytes still goes on to publishing, so only larger files are refused.
TEST_F(Recording, FinishedFileAtExactlyTheLimitGoesOn)
{
    startRecording();
    QFile segment(*recorder->current);
    ASSERT_TRUE(segment.resize(AppState::shareLimitBytes));
    fake.media.exportFailure = captureRefused();
    ASSERT_TRUE(run(state->recording().stopRecording()));
    ASSERT_TRUE(finishedToIdle());
    EXPECT_FALSE(titles().contains(QStringLiteral("Video too large")));
    EXPECT_TRUE(reachedPublishing());
}

// A recorder that ends by itself is handled in three ways: with earlier segments they are finished
// quietly, without any the user is told, and during a discard the ending is ignored.
TEST_F(Recording, RecorderEndingOnItsOwn)
{
    state->setCameraCorner(QStringLiteral("br"));
    startRecording();
    pauseOrResume();
    pauseOrResume();
    // The recorder ends with an error after two segments; both are still joined into one capture,
    // with no "Recording stopped" notice.
    recorder->endOnItsOwn(captureRefused());
    EXPECT_FALSE(overlays->border || overlays->bubbleCorner);
    ASSERT_TRUE(finishedToIdle());
    EXPECT_EQ(fake.media.compositions.size(), 1); // both segments finished
    EXPECT_EQ(captures().size(), 1);
    EXPECT_FALSE(titles().contains(QStringLiteral("Recording stopped")));

    startRecording();
    recorder->endOnItsOwn(std::nullopt, false);
    EXPECT_TRUE(state->phase().is(Kind::idle));
    EXPECT_EQ(titles().last(), QStringLiteral("Recording stopped"));
    EXPECT_EQ(fake.notifications.posted.last().body, QStringLiteral("The capture ended unexpectedly."));

    // During a discard the recorder's own stop is not a second ending.
    startRecording();
    recorder->stopGate.close();
    state->recording().discardRecording();
    recorder->endOnItsOwn(std::nullopt);
    recorder->stopGate.open();
    ASSERT_TRUE(waitUntil([&] { return !state->recording().discarding(); }));
    EXPECT_EQ(titles().last(), QStringLiteral("Recording discarded"));
}

// If joining fails, both segments stay in the folder and the notice says where they are.
TEST_F(Recording, JoinFailureKeepsTheSegments)
{
    startRecording();
    pauseOrResume();
    pauseOrResume();
    fake.media.mergeFailure = PlatformError(MediaToolkitErrors::domain(), MediaToolkitErrors::writeFailed,
                                            QStringLiteral("The disk is full."));
    ASSERT_TRUE(run(state->recording().stopRecording()));
    ASSERT_TRUE(finishedToIdle());
    EXPECT_EQ(captures().size(), 2);
    EXPECT_EQ(titles().last(), QStringLiteral("Couldn't finish recording"));
    EXPECT_EQ(fake.notifications.posted.last().body,
              QStringLiteral("The disk is full. The segments are saved in Videos/Tovrika."));
}

// A recording of ten seconds with no audio rate or no audio track is reported as silent; a
// four-second one is not, even at rate 0; publishing goes ahead in every case.
TEST_F(Recording, SilentMicrophoneIsReportedAndTheRecordingStillGoesOn)
{
    const struct {
        const char *name;
        qint64 durationMicroseconds;
        std::optional<double> audioRate;
        bool silent;
    } cases[] = {
        {"4 s, no sound", 4'000'000, 0.0, false},
        {"10 s, rate 0", 10'000'000, 0.0, true},
        {"10 s, speech", 10'000'000, 64000.0, false},
        {"10 s, no audio track", 10'000'000, std::nullopt, true},
    };
    for (const auto &c : cases) {
        fake.notifications.posted.clear();
        fake.media.durationMicroseconds = c.durationMicroseconds;
        fake.media.audioRate = c.audioRate;
        startRecording();
        ASSERT_TRUE(run(state->recording().stopRecording()));
        ASSERT_TRUE(finishedToIdle());
        EXPECT_EQ(titles().contains(QStringLiteral("No microphone audio detected")), c.silent) << c.name;
        EXPECT_TRUE(reachedPublishing()) << c.name; // shared all the same
    }
    EXPECT_EQ(fake.notifications.posted.at(titles().indexOf(QStringLiteral("No microphone audio detected"))).body,
              QStringLiteral("The recording looks silent. Tovrika recorded from \"Built-in Audio\" — check the input device in your desktop's sound settings. The video is still being shared."));
}

// With the name prompt open, the idle limit is suspended; at the fifteen-minute limit finishing
// gives up, shows the file, and ignores the rewrite's late result.
TEST_F(Recording, GivingUpWithThePromptOpenDropsTheLateResult)
{
    qint64 monotonicMs = 0;
    // Finishing reads this counter instead of a real monotonic clock, so the test sets how much
    // time has passed.
    state->finishing().setMonotonicClock([&] { return monotonicMs; });
    startRecording();
    // Closing the exports gate holds the rewrite, which keeps the phase in processing.
    fake.media.exports.close(); // the rewrite hangs
    state->recording().stopRecording();
    ASSERT_TRUE(state->phase().is(Kind::processing));
    const QString file = recorder->starts.front().filePath;

    // With a prompt open the idle limit is off: ten minutes in, nothing happens.
    state->finishing().setNaming(true);
    monotonicMs = 600'000;
    state->finishing().refreshTimeout();
    TestSupport::spin(100);
    EXPECT_TRUE(state->phase().is(Kind::processing));

    // At fifteen minutes it gives up, shows the file and resets.
    monotonicMs = 900'000 - 50;
    // 50 ms short of 900000 ms, so the give-up follows almost at once after the timeout is
    // refreshed.
    state->finishing().refreshTimeout();
    ASSERT_TRUE(waitUntil([&] { return answerAlert(QStringLiteral("Couldn't finish that capture"), QMessageBox::AcceptRole); }));
    ASSERT_TRUE(finishedToIdle());
    EXPECT_FALSE(state->finishing().naming());
    EXPECT_EQ(fake.workspace.revealed, QStringList{file});
    EXPECT_TRUE(home.readLog().contains(QStringLiteral("finishing timed out; file ") + file));

    fake.media.exports.open(); // the late result changes nothing
    TestSupport::spin(100);
    EXPECT_TRUE(state->phase().is(Kind::idle));
    EXPECT_FALSE(reachedPublishing());
    EXPECT_TRUE(QFileInfo::exists(file));
}

// An area recording starts from the selection overlay, and a translated one starts from the
// picker's choice.
TEST_F(Recording, AreaAndTranslationRecordingsStartFromTheirPickers)
{
    // A cancelled selection goes back to idle.
    overlays->selection.reset();
    ASSERT_TRUE(run(state->recording().startAreaRecording()));
    EXPECT_TRUE(state->phase().is(Kind::idle));
    EXPECT_EQ(overlays->countdowns, 0);

    overlays->selection = RegionSelection{9, QRectF(5, 5, 100, 100)};
    ASSERT_TRUE(run(state->recording().startAreaRecording()));
    EXPECT_TRUE(state->phase().is(Kind::recording));
    EXPECT_EQ(recorder->starts.back().displayID, 9u);
    ASSERT_TRUE(run(state->recording().discardRecording()));

    // Choosing full screen in the picker records display 7 with no source area and arms
    // translation.
    picker->choice = TranslationChoice::fullScreen;
    ASSERT_TRUE(run(state->recording().recordWithTranslation()));
    EXPECT_TRUE(state->recording().translationArmed());
    EXPECT_EQ(recorder->starts.back().displayID, 7u);
    EXPECT_EQ(recorder->starts.back().sourceRect, std::nullopt);
    ASSERT_TRUE(run(state->recording().discardRecording()));

    picker->choice = TranslationChoice::area;
    overlays->countdownRunsOut = false;
    ASSERT_TRUE(run(state->recording().recordWithTranslation()));
    EXPECT_FALSE(state->recording().translationArmed()); // the countdown was cancelled
    EXPECT_TRUE(state->phase().is(Kind::idle));
}

// Hotkeys and record links start and stop recordings, and while a recording runs, further start
// requests are dropped and logged.
TEST_F(Recording, HotKeysAndRecordLinksStartAndStopRecordings)
{
    const HotKeyCombo area = HotKeys::defaultCombo(HotKeys::Action::toggleAreaRecording);
    ASSERT_TRUE(fake.keys.press(area.keyCode, area.modifiers));
    ASSERT_TRUE(waitUntil([&] { return state->phase().is(Kind::recording); }));
    EXPECT_EQ(overlays->selections, 1);
    ASSERT_TRUE(fake.keys.press(area.keyCode, area.modifiers));
    ASSERT_TRUE(finishedToIdle());
    EXPECT_EQ(captures().size(), 1);

    // The full-screen hotkey records the screen that has the keyboard.
    fake.screens.keyWindow = fake.screens.list.last();
    const HotKeyCombo full = HotKeys::defaultCombo(HotKeys::Action::toggleFullScreenRecording);
    ASSERT_TRUE(fake.keys.press(full.keyCode, full.modifiers));
    ASSERT_TRUE(waitUntil([&] { return state->phase().is(Kind::recording); }));
    EXPECT_EQ(recorder->starts.back().displayID, 9u);

    // A GIF hotkey while recording is dropped and logged; so is a record link.
    const HotKeyCombo gif = HotKeys::defaultCombo(HotKeys::Action::gifRecording);
    ASSERT_TRUE(fake.keys.press(gif.keyCode, gif.modifiers));
    state->actions().openUrls({QUrl(QStringLiteral("tovrika://record"))});
    TestSupport::spin(50);
    EXPECT_EQ(overlays->selections, 1);
    EXPECT_TRUE(home.readLog().contains(QStringLiteral("hotkey gifRecording while phase recording(started: ")));
    ASSERT_TRUE(run(state->recording().discardRecording()));

    // The form with no "//" after the scheme is also taken as a record link.
    state->actions().openUrls({QUrl(QStringLiteral("tovrika:record"))});
    ASSERT_TRUE(waitUntil([&] { return state->phase().is(Kind::recording); }));
    EXPECT_EQ(overlays->selections, 2);
}


// Every way of starting a capture while a countdown runs (the phase still reads idle then) is
// refused, and the countdown's recording is the one that runs and can be stopped.
TEST_F(Recording, NothingElseStartsDuringACountdown)
{
    const QString importable = home.path() + QStringLiteral("/clip.mp4");
    TestSupport::writeFile(importable, "video");
    const std::vector<std::pair<const char *, std::function<void()>>> countdowns = {
        {"full screen", [&] { state->recording().startFullScreenRecording(7); }},
        {"record again", [&] { state->recording().quickRecordLastSelection(); }},
        {"redo", [&] { state->recording().redoRecording(); }},
    };
    for (const auto &[name, begin] : countdowns) {
        SCOPED_TRACE(name);
        // Redo needs a running recording to restart.
        if (std::string(name) == "redo")
            startRecording();
        const int selections = overlays->selections;
        const size_t starts = recorder->starts.size();
        const qsizetype notShared = titles().count(QStringLiteral("Not shared — not signed in"));
        overlays->countdownGate.close();
        begin();
        // Waiting until the countdown is parked at the gate ensures the starts below happen during
        // it.
        ASSERT_TRUE(waitUntil([&] { return overlays->countdownGate.waiting() > 0; }));
        ASSERT_TRUE(state->phase().is(Kind::idle));

        for (const auto action : {HotKeys::Action::toggleAreaRecording, HotKeys::Action::gifRecording,
                                  HotKeys::Action::toggleFullScreenRecording, HotKeys::Action::quickRecord})
            state->actions().dispatchHotKey(action);
        state->actions().openUrls({QUrl(QStringLiteral("tovrika://record"))});
        // Importing a video is refused too; the log line shows that, and no extra "Not shared"
        // notice appears.
        state->publisher().importAndPublish(importable);
        TestSupport::spin(50);
        EXPECT_EQ(overlays->selections, selections);
        EXPECT_TRUE(state->phase().is(Kind::idle));
        EXPECT_TRUE(home.readLog().contains(QStringLiteral("capture refused: video import")));
        EXPECT_EQ(titles().count(QStringLiteral("Not shared — not signed in")), notShared); // no import began

        overlays->countdownGate.open();
        ASSERT_TRUE(waitUntil([&] { return state->phase().is(Kind::recording); }));
        EXPECT_EQ(recorder->starts.size(), starts + 1);
        ASSERT_TRUE(run(state->recording().stopRecording()));
        ASSERT_TRUE(finishedToIdle());
        EXPECT_FALSE(recorder->current); // nothing left recording
    }
}

// A stop issued while the previous pause is still closing the second segment waits for it, so both
// segments are joined.
TEST_F(Recording, StopRightAfterPauseKeepsTheSegmentBeingClosed)
{
    startRecording();
    pauseOrResume();
    pauseOrResume();
    recorder->stopGate.close();
    // The stop gate is closed, so this pause is left partway through its stop call.
    state->recording().togglePauseRecording(); // still closing the second segment
    state->recording().stopRecording();
    recorder->stopGate.open();
    ASSERT_TRUE(finishedToIdle());
    EXPECT_EQ(recorder->stopCalls, 2);
    ASSERT_EQ(fake.media.compositions.size(), 1);
    QStringList joined;
    for (const auto &piece : fake.media.compositions.first().tracks.first().insertions)
        joined.append(piece.sourcePath);
    EXPECT_EQ(joined, (QStringList{recorder->starts[0].filePath, recorder->starts[1].filePath}));
    EXPECT_EQ(captures().size(), 1);
}

// A failed pause still stops the elapsed clock and marks the recording paused, and stopping later
// finishes what was written.
TEST_F(Recording, FailedPauseStopsTheClockAndKeepsWhatWasWritten)
{
    startRecording();
    advance(5);
    recorder->stopFailure = captureRefused();
    pauseOrResume();
    EXPECT_EQ(titles().last(), QStringLiteral("Couldn't pause recording"));
    EXPECT_TRUE(state->recordingPaused());
    EXPECT_FALSE(state->recording().elapsedTimerRunning());
    advance(60);
    // Only the 5 s before the failed pause count; the 60 s after it do not.
    EXPECT_EQ(state->elapsed(), QStringLiteral("0:05"));

    recorder->stopFailure.reset();
    ASSERT_TRUE(run(state->recording().stopRecording()));
    ASSERT_TRUE(finishedToIdle());
    EXPECT_EQ(fake.media.exported, QStringList{recorder->starts.front().filePath});
}

// While the sign-in prompt of a finished recording waits, the phase reads idle, but that
// recording is still being shared: nothing else starts, and it is shared once signed in.
TEST_F(Recording, NothingElseStartsWhilePublishingAsksToSignIn)
{
    // The automatic decline stops, so the sign-in alert stays open.
    m_declineSignIn.stop();
    startRecording();
    state->recording().stopRecording(); // waits in the prompt
    const auto promptOpen = [] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()
                && box->text() == QStringLiteral("Sign in to share this capture"))
                return true;
        return false;
    };
    ASSERT_TRUE(waitUntil(promptOpen));
    ASSERT_TRUE(state->phase().is(Kind::idle));

    state->actions().dispatchHotKey(HotKeys::Action::toggleAreaRecording);
    state->actions().dispatchHotKey(HotKeys::Action::toggleFullScreenRecording);
    state->actions().openUrls({QUrl(QStringLiteral("tovrika://record"))});
    TestSupport::spin(50);
    EXPECT_EQ(overlays->selections, 0);
    // The only countdown is the first recording's, so neither hotkey nor the link started
    // anything.
    EXPECT_EQ(overlays->countdowns, 1);
    EXPECT_TRUE(state->phase().is(Kind::idle));

    ASSERT_TRUE(answerAlert(QStringLiteral("Sign in to share this capture"), QMessageBox::RejectRole));
    ASSERT_TRUE(finishedToIdle());
    EXPECT_TRUE(reachedPublishing());
    state->actions().dispatchHotKey(HotKeys::Action::toggleAreaRecording);
    ASSERT_TRUE(waitUntil([&] { return state->phase().is(Kind::recording); }));
}

// A recording cut short by a full disk says so and how much was kept, then shares it.
TEST_F(Recording, AFullDiskIsAnnouncedAndWhatWasKeptIsShared)
{
    // Each segment gets 2048 bytes, so the disk-full notice has a size to report.
    recorder->segmentBytes = QByteArray(2048, 'v');
    startRecording();
    advance(75);
    recorder->endOnItsOwn(PlatformError(MediaToolkitErrors::domain(), MediaToolkitErrors::diskFull,
                                        QStringLiteral("The recording could not be written: No space left on device")));
    ASSERT_TRUE(finishedToIdle());
    const QStringList shown = titles();
    ASSERT_TRUE(shown.contains(QStringLiteral("Recording stopped: disk full"))) << shown.join(QLatin1Char('|')).toStdString();
    const auto announced = std::find_if(fake.notifications.posted.begin(), fake.notifications.posted.end(),
                                        [](const auto &posted) { return posted.title == QStringLiteral("Recording stopped: disk full"); });
    // 75 recorded seconds are shown as 1:15.
    EXPECT_TRUE(announced->body.startsWith(QStringLiteral("There's no space left on the disk. The first 1:15 ("))) << announced->body.toStdString();
    EXPECT_TRUE(reachedPublishing());
    EXPECT_EQ(captures().size(), 1);
}

// While recording, a marker lists the segment files, so a killed run can be rescued; a clean
// end removes it.
TEST_F(Recording, AMarkerListsTheSegmentsWhileRecording)
{
    // Reads the marker's JSON array of paths; an unreadable or missing marker gives an empty list.
    const auto listed = [] {
        QFile marker(InterruptedRecordings::markerPath());
        QStringList files;
        if (marker.open(QIODevice::ReadOnly))
            for (const QJsonValue &file : QJsonDocument::fromJson(marker.readAll()).array())
                files.append(file.toString());
        return files;
    };
    startRecording();
    EXPECT_EQ(listed(), QStringList{recorder->starts[0].filePath});
    pauseOrResume();
    pauseOrResume();
    // The resume adds the new segment to the marker, after the first.
    EXPECT_EQ(listed(), (QStringList{recorder->starts[0].filePath, recorder->starts[1].filePath}));
    ASSERT_TRUE(run(state->recording().stopRecording()));
    EXPECT_FALSE(QFileInfo::exists(InterruptedRecordings::markerPath()));
}
