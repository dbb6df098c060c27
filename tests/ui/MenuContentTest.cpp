/*
 * Checks the menu model that MenuContent::build derives from an AppState: which entries each phase
 * shows, their order, which carry hotkey hints, and that their actions change the state and the
 * stored settings. A fixture builds an AppState over a FakePlatform with a fake recorder and fake
 * overlays. Each test changes the fakes or the state, rebuilds the menu, and then either compares
 * one level's titles or looks entries up by title across nested submenus. Entry actions are called
 * directly, so no tray or widgets are involved.
 */
#include "TestSupport.h"
#include "app/AccountActions.h"
#include "app/AppState.h"
#include "app/RecordingControl.h"
#include "hotkeys/HotKeys.h"
#include "support/AppVersion.h"
#include "fakes/FakeCaptureServices.h"
#include "fakes/FakePlatform.h"
#include "ui/MenuContent.h"

#include "hotkeys/HotKeySettingsController.h"
#include "hotkeys/HotKeySettingsWindow.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using Action = HotKeys::Action;

namespace {
// Flattens one menu level into its titles and writes each separator as "---", so expected layouts
// can be plain string lists. Children are not visited, so a submenu shows up only under its own
// title.
QStringList titles(const QList<MenuEntry> &entries)
{
    QStringList result;
    for (const MenuEntry &entry : entries)
        result << (entry.kind == MenuEntry::Kind::separator ? QStringLiteral("---") : entry.title);
    return result;
}

// Searches depth-first by exact title and checks each entry before its children, so the first
// match in menu order wins. The returned pointer points into the given list and is valid only
// while that list lives. Returns nullptr when no entry matches.
const MenuEntry *find(const QList<MenuEntry> &entries, const QString &title)
{
    for (const MenuEntry &entry : entries) {
        if (entry.title == title)
            return &entry;
        if (const MenuEntry *inner = find(entry.children, title))
            return inner;
    }
    return nullptr;
}

// Display 7 has a 1920x1080 frame and an available area 1050 high. kSide is display 9 and sits
// directly to its right.
const ScreenInfo kMain{7, QStringLiteral("Main"), QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1050), 1.0, true};
const ScreenInfo kSide{9, QStringLiteral("Side"), QRect(1920, 0, 1280, 720), QRect(1920, 0, 1280, 720), 1.0, true};

struct MenuFixture : ::testing::Test {
    // The body runs after every member, app included, has been built. Values written to the fakes
    // here are therefore seen only by code that reads them later, such as at menu build time.
    MenuFixture()
    {
        fake.settings.values[QStringLiteral("welcomeShown")] = true;
        fake.screens.list = {kMain};
        // Region Share is looked for where there is none.
        app.accountActions().setRegionShareSearch(noPrograms.path(), QString());
    }
    // Builds a fresh set of services on each call, because the unique_ptrs are moved into
    // whichever AppState takes them. The translation picker is left empty, which keeps its entry
    // out of the menu.
    static CaptureServices services()
    {
        CaptureServices services;
        services.recorder = std::make_unique<FakeRecorder>();
        services.overlays = std::make_unique<FakeOverlays>();
        return services;
    }
    // Rebuilds on every call, so each call reflects the current state, while a list from an
    // earlier call keeps the values it was built with.
    QList<MenuEntry> menu() { return MenuContent::build(app); }
    // Dereferences the search result without a check, so a menu that has no "Settings" entry
    // crashes the test instead of failing it.
    QStringList settingsTitles() { return titles(find(menu(), QStringLiteral("Settings"))->children); }

    // Declaration order is construction order: home, noPrograms and fake must exist before app is
    // built from fake.platform(), and app is destroyed before them.
    TestSupport::PrivateHome home;
    QTemporaryDir noPrograms;
    FakePlatform fake;
    AppState app{fake.platform(), services()};
};
} // namespace

TEST_F(MenuFixture, StatusLayoutsFollowThePhase)
{
    const QString quit = QStringLiteral("Quit Tovrika");
    struct Case {
        AppPhase phase;
        bool annotating;
        bool signingIn;
        QStringList expected;
    };
    // Every non-idle status layout is one status line, a separator and Quit. Signing in adds a
    // Cancel entry between the status line and the separator.
    const QList<Case> cases = {
        {AppPhase::uploading(42), false, false, {QStringLiteral("Uploading… 42%"), QStringLiteral("---"), quit}},
        {AppPhase::selectingRegion(), false, false, {QStringLiteral("Drag to select an area (Esc to cancel)"), QStringLiteral("---"), quit}},
        {AppPhase::processing(), false, false, {QStringLiteral("Finishing up…"), QStringLiteral("---"), quit}},
        {AppPhase::processing(), true, false, {QStringLiteral("Annotate the screenshot to continue"), QStringLiteral("---"), quit}},
        {AppPhase::idle(), false, true, {QStringLiteral("Waiting for sign-in…"), QStringLiteral("Cancel Sign-In"), QStringLiteral("---"), quit}},
    };
    // Each case sets all three inputs, so nothing carries over from the previous case. The phase
    // description labels any failure.
    for (const Case &c : cases) {
        app.setPhase(c.phase);
        app.setAnnotatingScreenshot(c.annotating);
        app.setSigningIn(c.signingIn);
        EXPECT_EQ(titles(MenuContent::build(app)), c.expected) << c.phase.description().toStdString();
    }
    // Puts the state back to idle with both flags cleared.
    app.setAnnotatingScreenshot(false);
    app.setSigningIn(false);
    app.setPhase(AppPhase::idle());
}

TEST_F(MenuFixture, RecordingOffersItsControlsAndNoQuit)
{
    app.setPhase(AppPhase::recording(QDateTime::currentDateTimeUtc()));
    app.setElapsed(QStringLiteral("2:05"));
    const QStringList controls{QStringLiteral("Stop Recording"), QStringLiteral("Pause Recording"),
                               QStringLiteral("Redo Recording"), QStringLiteral("Discard Recording"), QStringLiteral("---")};
    QList<MenuEntry> recording = menu();
    // While recording, the controls come first and the status line comes last, with the elapsed
    // text shown as given. Quit is not offered.
    EXPECT_EQ(titles(recording), controls + QStringList{QStringLiteral("Recording… 2:05")});
    // The Stop entry carries the hint for toggling area recording. The next check rules out the
    // comparison passing only because both sides are empty.
    EXPECT_EQ(recording[0].shortcut, app.hotKeys().keyboardShortcut(Action::toggleAreaRecording));
    EXPECT_TRUE(recording[0].shortcut.has_value());

    // Paused: the elapsed time stays as it was when the pause began.
    app.setRecordingPaused(true);
    // When paused, only the second control changes title.
    QStringList paused = controls;
    paused[1] = QStringLiteral("Resume Recording");
    EXPECT_EQ(titles(menu()), paused + QStringList{QStringLiteral("Paused at 2:05")});
    app.setRecordingPaused(false);
    app.setPhase(AppPhase::idle());
}

TEST_F(MenuFixture, IdleOffersTheRecordingsThatCanBeMade)
{
    // The part of the idle layout that follows the recording entries, shared by both expectations
    // below.
    const QStringList tail{QStringLiteral("Open Captures Folder"),
                           QStringLiteral("---"),
                           QStringLiteral("Settings"),
                           QStringLiteral("---"),
                           QStringLiteral("Not signed in — captures won't be shared"),
                           QStringLiteral("Sign In…"),
                           QStringLiteral("---"),
                           QStringLiteral("Quit Tovrika")};
    // Without a last selection or a last link their entries are missing, not disabled.
    EXPECT_EQ(titles(menu()), QStringList({QStringLiteral("Record Full Screen"), QStringLiteral("Record Selected Area…"),
                                           QStringLiteral("Record GIF (10s)…"), QStringLiteral("Upload Video File…"),
                                           QStringLiteral("---")}) + tail);

    // A last selection on display 7 adds "Record Again" right after "Record Selected Area…". A
    // last link adds a copy entry after the separator, with the link's first field shown in
    // parentheses.
    app.setLastSelection(LastSelection{7, QRectF(10, 20, 300, 200)});
    app.setLastLink(ShareLink{QStringLiteral("abc"), QStringLiteral("https://tovrika.example/abc"), {}, {}});
    const QList<MenuEntry> full = menu();
    EXPECT_EQ(titles(full), QStringList({QStringLiteral("Record Full Screen"), QStringLiteral("Record Selected Area…"),
                                         QStringLiteral("Record Again (Last Selection)"), QStringLiteral("Record GIF (10s)…"),
                                         QStringLiteral("Upload Video File…"), QStringLiteral("---"),
                                         QStringLiteral("Copy Last Link (abc)")}) + tail);

    const HotKeys &keys = app.hotKeys();
    // Pairs each entry title with the action whose keyboard shortcut should appear as its hint.
    const QList<std::pair<QString, Action>> hinted = {
        {QStringLiteral("Record Full Screen"), Action::toggleFullScreenRecording},
        {QStringLiteral("Record Selected Area…"), Action::toggleAreaRecording},
        {QStringLiteral("Record Again (Last Selection)"), Action::quickRecord},
        {QStringLiteral("Record GIF (10s)…"), Action::gifRecording},
    };
    for (const auto &[title, action] : hinted) {
        // Asserting that the shortcut is present keeps the next comparison from passing on two
        // empty optionals.
        ASSERT_TRUE(keys.keyboardShortcut(action).has_value());
        EXPECT_EQ(find(full, title)->shortcut, keys.keyboardShortcut(action)) << title.toStdString();
    }
    EXPECT_FALSE(find(full, QStringLiteral("Upload Video File…"))->shortcut.has_value());
}

TEST_F(MenuFixture, RecordingWithTranslationNeedsItsPicker)
{
    // The fixture's services have no translation picker, so the entry is absent.
    EXPECT_EQ(find(menu(), QStringLiteral("Record with Translation…")), nullptr);

    // A second AppState shares the same fake platform but gets services that include a picker.
    CaptureServices withPicker = services();
    withPicker.translationPicker = std::make_unique<FakeTranslationPicker>();
    AppState translating(fake.platform(), std::move(withPicker));
    const QStringList rows = titles(MenuContent::build(translating));
    // The entry is placed directly after "Record Selected Area…".
    EXPECT_EQ(rows.indexOf(QStringLiteral("Record with Translation…")), rows.indexOf(QStringLiteral("Record Selected Area…")) + 1);
}

TEST_F(MenuFixture, AHotkeyThatCouldNotBeGrabbedIsReportedUntilItIs)
{
    // Marks the default GIF combo as held elsewhere, so registerAll cannot grab it.
    const HotKeyCombo gif = HotKeys::defaultCombo(Action::gifRecording);
    fake.keys.takenElsewhere.insert({gif.keyCode, gif.modifiers});
    app.hotKeys().registerAll();
    QList<MenuEntry> warned = menu();
    // Guards the index accesses below.
    ASSERT_GE(warned.size(), 3);
    // The warning is a clickable button placed before the usual layout, followed by its own
    // separator.
    EXPECT_EQ(warned[0].kind, MenuEntry::Kind::button);
    EXPECT_EQ(warned[0].title, QStringLiteral("⚠︎ Some hotkeys unavailable"));
    EXPECT_EQ(warned[1].kind, MenuEntry::Kind::separator);
    EXPECT_EQ(warned[2].title, QStringLiteral("Record Full Screen"));

    // Once the combo is free and re-registered, the warning is gone and the layout starts as
    // usual.
    fake.keys.takenElsewhere.clear();
    app.hotKeys().registerAll();
    EXPECT_EQ(menu()[0].title, QStringLiteral("Record Full Screen"));
}

TEST_F(MenuFixture, SeveralScreensEachGetTheirOwnFullScreenEntry)
{
    // Both no screens and a single screen give a plain button that carries the full-screen hint.
    for (const QList<ScreenInfo> &screens : {QList<ScreenInfo>{}, QList<ScreenInfo>{kMain}}) {
        fake.screens.list = screens;
        const QList<MenuEntry> idle = menu();
        const MenuEntry *single = find(idle, QStringLiteral("Record Full Screen"));
        EXPECT_EQ(single->kind, MenuEntry::Kind::button) << screens.size();
        EXPECT_EQ(single->shortcut, app.hotKeys().keyboardShortcut(Action::toggleFullScreenRecording));
    }

    // With two screens, the entry becomes a submenu with one row per screen, named and ordered as
    // the screen list. None of the rows has a hint.
    fake.screens.list = {kMain, kSide};
    const QList<MenuEntry> idle = menu();
    const MenuEntry *perScreen = find(idle, QStringLiteral("Record Full Screen"));
    ASSERT_EQ(perScreen->kind, MenuEntry::Kind::submenu);
    EXPECT_EQ(titles(perScreen->children), (QStringList{QStringLiteral("Main"), QStringLiteral("Side")}));
    for (const MenuEntry &row : perScreen->children)
        EXPECT_FALSE(row.shortcut.has_value());

    // Each row records its own screen.
    auto &recorder = static_cast<FakeRecorder &>(*app.captureServices().recorder);
    // Row 1 is "Side". The recording starts asynchronously, so the test waits for the recording
    // phase.
    perScreen->children[1].action(false);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return app.phase().is(AppPhase::Kind::recording); }));
    ASSERT_EQ(recorder.starts.size(), 1u);
    // The recording was started on Side's display ID, 9, with no source rectangle, so it covers
    // the whole screen.
    EXPECT_EQ(recorder.starts[0].displayID, kSide.displayID);
    EXPECT_FALSE(recorder.starts[0].sourceRect.has_value());
    // Discards the take so the app returns to idle.
    EXPECT_TRUE(TestSupport::run(app.recording().discardRecording()));
}

TEST_F(MenuFixture, MicrophonePickerFallsBackToTheSystemDefault)
{
    fake.media.defaultMicrophone = MediaDevice{QStringLiteral("built-in"), QStringLiteral("Built-in Audio")};
    fake.media.microphones = {{QStringLiteral("usb-mic"), QStringLiteral("USB Microphone")},
                              {QStringLiteral("headset"), QStringLiteral("Headset")}};
    const auto picker = [&] { return find(menu(), QStringLiteral("Microphone Device"))->children; };
    // The first row names the system default device in parentheses, followed by the listed
    // microphones in order.
    EXPECT_EQ(titles(picker()), (QStringList{QStringLiteral("System Default (Built-in Audio)"), QStringLiteral("USB Microphone"),
                                             QStringLiteral("Headset")}));
    // The settings submenu starts with these four entries.
    EXPECT_EQ(settingsTitles().mid(0, 4), (QStringList{QStringLiteral("Record Microphone"), QStringLiteral("Record System Audio"),
                                                       QStringLiteral("Microphone Device"), QStringLiteral("Camera Bubble")}));

    struct Case {
        std::optional<QString> stored;
        int checkedRow;
    };
    // A microphone that is gone leaves the default row checked.
    const QList<Case> cases = {{std::nullopt, 0}, {QStringLiteral("headset"), 2}, {QStringLiteral("unplugged"), 0}};
    for (const Case &c : cases) {
        app.setMicDeviceID(c.stored);
        const QList<MenuEntry> rows = picker();
        for (int row = 0; row < rows.size(); ++row)
            EXPECT_EQ(rows[row].checked, row == c.checkedRow) << c.stored.value_or(QStringLiteral("none")).toStdString() << row;
    }
    // Only the check mark falls back; the stored unknown ID is kept.
    EXPECT_EQ(app.micDeviceID(), QStringLiteral("unplugged"));

    // Each call rebuilds the menu. Picking row 1 stores its device ID, and picking row 0 clears
    // the stored ID to nullopt.
    picker()[1].action(true);
    EXPECT_EQ(app.micDeviceID(), QStringLiteral("usb-mic"));
    picker()[0].action(true);
    EXPECT_EQ(app.micDeviceID(), std::nullopt);
}

TEST_F(MenuFixture, CameraDevicePickerOnlyWithTheBubble)
{
    fake.media.cameras = {{QStringLiteral("cam-1"), QStringLiteral("Desk Camera")}};
    // The camera device picker is hidden while the camera bubble is off.
    EXPECT_FALSE(settingsTitles().contains(QStringLiteral("Camera Device")));

    app.setCameraCorner(QStringLiteral("tr"));
    const QStringList settings = settingsTitles();
    // Once a corner is set, the picker sits directly after "Camera Bubble".
    EXPECT_EQ(settings.indexOf(QStringLiteral("Camera Device")), settings.indexOf(QStringLiteral("Camera Bubble")) + 1);
    const auto picker = [&] { return find(menu(), QStringLiteral("Camera Device"))->children; };
    EXPECT_EQ(titles(picker()), (QStringList{QStringLiteral("Default Camera"), QStringLiteral("Desk Camera")}));
    // With no camera ID stored, the default row is the checked one.
    EXPECT_TRUE(picker()[0].checked);

    picker()[1].action(true);
    EXPECT_EQ(app.cameraDeviceID(), QStringLiteral("cam-1"));
    EXPECT_FALSE(picker()[0].checked);
    EXPECT_TRUE(picker()[1].checked);
    picker()[0].action(true);
    EXPECT_EQ(app.cameraDeviceID(), std::nullopt);
}

TEST_F(MenuFixture, IdleSettingsAreBoundToTheState)
{
    // Built once. Its actions still act on the live app, but its checked flags keep the values
    // from build time.
    const QList<MenuEntry> menu = MenuContent::build(app);
    EXPECT_EQ(titles(menu).last(), QStringLiteral("Quit Tovrika"));
    EXPECT_NE(find(menu, QStringLiteral("Open Captures Folder")), nullptr);
    EXPECT_NE(find(menu, QStringLiteral("Tovrika ") + AppVersion::label()), nullptr);

    const MenuEntry *mic = find(menu, QStringLiteral("Record Microphone"));
    ASSERT_NE(mic, nullptr);
    // The microphone starts enabled, because this fixture does not store micEnabled.
    EXPECT_TRUE(mic->checked);
    mic->action(false);
    EXPECT_FALSE(app.micEnabled());
    // The action both updates the state and writes the "micEnabled" setting.
    EXPECT_EQ(fake.settings.boolValue(QStringLiteral("micEnabled")), false);

    // The camera corner picker marks the stored corner and stores the chosen one.
    const MenuEntry *corner = find(menu, QStringLiteral("Camera Bubble"));
    ASSERT_NE(corner, nullptr);
    EXPECT_EQ(titles(corner->children), (QStringList{QStringLiteral("Off"), QStringLiteral("Top Left"), QStringLiteral("Top Right"),
                                                     QStringLiteral("Bottom Left"), QStringLiteral("Bottom Right")}));
    EXPECT_TRUE(corner->children[0].checked);
    // Child 4 is "Bottom Right", and choosing it stores "br".
    corner->children[4].action(true);
    EXPECT_EQ(fake.settings.textValue(QStringLiteral("cameraCorner")), QStringLiteral("br"));
    // A fresh build is needed to see the new check mark, since the earlier list still holds the
    // old flags.
    EXPECT_TRUE(find(MenuContent::build(app), QStringLiteral("Bottom Right"))->checked);

    EXPECT_NE(find(menu, QStringLiteral("Use System Screenshot Tool")), nullptr);
}

TEST_F(MenuFixture, LanguageMenuMarksTheOverride)
{
    const auto languageRows = [&] { return titles(find(MenuContent::build(app), QStringLiteral("Language"))->children); };
    QStringList rows = languageRows();
    // Twelve rows: "System Default", a separator, then ten languages. The current choice is
    // prefixed with a check mark.
    ASSERT_EQ(rows.size(), 12);
    EXPECT_EQ(rows[0], QStringLiteral("✓ System Default"));
    EXPECT_EQ(rows[1], QStringLiteral("---"));
    EXPECT_EQ(rows[9], QStringLiteral("日本語"));

    // The override is stored first and a new AppState is built afterwards, so the override is
    // present when that state starts.
    fake.settings.values[QStringLiteral("languageOverride")] = QStringLiteral("ja-JP");
    AppState japanese(fake.platform());
    rows = titles(find(MenuContent::build(japanese), QStringLiteral("Language"))->children);
    EXPECT_EQ(rows[0], QStringLiteral("System Default"));
    EXPECT_EQ(rows[9], QStringLiteral("✓ 日本語"));
}

TEST_F(MenuFixture, SettingsEndWithHotkeysUpdatesDiagnosticsAndTheVersion)
{
    const QStringList settings = settingsTitles();
    // The settings submenu ends with the entries from "Launch at Login" onwards.
    const qsizetype launch = settings.indexOf(QStringLiteral("Launch at Login"));
    ASSERT_GE(launch, 0);
    EXPECT_EQ(settings.mid(launch), (QStringList{QStringLiteral("Launch at Login"), QStringLiteral("Customize Hotkeys…"),
                                                 QStringLiteral("Check for Updates…"), QStringLiteral("Automatic Updates"),
                                                 QStringLiteral("Send Diagnostics"),
                                                 QStringLiteral("Tovrika ") + AppVersion::label()}));
    // "Automatic Updates" is a toggle and is checked by default.
    EXPECT_EQ(find(menu(), QStringLiteral("Automatic Updates"))->kind, MenuEntry::Kind::toggle);
    EXPECT_TRUE(find(menu(), QStringLiteral("Automatic Updates"))->checked);

    // The warning entry and "Customize Hotkeys…" open the same window.
    find(menu(), QStringLiteral("Customize Hotkeys…"))->action(false);
    // The window belongs to the hotkey settings controller.
    HotKeySettingsWindow *window = app.hotKeySettings().window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    window->close();
    // Marks a key code and modifier pair as held elsewhere, so that re-registering puts the
    // warning entry at index 0.
    fake.keys.takenElsewhere.insert({22, HotKeyCombo::option | HotKeyCombo::shift});
    app.hotKeys().registerAll();
    const QList<MenuEntry> warned = menu();
    warned[0].action(false);
    // The same window object is shown again rather than a new one being created.
    EXPECT_EQ(app.hotKeySettings().window(), window);
    EXPECT_TRUE(window->isVisible());
    window->close();
}
