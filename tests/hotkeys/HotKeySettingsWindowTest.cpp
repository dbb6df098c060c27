// The "Customize Hotkeys" window under the test X server, with real key presses through
// xdotool and the real X11 grabs of the program, driven the way a person would: through the
// tray menu's entries and the window's buttons.

#include "SyntheticInput.h"
#include "TestSupport.h"
#include "app/AccountActions.h"
#include "app/AppState.h"
#include "fakes/FakeCaptureServices.h"
#include "fakes/FakePlatform.h"
#include "hotkeys/HotKeySettingsController.h"
#include "hotkeys/HotKeySettingsWindow.h"
#include "hotkeys/HotKeys.h"
#include "hotkeys/OtherXClient.h"
#include "platform/linux/X11KeyGrabber.h"
#include "ui/MenuContent.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <gtest/gtest.h>

using Action = HotKeys::Action;
using TestSupport::waitUntil;

namespace {

// HotKeyCombo modifier masks and key codes for the combinations the tests press. The key codes
// must match what the window records from the real key presses.
constexpr quint32 kAltShift = HotKeyCombo::option | HotKeyCombo::shift;
constexpr quint32 kCtrlAlt = HotKeyCombo::control | HotKeyCombo::option;
constexpr quint32 kKeyR = 15;
constexpr quint32 kKeyJ = 38;
constexpr quint32 kKey5 = 23;
constexpr quint32 kKey9 = 25;

// Compared as exact strings against the window's texts, so any change in wording has to be made
// here too.
const QString kIncludeModifier = QStringLiteral("Include Ctrl, Alt or Super in the combination.");
const QString kListening = QStringLiteral("Press keys… (Esc cancels)");

// AppState gets capture fakes here, so nothing in these tests records the real screen.
CaptureServices fakeCapture()
{
    CaptureServices services;
    services.recorder = std::make_unique<FakeRecorder>();
    services.overlays = std::make_unique<FakeOverlays>();
    return services;
}

// Searches depth-first by exact title through entries and their children, returning the first
// match or nullptr. The pointer refers into the list passed in, so that list must outlive it.
const MenuEntry *findEntry(const QList<MenuEntry> &entries, const QString &title)
{
    for (const MenuEntry &entry : entries) {
        if (entry.title == title)
            return &entry;
        if (const MenuEntry *inner = findEntry(entry.children, title))
            return inner;
    }
    return nullptr;
}

// The program with the real X11 grabber and fakes for everything else.
class HotKeySettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_DISPLAY();
        // The real grabber works only on the xcb platform, so any other Qt platform fails the test
        // instead of skipping it.
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        // Set before AppState is created, so the value is there from the first read.
        fake.settings.values[QStringLiteral("welcomeShown")] = true;
        const Platform fakes = fake.platform();
        // The real X11 grabber takes the place of the key grabber fake in the Platform below, so
        // combinations are really grabbed on the test X server.
        grabber = std::make_unique<X11KeyGrabber>();
        app = std::make_unique<AppState>(Platform{fakes.settings, fakes.screens, fakes.notifications, fakes.clipboard, fakes.workspace,
                                                  fakes.loginItem, fakes.credentials, fakes.webAuth, fakes.screenCapture, fakes.media,
                                                  *grabber, fakes.cameras, fakes.desktopShortcuts},
                                         fakeCapture());
        // Every fired action is appended to fired, which is what expectFires checks.
        app->hotKeys().onAction = [this](Action action) { fired.append(action); };
    }
    void TearDown() override
    {
        // The app is reset first because it uses the grabber. The reverse order would leave it
        // holding a destroyed grabber.
        app.reset();
        grabber.reset();
    }

    // Opens the window from the Settings menu, as the user does.
    HotKeySettingsWindow *open(const QString &entry = QStringLiteral("Customize Hotkeys…"))
    {
        // Built from the app's current state on each call, so the warning entry appears once a
        // hotkey has failed.
        const QList<MenuEntry> menu = MenuContent::build(*app);
        const MenuEntry *item = findEntry(menu, entry);
        EXPECT_TRUE(item);
        if (!item)
            return nullptr;
        // Runs the entry the way a click would, then fetches the window from the controller.
        item->action(false);
        HotKeySettingsWindow *window = app->hotKeySettings().window();
        // Waits until the window is visible and active, so the synthetic keys that follow reach
        // it.
        EXPECT_TRUE(waitUntil([&] { return window && window->isVisible() && window->isActiveWindow(); }));
        return window;
    }

    void click(QPushButton *button)
    {
        // Clicks the button's centre in global screen coordinates with real input, so the window
        // has to be on screen.
        ASSERT_TRUE(SyntheticInput::click(button->mapToGlobal(button->rect().center())));
    }

    // Clicks the row's button and waits until the window listens.
    void listen(HotKeySettingsWindow *window, Action action)
    {
        click(window->button(action));
        // Returns only once the window reports that it is listening for this action.
        ASSERT_TRUE(waitUntil([&] { return window->capturing() == action; }));
    }

    bool press(const QString &keys) { return SyntheticInput::key(keys); }

    // The hotkey fires when pressed: it is grabbed again.
    void expectFires(const QString &keys, Action action)
    {
        // Cleared first, so only actions fired by this press count.
        fired.clear();
        ASSERT_TRUE(press(keys));
        EXPECT_TRUE(waitUntil([&] { return fired.contains(action); })) << keys.toStdString();
    }

    TestSupport::PrivateHome home;
    // Declared before grabber and app, so the fakes outlive the AppState built from them.
    FakePlatform fake;
    std::unique_ptr<X11KeyGrabber> grabber;
    std::unique_ptr<AppState> app;
    QList<Action> fired;
};

} // namespace

TEST_F(HotKeySettings, ShiftAIsRefusedThenCtrlAltRIsStoredAndShown)
{
    HotKeySettingsWindow *window = open();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Customize Hotkeys"));
    // At first, every row shows its action's default combination.
    for (const Action action : HotKeys::allActions())
        EXPECT_EQ(window->button(action)->text(), HotKeys::defaultCombo(action).display());

    listen(window, Action::screenshot);
    EXPECT_EQ(window->button(Action::screenshot)->text(), kListening);
    // Listening suspends the program's registered hotkeys.
    EXPECT_TRUE(app->hotKeys().isSuspended());
    // The other rows cannot be clicked meanwhile.
    for (const Action action : HotKeys::allActions())
        EXPECT_EQ(window->button(action)->isEnabled(), action == Action::screenshot);

    // Another action's combination is recorded, not fired: nothing is grabbed while listening.
    ASSERT_TRUE(press(QStringLiteral("shift+a")));
    // shift+a has no Ctrl, Alt or Super, so it is rejected with a message and listening continues.
    ASSERT_TRUE(waitUntil([&] { return window->errorText() == kIncludeModifier; }));
    EXPECT_EQ(window->capturing(), Action::screenshot);
    // A modifier on its own changes nothing.
    ASSERT_TRUE(press(QStringLiteral("ctrl")));
    // There is no state change to wait for here, so the test spins the event loop briefly and then
    // checks that nothing changed.
    TestSupport::spin(100);
    EXPECT_EQ(window->capturing(), Action::screenshot);

    ASSERT_TRUE(press(QStringLiteral("ctrl+alt+r")));
    // Listening ends once a valid combination is taken.
    ASSERT_TRUE(waitUntil([&] { return !window->capturing(); }));
    const HotKeyCombo recorded{kKeyR, kCtrlAlt};
    EXPECT_EQ(app->hotKeys().combos().value(Action::screenshot), recorded);
    EXPECT_EQ(window->button(Action::screenshot)->text(), recorded.display());
    EXPECT_TRUE(window->errorText().isEmpty());
    EXPECT_FALSE(app->hotKeys().isSuspended());
    // The new combination is saved to settings, not only held in memory.
    EXPECT_TRUE(HotKeys::load(fake.settings).value(Action::screenshot) == recorded);
    // The recording press itself fired nothing.
    EXPECT_TRUE(fired.isEmpty());
    expectFires(QStringLiteral("ctrl+alt+r"), Action::screenshot);
}

TEST_F(HotKeySettings, EscapeKeepsTheOldCombinationAndEverythingIsGrabbedAgain)
{
    HotKeySettingsWindow *window = open();
    ASSERT_TRUE(window);
    listen(window, Action::gifRecording);

    ASSERT_TRUE(press(QStringLiteral("Escape")));
    ASSERT_TRUE(waitUntil([&] { return !window->capturing(); }));
    // Escape cancels listening, so the stored combination stays the default.
    EXPECT_EQ(app->hotKeys().combos().value(Action::gifRecording), HotKeys::defaultCombo(Action::gifRecording));
    EXPECT_EQ(window->button(Action::gifRecording)->text(), HotKeys::defaultCombo(Action::gifRecording).display());
    EXPECT_TRUE(window->errorText().isEmpty());
    EXPECT_TRUE(fired.isEmpty());
    // Both the edited row and an untouched one fire, which shows every hotkey was grabbed again,
    // not only the one being listened to.
    expectFires(QStringLiteral("alt+shift+1"), Action::gifRecording);
    expectFires(QStringLiteral("alt+shift+7"), Action::toggleFullScreenRecording);
}

TEST_F(HotKeySettings, CombinationHeldByAnotherClientIsStoredReportedAndShownInTheMenu)
{
    // A second X client holds Ctrl+Alt+J before the window opens, so the program's own grab of it
    // fails.
    OtherXClient other;
    ASSERT_TRUE(other.grab('j', XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
    HotKeySettingsWindow *window = open();
    ASSERT_TRUE(window);
    listen(window, Action::copyTextFromScreen);
    ASSERT_TRUE(press(QStringLiteral("ctrl+alt+j")));
    ASSERT_TRUE(waitUntil([&] { return !window->capturing(); }));

    const HotKeyCombo held{kKeyJ, kCtrlAlt};
    // The combination is saved even though it couldn't be grabbed, and the action is listed as
    // failed.
    EXPECT_EQ(app->hotKeys().combos().value(Action::copyTextFromScreen), held);
    EXPECT_EQ(window->errorText(), held.display() + QStringLiteral(" couldn't be registered — another app may already use it."));
    EXPECT_EQ(app->hotKeys().failedActions(), std::set<Action>{Action::copyTextFromScreen});

    // The menu leads with the warning, which opens the same window.
    const QList<MenuEntry> menu = MenuContent::build(*app);
    // The warning entry comes first, followed by a separator.
    ASSERT_GE(menu.size(), 2);
    EXPECT_EQ(menu[0].kind, MenuEntry::Kind::button);
    EXPECT_EQ(menu[0].title, QStringLiteral("⚠︎ Some hotkeys unavailable"));
    EXPECT_EQ(menu[1].kind, MenuEntry::Kind::separator);
    window->close();
    ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    // The warning entry opens the same window instance, not a new one.
    EXPECT_EQ(open(QStringLiteral("⚠︎ Some hotkeys unavailable")), window);
    // Its content stays as it was for the next showing.
    EXPECT_EQ(window->errorText(), held.display() + QStringLiteral(" couldn't be registered — another app may already use it."));
}

TEST_F(HotKeySettings, DesktopScreenshotShortcutsAreWarnedAbout)
{
    // Each case sets what the desktop reports as its screenshot shortcuts, presses keys, and says
    // whether a warning is expected.
    struct Case {
        const char *name;
        std::optional<QList<HotKeyCombo>> desktop;
        QString keys;
        HotKeyCombo combo;
        bool warns;
    };
    const HotKeyCombo altPrint{HotKeyCombo::printKeyCode, HotKeyCombo::option};
    const HotKeyCombo ctrlPrint{HotKeyCombo::printKeyCode, HotKeyCombo::control};
    // With a list, only combinations in that list warn. Without one, any combination on the Print
    // key warns and others don't.
    const QList<Case> cases = {
        {"the desktop's own shortcut", QList<HotKeyCombo>{altPrint}, QStringLiteral("alt+Print"), altPrint, true},
        {"not among the desktop's shortcuts", QList<HotKeyCombo>{altPrint}, QStringLiteral("ctrl+Print"), ctrlPrint, false},
        {"a desktop that does not say: the Print key", std::nullopt, QStringLiteral("ctrl+Print"), ctrlPrint, true},
        {"a desktop that does not say: another key", std::nullopt, QStringLiteral("alt+shift+9"), HotKeyCombo{kKey9, kAltShift}, false},
    };
    HotKeySettingsWindow *window = open();
    ASSERT_TRUE(window);
    // The window stays open across cases, and each case listens on the screenshot row again.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.desktopShortcuts.shortcuts = c.desktop;
        listen(window, Action::screenshot);
        ASSERT_TRUE(press(c.keys));
        ASSERT_TRUE(waitUntil([&] { return !window->capturing(); }));
        EXPECT_EQ(app->hotKeys().combos().value(Action::screenshot), c.combo);
        const QString warning = c.combo.display()
            + QStringLiteral(" is your desktop's screenshot shortcut. Turn it off in your desktop's keyboard settings, "
                             "or pick Alt+Shift instead — otherwise it often works once and then stops.");
        // A case that expects no warning also checks that the previous case's warning was cleared.
        EXPECT_EQ(window->errorText(), c.warns ? warning : QString());
    }
}

TEST_F(HotKeySettings, ResetToDefaultsEndsTheCaptureAndShowsTheNineDefaults)
{
    HotKeySettingsWindow *window = open();
    ASSERT_TRUE(window);
    listen(window, Action::quickRecord);
    ASSERT_TRUE(press(QStringLiteral("ctrl+alt+r")));
    ASSERT_TRUE(waitUntil([&] { return !window->capturing(); }));

    // Clicking the row being recorded starts afresh; then Reset to Defaults ends it.
    listen(window, Action::delayedScreenshot);
    click(window->button(Action::delayedScreenshot));
    TestSupport::spin(100);
    EXPECT_EQ(window->capturing(), Action::delayedScreenshot);
    // The click on the reset button also ends the listening that was started afresh above.
    click(window->resetButton());
    ASSERT_TRUE(waitUntil([&] { return !window->capturing(); }));
    // This also undoes the Ctrl+Alt+R set for quickRecord earlier in this test.
    EXPECT_EQ(app->hotKeys().combos(), HotKeys::defaults());
    for (const Action action : HotKeys::allActions()) {
        EXPECT_EQ(window->button(action)->text(), HotKeys::defaultCombo(action).display());
        EXPECT_TRUE(window->button(action)->isEnabled());
    }
    EXPECT_FALSE(app->hotKeys().isSuspended());
    // Alt+Shift+9 is quickRecord's default, so this press firing shows the default was grabbed
    // again.
    expectFires(QStringLiteral("alt+shift+9"), Action::quickRecord);
}

TEST_F(HotKeySettings, ClosingDuringACaptureGrabsTheHotkeysAgain)
{
    HotKeySettingsWindow *window = open();
    ASSERT_TRUE(window);
    listen(window, Action::screenshot);
    EXPECT_TRUE(app->hotKeys().isSuspended());
    // The combination is free while listening: another program could take it.
    {
        OtherXClient other;
        // This grab succeeds only because listening released the program's own grab of
        // Alt+Shift+5. The other client ends with the block, before the window closes.
        EXPECT_TRUE(other.grab('5', XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT));
    }

    // Closing without pressing a key ends listening and grabs the hotkeys again, keeping the old
    // combination.
    window->close();
    ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    EXPECT_FALSE(window->capturing());
    EXPECT_FALSE(app->hotKeys().isSuspended());
    EXPECT_TRUE(app->hotKeys().failedActions().empty());
    expectFires(QStringLiteral("alt+shift+5"), Action::screenshot);
    EXPECT_EQ(app->hotKeys().combos().value(Action::screenshot), (HotKeyCombo{kKey5, kAltShift}));

    // Shown again, it is the same window, listening to nothing.
    app->accountActions().customizeHotKeys();
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
    EXPECT_EQ(app->hotKeySettings().window(), window);
    EXPECT_EQ(window->button(Action::screenshot)->text(), (HotKeyCombo{kKey5, kAltShift}).display());
}
