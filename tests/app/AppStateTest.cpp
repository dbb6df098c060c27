/*
 * Tests of AppState, each built on a FakePlatform inside a PrivateHome, covering first-launch
 * defaults and the delayed welcome, the rules for reading and writing stored settings, the phase
 * hook that starts and ends finishing attempts, record links, the login item, and the notices
 * shown at start. Except for the first test, each test stores "welcomeShown" before construction
 * so the delayed welcome cannot add to the notifications being counted. AppState reads the stored
 * values when it is built, so each test seeds fake.settings first and builds a fresh AppState for
 * every case. Tests that build a second AppState on the same fake check what the first one left
 * stored.
 */
#include "TestSupport.h"
#include "app/AppState.h"
#include "support/Config.h"
#include "app/InterruptedRecordings.h"
#include "app/AppActions.h"
#include "app/FinishingAttempts.h"
#include "hotkeys/HotKeys.h"
#include "fakes/FakePlatform.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <gtest/gtest.h>

using TestSupport::PrivateHome;

namespace {
// The title that marks the welcome notification among everything else the fake records as posted.
const QString kWelcomeTitle = QStringLiteral("Welcome to Tovrika!");

// Counts by title, so notices posted for other reasons never change the result; 0 means no welcome
// yet, and 1 means exactly one.
int welcomeCount(const FakeNotifications &notifications)
{
    return int(std::count_if(notifications.posted.begin(), notifications.posted.end(),
                             [](const auto &posted) { return posted.title == kWelcomeTitle; }));
}
} // namespace

// A clean first launch: every setting reads its default, nothing is written, and the welcome comes
// once, a moment after start.
TEST(AppState, FirstLaunchDefaultsAndWelcomeOnce)
{
    // The captures folder checked below lies under this private home, so the test sees AppState
    // create it rather than find an existing one.
    PrivateHome home;
    FakePlatform fake;
    {
        // This AppState lives in an inner scope and is destroyed before the second launch, while
        // the same fake settings carry "welcomeShown" across to it.
        AppState app(fake.platform());
        EXPECT_EQ(app.phase(), AppPhase::idle());
        EXPECT_EQ(app.elapsed(), QStringLiteral("0:00"));
        EXPECT_TRUE(app.micEnabled());
        EXPECT_FALSE(app.systemAudioEnabled());
        EXPECT_FALSE(app.askForCaptureName());
        EXPECT_FALSE(app.askForViewers());
        EXPECT_FALSE(app.notifyOnStart());
        EXPECT_FALSE(app.annotateScreenshots());
        EXPECT_FALSE(app.useSystemScreenshotTool());
        EXPECT_EQ(app.screenshotDelaySeconds(), 5);
        EXPECT_EQ(app.languageOverride(), QString());
        EXPECT_EQ(app.micDeviceID(), std::nullopt);
        EXPECT_EQ(app.cameraDeviceID(), std::nullopt);
        EXPECT_EQ(app.cameraCorner(), QStringLiteral("off"));
        EXPECT_FALSE(app.closedCaptions());
        EXPECT_EQ(app.captionLanguage(), QStringLiteral("en"));
        EXPECT_EQ(app.voiceOver(), QStringLiteral("off"));
        EXPECT_EQ(app.lastSelection(), std::nullopt);
        EXPECT_TRUE(app.recentCaptures().isEmpty());
        EXPECT_EQ(app.signedInAs(), std::nullopt);
        EXPECT_TRUE(app.automaticUpdates());
        // The instance just built registers itself as the shared one.
        EXPECT_EQ(AppState::shared(), &app);
        // Building AppState creates the captures folder under the home.
        EXPECT_TRUE(QDir(home.path() + QStringLiteral("/Videos/Tovrika")).exists());
        // Reading the defaults writes nothing.
        EXPECT_EQ(fake.settings.writes, 0);

        // The welcome comes a second later, not at once.
        EXPECT_EQ(welcomeCount(fake.notifications), 0);
        // The counter is connected before the wait, because the window request arrives together
        // with the delayed welcome.
        int windowRequests = 0;
        QObject::connect(&app, &AppState::windowRequested, [&] { ++windowRequests; });
        // The 3000 ms limit is well above the one-second delay, so a slow run still passes while a
        // missing welcome fails.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return welcomeCount(fake.notifications) == 1; }, 3000));
        EXPECT_EQ(fake.notifications.posted.last().body,
                  QStringLiteral("Tovrika lives in the system tray, near the clock. Click the icon to record."));
        EXPECT_EQ(fake.notifications.posted.last().imagePath, std::nullopt);
        // The welcome also asks for the window once.
        EXPECT_EQ(windowRequests, 1);
        // The flag is stored as a bool, and it is what makes the second launch below stay silent.
        EXPECT_EQ(fake.settings.boolValue(QStringLiteral("welcomeShown")), true);
    }
    // Second launch: no welcome.
    AppState again(fake.platform());
    // 1500 ms is longer than the welcome's delay, so a repeated welcome would already have been
    // posted.
    TestSupport::spin(1500);
    EXPECT_EQ(welcomeCount(fake.notifications), 1);
}

// Each stored setting is read by its own type and value rules, and a value that breaks them reads
// as absent or as the default.
TEST(AppState, StoredValuesAreReadWithTheirRules)
{
    PrivateHome home;
    FakePlatform fake;
    auto &stored = fake.settings.values;
    stored[QStringLiteral("welcomeShown")] = true;
    stored[QStringLiteral("micEnabled")] = false;
    stored[QStringLiteral("systemAudioEnabled")] = QStringLiteral("yes"); // wrong type: absent
    // A 64-bit integer is accepted for the delay setting.
    stored[QStringLiteral("screenshotDelaySeconds")] = qint64(10);
    stored[QStringLiteral("cameraCorner")] = QStringLiteral("tr");
    stored[QStringLiteral("micDeviceID")] = QStringLiteral("alsa_input.usb");
    stored[QStringLiteral("closedCaptions")] = true;

    // The caption and voice values are raw SettingValues, so a case can also store a value of the
    // wrong type.
    struct Case {
        SettingValue caption;
        SettingValue voice;
        QString expectedCaption;
        QString expectedVoice;
    };
    // "xx" and "x" are unknown and fall back to "en" and "off"; "pt-BR", "f", "he" and "m" are
    // kept as stored; "PT-br" and "F" fall back, so matching is case-sensitive; an integer and a
    // bool fall back too.
    const QList<Case> cases = {
        {QStringLiteral("xx"), QStringLiteral("x"), QStringLiteral("en"), QStringLiteral("off")},
        {QStringLiteral("pt-BR"), QStringLiteral("f"), QStringLiteral("pt-BR"), QStringLiteral("f")},
        {QStringLiteral("he"), QStringLiteral("m"), QStringLiteral("he"), QStringLiteral("m")},
        {QStringLiteral("PT-br"), QStringLiteral("F"), QStringLiteral("en"), QStringLiteral("off")},
        {qint64(3), true, QStringLiteral("en"), QStringLiteral("off")},
    };
    // Only caption and voice change from case to case; the other keys stay the same, to show that
    // a bad caption or voice value does not disturb how they are read.
    for (const Case &c : cases) {
        stored[QStringLiteral("captionLanguage")] = c.caption;
        stored[QStringLiteral("voiceOver")] = c.voice;
        // A new AppState for each case, since values are read when it is built.
        AppState app(fake.platform());
        EXPECT_EQ(app.captionLanguage(), c.expectedCaption);
        EXPECT_EQ(app.voiceOver(), c.expectedVoice);
        EXPECT_FALSE(app.micEnabled());
        EXPECT_FALSE(app.systemAudioEnabled());
        EXPECT_EQ(app.screenshotDelaySeconds(), 10);
        EXPECT_EQ(app.cameraCorner(), QStringLiteral("tr"));
        EXPECT_EQ(app.micDeviceID(), QStringLiteral("alsa_input.usb"));
        EXPECT_TRUE(app.closedCaptions());
    }
}

// Every setter writes its value and emits changed, even when the value matches the default.
TEST(AppState, SettersStoreTheirValueEvenWhenUnchanged)
{
    PrivateHome home;
    FakePlatform fake;
    // The welcome is marked as shown so its delayed posting and settings write stay out of this
    // test.
    fake.settings.values[QStringLiteral("welcomeShown")] = true;
    AppState app(fake.platform());
    int changes = 0;
    // Counts changed emissions, one per setter call, whether or not the value changed.
    QObject::connect(&app, &AppState::changed, [&] { ++changes; });

    app.setSystemAudioEnabled(true);
    app.setScreenshotDelaySeconds(5); // same as the default, stored all the same
    app.setMicDeviceID(QStringLiteral("mic-1"));
    EXPECT_EQ(fake.settings.boolValue(QStringLiteral("systemAudioEnabled")), true);
    EXPECT_EQ(fake.settings.intValue(QStringLiteral("screenshotDelaySeconds")), 5);
    EXPECT_EQ(fake.settings.textValue(QStringLiteral("micDeviceID")), QStringLiteral("mic-1"));
    app.setMicDeviceID(std::nullopt); // absent removes the key
    EXPECT_FALSE(fake.settings.value(QStringLiteral("micDeviceID")).has_value());
    // Four calls give four emissions: the two first setters, the first setMicDeviceID, and the
    // removal to nullopt.
    EXPECT_EQ(changes, 4);
}

// A stored record that can't be parsed reads as absent, and the stored bytes are left in place
// rather than cleared or rewritten.
TEST(AppState, CorruptRecordsReadAsAbsentAndStayStored)
{
    PrivateHome home;
    FakePlatform fake;
    fake.settings.values[QStringLiteral("welcomeShown")] = true;
    // The bad values are broken JSON, an array where an object is expected, text where bytes are
    // expected, and an object with a negative displayID.
    const QList<SettingValue> bad = {QByteArray("{not json"), QByteArray("[1,2]"), QStringLiteral("text, not data"),
                                     QByteArray(R"({"displayID": -4})")};
    // Both record keys get the same bad value in each round, so one AppState checks both readers.
    for (const SettingValue &value : bad) {
        fake.settings.values[QStringLiteral("lastSelection")] = value;
        fake.settings.values[QStringLiteral("recentCaptures")] = value;
        AppState app(fake.platform());
        EXPECT_EQ(app.lastSelection(), std::nullopt);
        EXPECT_TRUE(app.recentCaptures().isEmpty());
        // The raw stored value is unchanged after reading, so nothing rewrote it.
        EXPECT_EQ(fake.settings.value(QStringLiteral("lastSelection")), value);
    }

    // A valid record round-trips through toJson and reads back equal, including the fractional
    // 20.5.
    const LastSelection selection{69733248, QRectF(10, 20.5, 640, 480)};
    fake.settings.values[QStringLiteral("lastSelection")] = selection.toJson();
    AppState app(fake.platform());
    EXPECT_EQ(app.lastSelection(), selection);
}

// Entering processing starts a finishing attempt (the token goes up and the timeout is armed), and
// leaving processing disarms the timeout.
TEST(AppState, PhaseHookStartsAndEndsFinishingAttempts)
{
    PrivateHome home;
    FakePlatform fake;
    fake.settings.values[QStringLiteral("welcomeShown")] = true;
    AppState app(fake.platform());
    // phaseChanged passes the phase being left, and every call is recorded here.
    QList<AppPhase> oldPhases;
    QObject::connect(&app, &AppState::phaseChanged, [&](const AppPhase &old) { oldPhases << old; });

    // Recording is not a finishing attempt, so the token stays 0 and nothing is armed.
    app.setPhase(AppPhase::recording(QDateTime::currentDateTimeUtc()));
    EXPECT_EQ(app.finishing().token(), 0);
    EXPECT_FALSE(app.finishing().timeoutArmed());

    // The first entry into processing gives token 1 and arms the timeout.
    app.setPhase(AppPhase::processing());
    EXPECT_EQ(app.finishing().token(), 1);
    EXPECT_FALSE(app.finishing().abandoned());
    EXPECT_TRUE(app.finishing().timeoutArmed());

    app.setPhase(AppPhase::processing()); // staying in processing is not a new attempt
    EXPECT_EQ(app.finishing().token(), 1);

    // Uploading disarms the timeout, and returning to processing from there counts as a new
    // attempt with token 2.
    app.setPhase(AppPhase::uploading(10));
    EXPECT_FALSE(app.finishing().timeoutArmed());
    app.setPhase(AppPhase::processing());
    EXPECT_EQ(app.finishing().token(), 2);
    app.setPhase(AppPhase::idle());
    EXPECT_FALSE(app.finishing().timeoutArmed());
    // Six setPhase calls give six emissions, the repeated processing included, and the first phase
    // left is the idle start.
    EXPECT_EQ(oldPhases.size(), 6);
    EXPECT_EQ(oldPhases.first(), AppPhase::idle());
}

// The recoverable capture is the newest usable capture file of the current attempt, unless the
// attempt names a file of its own that exists.
TEST(AppState, RecoverableCaptureIsTheNewestCaptureOfThisAttempt)
{
    PrivateHome home;
    FakePlatform fake;
    fake.settings.values[QStringLiteral("welcomeShown")] = true;
    AppState app(fake.platform());
    const QString folder = home.path() + QStringLiteral("/Videos/Tovrika/");
    // Writes a file into the captures folder, then sets its modification time secondsAgo seconds
    // before now.
    const auto make = [&](const QString &name, const QByteArray &bytes, int secondsAgo) {
        TestSupport::writeFile(folder + name, bytes);
        QFile file(folder + name);
        file.open(QIODevice::ReadWrite);
        file.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo), QFileDevice::FileModificationTime);
    };
    // The attempt starts before the files are made; old.mp4 is then dated a minute back, empty.mp4
    // has no bytes and notes.txt is not a capture type, so of the rest Screenshot.png (0 s ago)
    // beats the .MP4 file (1 s ago).
    app.setPhase(AppPhase::processing());
    make(QStringLiteral("old.mp4"), "old", 60);
    make(QStringLiteral("empty.mp4"), "", 0);
    make(QStringLiteral("notes.txt"), "text", 0);
    make(QStringLiteral("Screen Recording 1.MP4"), "new", 1);
    make(QStringLiteral("Screenshot.png"), "newer", 0);
    EXPECT_EQ(app.finishing().recoverableCapture(), folder + QStringLiteral("Screenshot.png"));

    app.finishing().setFile(folder + QStringLiteral("old.mp4")); // the file being finished wins
    EXPECT_EQ(app.finishing().recoverableCapture(), folder + QStringLiteral("old.mp4"));
    // A set file that does not exist is passed over, and the choice falls back to the newest
    // capture.
    app.finishing().setFile(folder + QStringLiteral("gone.mp4"));
    EXPECT_EQ(app.finishing().recoverableCapture(), folder + QStringLiteral("Screenshot.png"));
    // Returning to idle ends the attempt before the test tears down.
    app.setPhase(AppPhase::idle());
}

// A record link reaches the state and begins an area recording, while a stop link in idle changes
// nothing.
TEST(AppState, RecordUrlsReachTheStateAndOthersAreIgnored)
{
    PrivateHome home;
    FakePlatform fake;
    fake.settings.values[QStringLiteral("welcomeShown")] = true;
    // A single screen, so that an area selection can begin.
    fake.screens.list = {ScreenInfo{7, QStringLiteral("Main"), QRect(0, 0, 800, 600), QRect(0, 0, 800, 600), 1.0, true}};
    AppState app(fake.platform());
    // Stop while idle leaves the phase idle.
    app.actions().openUrls({QUrl(QStringLiteral("tovrika://stop"))});
    EXPECT_TRUE(app.phase().is(AppPhase::Kind::idle));
    app.actions().openUrls({QUrl(QStringLiteral("TOVRIKA://Record"))});
    EXPECT_TRUE(app.phase().is(AppPhase::Kind::selectingRegion)); // an area recording begins
}

// launchAtLogin reads the login item itself, not a stored setting, and a failed change is reported
// in a notification.
TEST(AppState, LaunchAtLoginFollowsTheLoginItem)
{
    PrivateHome home;
    FakePlatform fake;
    fake.settings.values[QStringLiteral("welcomeShown")] = true;
    // The fake login item starts enabled, and the getter reports that at construction.
    fake.loginItem.enabled = true;
    AppState app(fake.platform());
    EXPECT_TRUE(app.launchAtLogin());
    app.setLaunchAtLogin(false);
    EXPECT_FALSE(app.launchAtLogin());

    // With a failure set, asking to enable leaves the item off, and the failure text becomes the
    // notification body.
    fake.loginItem.failure = QStringLiteral("Couldn't write the autostart entry.");
    app.setLaunchAtLogin(true);
    EXPECT_FALSE(app.launchAtLogin());
    ASSERT_FALSE(fake.notifications.posted.isEmpty());
    EXPECT_EQ(fake.notifications.posted.last().title, QStringLiteral("Launch at Login"));
    EXPECT_EQ(fake.notifications.posted.last().body, QStringLiteral("Couldn't write the autostart entry."));
}

// A stored "signInNotKept" gives one sign-in notice at start, and the next start stays silent.
TEST(AppState, ASignInThatWasNotKeptIsExplainedAtTheNextStart)
{
    PrivateHome home;
    FakePlatform fake;
    fake.settings.values[QStringLiteral("welcomeShown")] = true;
    fake.settings.values[QStringLiteral("signInNotKept")] = true;
    {
        AppState app(fake.platform());
        EXPECT_FALSE(app.signedInAs().has_value());
        // The notice is posted during construction, with no wait.
        ASSERT_EQ(fake.notifications.posted.size(), 1);
        EXPECT_EQ(fake.notifications.posted[0].title, QStringLiteral("Sign in to Tovrika"));
    }
    AppState again(fake.platform());
    // Still one notice, so the first start consumed the flag.
    EXPECT_EQ(fake.notifications.posted.size(), 1);
}

// What a killed run left behind is rewritten for streaming and announced once; a click on the
// notification shows the file. Nothing is uploaded.
TEST(AppState, SegmentsOfAnInterruptedRecordingAreRescuedAtStart)
{
    PrivateHome home;
    FakePlatform fake;
    fake.settings.values[QStringLiteral("welcomeShown")] = true;
    // Only "Screen Recording 1.mp4" exists; the "0" file named in the marker is never written.
    const QString segment = Config::capturesFolder() + QStringLiteral("/Screen Recording 1.mp4");
    TestSupport::writeFile(segment, "fragmented");
    const QString gone = Config::capturesFolder() + QStringLiteral("/Screen Recording 0.mp4");
    // The marker is a JSON array of segment paths, the missing one included.
    TestSupport::writeFile(InterruptedRecordings::markerPath(), QJsonDocument(QJsonArray{gone, segment}).toJson());

    AppState app(fake.platform());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !fake.notifications.posted.isEmpty(); }));
    // Only the file that exists is rewritten; the missing entry is skipped without an error
    // notice.
    EXPECT_EQ(fake.media.exported, QStringList{segment});
    const auto &posted = fake.notifications.posted.first();
    EXPECT_TRUE(posted.title.startsWith(QStringLiteral("A recording was interrupted — it's saved in "))) << posted.title.toStdString();
    EXPECT_EQ(posted.body, QStringLiteral("Screen Recording 1.mp4"));
    // The notification carries an activation callback, and calling it reveals the rescued file.
    ASSERT_TRUE(posted.onActivated);
    posted.onActivated();
    EXPECT_EQ(fake.workspace.revealed, QStringList{segment});
    // The marker is deleted once the rescue is done, which is why the next start says nothing.
    EXPECT_FALSE(QFileInfo::exists(InterruptedRecordings::markerPath()));
    // No share link is made, because nothing was uploaded.
    EXPECT_FALSE(app.lastLink().has_value());

    AppState again(fake.platform()); // said once
    TestSupport::spin(50);
    EXPECT_EQ(fake.notifications.posted.size(), 1);
}

// In a session without X11, one notice explains it for Wayland, one log line is written, and
// retries and re-registration neither log nor schedule anything.
TEST(AppState, WithoutX11AWaylandSessionIsToldOnceAndNoHotkeyIsRetried)
{
    // The session variables are saved and restored through a scope guard, so a failed assertion
    // cannot leave them changed for later tests.
    const QByteArray savedWayland = qgetenv("WAYLAND_DISPLAY");
    const QByteArray savedSessionType = qgetenv("XDG_SESSION_TYPE");
    const auto restore = qScopeGuard([&] {
        qputenv("WAYLAND_DISPLAY", savedWayland);
        qputenv("XDG_SESSION_TYPE", savedSessionType);
    });
    // A Wayland display or a Wayland session type each trigger the notice; neither set means no
    // display, which is only logged.
    const struct {
        const char *name;
        QByteArray waylandDisplay;
        QByteArray sessionType;
        bool announced;
        QString logLine;
    } cases[] = {
        {"a Wayland display", "wayland-1", "", true,
         QStringLiteral("wayland session without X11: screen capture and global hotkeys are off")},
        {"a Wayland session type", "", "wayland", true,
         QStringLiteral("wayland session without X11: screen capture and global hotkeys are off")},
        {"no display at all", "", "", false, QStringLiteral("hotkeys: no X11 display, global hotkeys are off")},
    };
    for (const auto &c : cases) {
        PrivateHome home;
        FakePlatform fake;
        fake.settings.values[QStringLiteral("welcomeShown")] = true;
        // Hotkeys can't be registered in any case, so only the session check decides what is
        // shown.
        fake.keys.isAvailable = false;
        qputenv("WAYLAND_DISPLAY", c.waylandDisplay);
        qputenv("XDG_SESSION_TYPE", c.sessionType);
        AppState app(fake.platform());
        // Both calls happen after construction, to show they add no second log line and schedule
        // no retry.
        app.hotKeys().retryFailed();
        app.registerHotKeysUnlessSuspended(); // as after every capture

        ASSERT_EQ(fake.notifications.posted.size(), c.announced ? 1 : 0) << c.name;
        if (c.announced) {
            EXPECT_EQ(fake.notifications.posted[0].title, QStringLiteral("Tovrika needs an X11 session"));
            EXPECT_EQ(fake.notifications.posted[0].body,
                      QStringLiteral("Screen recording, screenshots and hotkeys don't work under Wayland yet. "
                                     "Log in with an X11 session to use them."));
        }
        const QString log = home.readLog();
        EXPECT_EQ(log.count(c.logLine), 1) << c.name;
        EXPECT_FALSE(log.contains(QStringLiteral("could not be registered"))) << c.name;
        // All nine hotkey actions are listed as failed, which is how they show as unavailable.
        EXPECT_EQ(app.hotKeys().failedActions().size(), 9u) << c.name; // the menu shows they are unavailable
        EXPECT_FALSE(app.hotKeys().isRetryScheduled()) << c.name;
    }
}
