#include "SyntheticInput.h"
#include "hotkeys/OtherXClient.h"
#include "TestSupport.h"
#include "fakes/FakePlatform.h"
#include "hotkeys/EscapeCatcher.h"
#include "hotkeys/HotKeys.h"
#include "platform/linux/X11KeyGrabber.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QScopeGuard>
#include <QWidget>
#include <memory>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <gtest/gtest.h>

using Action = HotKeys::Action;
using TestSupport::PrivateHome;
using TestSupport::waitUntil;

namespace {

class X11Hotkeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_DISPLAY();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }
};

} // namespace

TEST_F(X11Hotkeys, PressesReachOnActionWhateverTheLockKeys)
{
    X11KeyGrabber grabber;
    FakeSettingsStore settings;
    HotKeys hotKeys(settings, grabber);
    QList<Action> pressed;
    hotKeys.onAction = [&](Action action) { pressed.append(action); };
    hotKeys.installHandlerIfNeeded();
    hotKeys.registerAll();
    ASSERT_TRUE(hotKeys.failedActions().empty());

    ASSERT_TRUE(SyntheticInput::key(QStringLiteral("alt+shift+6")));
    ASSERT_TRUE(waitUntil([&] { return pressed.size() == 1; }));
    EXPECT_EQ(pressed.last(), Action::toggleAreaRecording);

    // NumLock on must not turn the combination into another one.
    ASSERT_TRUE(SyntheticInput::key(QStringLiteral("Num_Lock")));
    ASSERT_TRUE(SyntheticInput::key(QStringLiteral("alt+shift+0")));
    ASSERT_TRUE(SyntheticInput::key(QStringLiteral("Num_Lock")));
    ASSERT_TRUE(waitUntil([&] { return pressed.size() == 2; }));
    EXPECT_EQ(pressed.last(), Action::delayedScreenshot);

    // A combination the user moved to Super (command) and Control.
    ASSERT_TRUE(hotKeys.update(Action::screenshot, HotKeyCombo{0, HotKeyCombo::command | HotKeyCombo::control}));
    ASSERT_TRUE(SyntheticInput::key(QStringLiteral("super+ctrl+a")));
    ASSERT_TRUE(waitUntil([&] { return pressed.size() == 3; }));
    EXPECT_EQ(pressed.last(), Action::screenshot);

    // Held down long enough to repeat, a hotkey still fires once.
    ASSERT_TRUE(SyntheticInput::xdotool({QStringLiteral("keydown"), QStringLiteral("alt+shift+9"), QStringLiteral("sleep"),
                                         QStringLiteral("1.2"), QStringLiteral("keyup"), QStringLiteral("alt+shift+9")}));
    ASSERT_TRUE(waitUntil([&] { return pressed.size() == 4; }));
    TestSupport::spin(200);
    EXPECT_EQ(pressed.mid(3), QList<Action>{Action::quickRecord});
    ASSERT_TRUE(SyntheticInput::key(QStringLiteral("alt+shift+9")));
    ASSERT_TRUE(waitUntil([&] { return pressed.size() == 5; }));

    // Once released, the old combination is free again for others.
    hotKeys.unregisterAll();
    OtherXClient other;
    EXPECT_TRUE(other.grab('6', XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT));
}

TEST_F(X11Hotkeys, CombinationHeldByAnotherClientIsRefusedRetriedAndAnnounced)
{
    PrivateHome home;
    FakePlatform fake;
    X11KeyGrabber grabber;
    auto other = std::make_unique<OtherXClient>();
    ASSERT_TRUE(other->grab('7', XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT));

    HotKeys hotKeys(fake.settings, grabber);
    QList<Action> pressed;
    hotKeys.onAction = [&](Action action) { pressed.append(action); };
    hotKeys.installHandlerIfNeeded();
    hotKeys.registerAll();
    EXPECT_EQ(hotKeys.failedActions(), std::set<Action>{Action::toggleFullScreenRecording});
    EXPECT_TRUE(home.readLog().contains(
        QStringLiteral("hotkey Alt+Shift+7 for Record Full Screen could not be registered (status 10)")));
    EXPECT_TRUE(hotKeys.isRetryScheduled());

    hotKeys.retryFailed();
    EXPECT_TRUE(fake.notifications.posted.isEmpty());

    other.reset();
    hotKeys.retryFailed();
    EXPECT_TRUE(hotKeys.failedActions().empty());
    EXPECT_FALSE(hotKeys.isRetryScheduled());
    ASSERT_EQ(fake.notifications.posted.size(), 1);
    EXPECT_EQ(fake.notifications.posted[0].body,
              QStringLiteral("Record Full Screen work now — the other app released the combination."));

    ASSERT_TRUE(SyntheticInput::key(QStringLiteral("alt+shift+7")));
    ASSERT_TRUE(waitUntil([&] { return !pressed.isEmpty(); }));
    EXPECT_EQ(pressed, QList<Action>{Action::toggleFullScreenRecording});
}

TEST_F(X11Hotkeys, EscapeReachesOnlyTheNewestCatcher)
{
    X11KeyGrabber grabber;
    FakeSettingsStore settings;
    HotKeys hotKeys(settings, grabber);
    QList<Action> pressed;
    hotKeys.onAction = [&](Action action) { pressed.append(action); };
    hotKeys.installHandlerIfNeeded();
    hotKeys.registerAll();

    QStringList calls;
    EscapeCatcher older(grabber, [&] { calls.append(QStringLiteral("older")); });
    EscapeCatcher newer(grabber, [&] { calls.append(QStringLiteral("newer")); });
    ASSERT_TRUE(SyntheticInput::key(QStringLiteral("Escape")));
    ASSERT_TRUE(waitUntil([&] { return !calls.isEmpty(); }));
    EXPECT_EQ(calls, QStringList{QStringLiteral("newer")});

    ASSERT_TRUE(SyntheticInput::key(QStringLiteral("alt+shift+8")));
    ASSERT_TRUE(waitUntil([&] { return !pressed.isEmpty(); }));
    EXPECT_EQ(pressed, QList<Action>{Action::screenshotToClipboard});
    EXPECT_EQ(calls.size(), 1);

    newer.disarm();
    older.disarm();
    // Nothing holds Escape any more.
    OtherXClient other;
    EXPECT_TRUE(other.grab(0xff1b, 0));
}

namespace {
// Records the key presses a window of this program receives.
class KeyCatcher final : public QWidget {
public:
    QList<std::shared_ptr<QKeyEvent>> presses;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() != Qt::Key_Alt && event->key() != Qt::Key_Shift)
            presses.append(std::shared_ptr<QKeyEvent>(event->clone()));
    }
};

bool setLayout(const QString &layout)
{
    QProcess process;
    process.start(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), layout});
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
} // namespace

// A German layout puts "&" on Shift+6, which a US reading takes for Shift+7: the combination
// is read from the key the user pressed, not from the symbol it typed.
TEST_F(X11Hotkeys, APressedCombinationIsTheKeyNotTheLayoutsSymbol)
{
    X11KeyGrabber grabber;
    FakeSettingsStore settings;
    HotKeys hotKeys(settings, grabber);
    ASSERT_TRUE(setLayout(QStringLiteral("de")));
    const auto restore = qScopeGuard([] { setLayout(QStringLiteral("us")); });
    // German swaps Y and Z: once the grabber reads the key with the Y label of a US keyboard
    // as Z, the new layout is in force.
    const quint32 usYKeycode = 29; // evdev keycode of the key right of T
    ASSERT_TRUE(waitUntil([&] { return grabber.keyCodeForNativeKey(usYKeycode) == std::optional<quint32>(6); }));

    KeyCatcher window;
    window.setGeometry(200, 200, 200, 100);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return window.isActiveWindow(); }));

    ASSERT_TRUE(SyntheticInput::key(QStringLiteral("alt+shift+6")));
    ASSERT_TRUE(waitUntil([&] { return !window.presses.isEmpty(); }));
    const QKeyEvent &press = *window.presses.first();
    EXPECT_EQ(press.key(), Qt::Key_Ampersand); // what the layout typed
    EXPECT_EQ(hotKeys.comboForPress(press), HotKeyCombo({22, HotKeyCombo::option | HotKeyCombo::shift}));
    EXPECT_EQ(hotKeys.comboForPress(press)->display(), QStringLiteral("Alt+Shift+6"));

    // Without a native key code (another platform), the Qt key is all there is.
    const QKeyEvent synthetic(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(hotKeys.comboForPress(synthetic), HotKeyCombo({0, HotKeyCombo::control}));
}
