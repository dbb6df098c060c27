/*
 * Exercises the HotKeys registry against a fake settings store and a fake key grabber, without a
 * real desktop. It covers how stored combinations are loaded over the defaults, how update
 * persists and grabs them, and what happens when two actions share one combination. It also covers
 * how combinations held by another program are logged, retried and announced, and how suspension
 * stops all grabbing. Presses reach onAction and EscapeCatcher callbacks only after the grabber's
 * handler has answered, so the tests wait with waitUntil or spin the event loop before checking.
 */
#include "TestSupport.h"
#include "fakes/FakeKeyGrabber.h"
#include "fakes/FakePlatform.h"
#include "hotkeys/EscapeCatcher.h"
#include "hotkeys/HotKeys.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using Action = HotKeys::Action;
using TestSupport::PrivateHome;
using TestSupport::waitUntil;

namespace {

// The Alt+Shift mask the default combinations use; option is shown as Alt, as the expected display
// strings confirm.
constexpr quint32 optShift = HotKeyCombo::option | HotKeyCombo::shift;

// Returns a default combination as the (keyCode, modifiers) pair that the fake grabber's
// takenElsewhere set holds, so a test can mark a default as occupied by another program.
std::pair<quint32, quint32> defaultKey(Action action)
{
    const HotKeyCombo combo = HotKeys::defaultCombo(action);
    return {combo.keyCode, combo.modifiers};
}

// Collects each log line containing needle with its first space-separated field dropped, so
// expectations compare only the message; the result is empty when nothing matches.
QStringList logLinesWith(const PrivateHome &home, const QString &needle)
{
    QStringList found;
    for (const QString &line : home.readLog().split(QLatin1Char('\n'))) {
        if (line.contains(needle))
            found.append(line.section(QLatin1Char(' '), 1));
    }
    return found;
}

} // namespace

// Construction reads settings but writes nothing and grabs nothing; keys are grabbed only by
// registerAll or update.
TEST(HotKeys, StartsWithTheDefaultsAndGrabsNothingYet)
{
    FakeSettingsStore settings;
    FakeKeyGrabber grabber;
    HotKeys hotKeys(settings, grabber);
    EXPECT_EQ(hotKeys.combos(), HotKeys::defaults());
    EXPECT_EQ(hotKeys.display(Action::toggleAreaRecording), QStringLiteral("Alt+Shift+6"));
    EXPECT_EQ(hotKeys.display(Action::copyTextFromScreen), QStringLiteral("Alt+Shift+2"));
    EXPECT_TRUE(grabber.live.isEmpty());
    EXPECT_EQ(settings.writes, 0);

    // The test covers ids 0 and 10 falling outside the actions, while 5 maps to quickRecord.
    EXPECT_EQ(HotKeys::action(0), std::nullopt);
    EXPECT_EQ(HotKeys::action(10), std::nullopt);
    EXPECT_EQ(HotKeys::action(5), Action::quickRecord);
    EXPECT_EQ(HotKeys::title(Action::gifRecording), QStringLiteral("Record GIF (10s)"));
}

TEST(HotKeys, LoadsStoredCombinationsOverTheDefaults)
{
    // The expected result when only screenshot, id 3, is overridden: keyCode 0 with modifiers
    // 0x1100, which is 4352 in the JSON cases below.
    HotKeys::Combos screenshotIsCtrlCmdA = HotKeys::defaults();
    screenshotIsCtrlCmdA.insert(Action::screenshot, HotKeyCombo{0, 0x1100});
    // Object keys that are not exactly a known id ("12", "abc", "03") are skipped, but a malformed
    // value inside a known entry rejects the whole setting. Text stored as a QString instead of
    // bytes counts as the wrong type, and entries without Ctrl, Alt or Super leave the defaults in
    // place.
    const struct {
        const char *name;
        std::optional<SettingValue> stored;
        HotKeys::Combos expected;
    } cases[] = {
        {"one entry", QByteArray(R"({"3":{"keyCode":0,"modifiers":4352}})"), screenshotIsCtrlCmdA},
        {"unknown keys ignored",
         QByteArray(R"({"3":{"keyCode":0,"modifiers":4352},"12":{"keyCode":1,"modifiers":256},"abc":{"keyCode":2,"modifiers":256},"03":{"keyCode":3,"modifiers":256}})"),
         screenshotIsCtrlCmdA},
        {"not JSON", QByteArray("{\"3\": {"), HotKeys::defaults()},
        {"not an object", QByteArray("[1,2]"), HotKeys::defaults()},
        {"one bad entry spoils all", QByteArray(R"({"3":{"keyCode":0,"modifiers":4352},"4":{"keyCode":"x","modifiers":0}})"), HotKeys::defaults()},
        {"wrong setting type", QString::fromLatin1(R"({"3":{"keyCode":0,"modifiers":4352}})"), HotKeys::defaults()},
        {"nothing stored", std::nullopt, HotKeys::defaults()},
        {"no Ctrl, Alt or Super: the default stays",
         QByteArray(R"({"3":{"keyCode":0,"modifiers":0},"4":{"keyCode":1,"modifiers":512}})"), HotKeys::defaults()},
    };
    // A fresh store and grabber per case, so no stored value carries over between cases.
    for (const auto &c : cases) {
        FakeSettingsStore settings;
        if (c.stored)
            settings.setValue(HotKeys::settingsKey, *c.stored);
        FakeKeyGrabber grabber;
        HotKeys hotKeys(settings, grabber);
        EXPECT_EQ(hotKeys.combos(), c.expected) << c.name;
    }

    FakeSettingsStore settings;
    settings.setValue(HotKeys::settingsKey, QByteArray(R"({"3":{"keyCode":0,"modifiers":4352}})"));
    FakeKeyGrabber grabber;
    // Modifiers 0x1100 display as Ctrl+Super and keyCode 0 as A.
    EXPECT_EQ(HotKeys(settings, grabber).display(Action::screenshot), QStringLiteral("Ctrl+Super+A"));
}

TEST(HotKeys, UpdatePersistsAllNineAndReportsRefusal)
{
    PrivateHome home;
    FakeSettingsStore settings;
    FakeKeyGrabber grabber;
    HotKeys hotKeys(settings, grabber);
    int combosSignals = 0;
    QObject::connect(&hotKeys, &HotKeys::combosChanged, [&] { ++combosSignals; });

    // update writes all nine actions, not just the changed one, emits combosChanged once and grabs
    // all nine; command|shift is stored as 0x0300.
    EXPECT_TRUE(hotKeys.update(Action::quickRecord, HotKeyCombo{15, HotKeyCombo::command | HotKeyCombo::shift}));
    EXPECT_EQ(combosSignals, 1);
    const QJsonObject stored = QJsonDocument::fromJson(*settings.dataValue(HotKeys::settingsKey)).object();
    EXPECT_EQ(stored.keys(), QStringList({"1", "2", "3", "4", "5", "6", "7", "8", "9"}));
    EXPECT_EQ(stored.value("5").toObject(), (QJsonObject{{"keyCode", 15}, {"modifiers", 0x0300}}));
    // load reads back exactly what update wrote.
    EXPECT_EQ(HotKeys::load(settings), hotKeys.combos());
    EXPECT_EQ(grabber.live.size(), 9);
    EXPECT_TRUE(grabber.holds(15, 0x0300));
    // Each key is described to the desktop by the title the hotkey settings show.
    for (const FakeKeyGrabber::Live &live : std::as_const(grabber.live))
        EXPECT_EQ(live.description, HotKeys::title(Action(live.id.id))) << live.id.id;

    // Simulates another program already holding Ctrl with keyCode 3.
    grabber.takenElsewhere.insert({3, HotKeyCombo::control});
    // A refused combination makes update return false but is still persisted and joins the failed
    // set, which arms the retry.
    EXPECT_FALSE(hotKeys.update(Action::screenshot, HotKeyCombo{3, HotKeyCombo::control}));
    // Stored anyway, and retried like any refused combination.
    EXPECT_EQ(HotKeys::load(settings).value(Action::screenshot), HotKeyCombo({3, HotKeyCombo::control}));
    EXPECT_EQ(hotKeys.failedActions(), std::set<Action>{Action::screenshot});
    EXPECT_TRUE(hotKeys.isRetryScheduled());

    // resetToDefaults persists the defaults, clears the failed set and cancels the pending retry.
    hotKeys.resetToDefaults();
    EXPECT_EQ(hotKeys.combos(), HotKeys::defaults());
    EXPECT_EQ(HotKeys::load(settings), HotKeys::defaults());
    EXPECT_TRUE(hotKeys.failedActions().empty());
    EXPECT_FALSE(hotKeys.isRetryScheduled());
}

TEST(HotKeys, ACombinationGivenToTwoActionsBelongsToTheFirst)
{
    PrivateHome home;
    FakeSettingsStore settings;
    FakeKeyGrabber grabber;
    HotKeys hotKeys(settings, grabber);
    hotKeys.registerAll();
    const HotKeyCombo area = HotKeys::defaultCombo(Action::toggleAreaRecording);
    // The combination is already held by toggleAreaRecording, so screenshot is refused and only 8
    // keys are live. No retry is scheduled because the holder is the registry itself, and one
    // "already used by" line is logged.
    EXPECT_FALSE(hotKeys.update(Action::screenshot, area));
    EXPECT_EQ(hotKeys.failedActions(), std::set<Action>{Action::screenshot});
    EXPECT_EQ(grabber.live.size(), 8);
    EXPECT_FALSE(hotKeys.isRetryScheduled()); // nothing outside can release it
    EXPECT_EQ(logLinesWith(home, QStringLiteral("already used by")).size(), 1);

    int pressed = 0;
    hotKeys.installHandlerIfNeeded();
    // onAction is assigned after the handler was installed and is still reached, so it is looked
    // up when a press is delivered. The weights 1 and 100 expose a press routed to the wrong
    // action.
    hotKeys.onAction = [&](Action action) { pressed += action == Action::toggleAreaRecording ? 1 : 100; };
    EXPECT_TRUE(grabber.press(area.keyCode, area.modifiers));
    ASSERT_TRUE(waitUntil([&] { return pressed != 0; }));
    EXPECT_EQ(pressed, 1);
}

TEST(HotKeys, RefusedCombinationsAreLoggedRetriedAndAnnouncedOneTickAtATime)
{
    PrivateHome home;
    FakePlatform fake;
    FakeKeyGrabber grabber;
    HotKeys hotKeys(fake.settings, grabber);
    // Two defaults are occupied before registration, so both fail, leaving 7 of 9 live and a retry
    // scheduled.
    grabber.takenElsewhere = {defaultKey(Action::toggleAreaRecording), defaultKey(Action::gifRecording)};

    hotKeys.registerAll();
    EXPECT_EQ(hotKeys.failedActions(), (std::set<Action>{Action::toggleAreaRecording, Action::gifRecording}));
    EXPECT_EQ(grabber.live.size(), 7);
    EXPECT_EQ(logLinesWith(home, QStringLiteral("could not be registered")),
              QStringList({QStringLiteral("hotkey Alt+Shift+6 for Record Selected Area could not be registered (status 10)"),
                           QStringLiteral("hotkey Alt+Shift+1 for Record GIF (10s) could not be registered (status 10)")}));
    EXPECT_TRUE(hotKeys.isRetryScheduled());

    // A tick that recovers nothing says nothing.
    hotKeys.retryFailed();
    EXPECT_TRUE(fake.notifications.posted.isEmpty());

    // Freeing one combination gives a single notification naming only that action. The retry stays
    // scheduled while any action still fails.
    grabber.takenElsewhere.remove(defaultKey(Action::gifRecording));
    hotKeys.retryFailed();
    ASSERT_EQ(fake.notifications.posted.size(), 1);
    EXPECT_EQ(fake.notifications.posted[0].title, QStringLiteral("Hotkeys restored"));
    EXPECT_EQ(fake.notifications.posted[0].body, QStringLiteral("Record GIF (10s) work now — the other app released the combination."));
    EXPECT_EQ(fake.notifications.posted[0].imagePath, std::nullopt);
    EXPECT_EQ(logLinesWith(home, QStringLiteral("hotkeys recovered")), QStringList{QStringLiteral("hotkeys recovered: Record GIF (10s)")});
    EXPECT_EQ(hotKeys.failedActions(), std::set<Action>{Action::toggleAreaRecording});
    EXPECT_TRUE(hotKeys.isRetryScheduled());

    // The last recovery empties the failed set, stops the retry and leaves all nine grabbed.
    grabber.takenElsewhere.clear();
    hotKeys.retryFailed();
    ASSERT_EQ(fake.notifications.posted.size(), 2);
    EXPECT_TRUE(fake.notifications.posted[1].body.startsWith(QStringLiteral("Record Selected Area work now")));
    EXPECT_TRUE(hotKeys.failedActions().empty());
    EXPECT_FALSE(hotKeys.isRetryScheduled());
    EXPECT_EQ(grabber.live.size(), 9);
}

TEST(HotKeys, SeveralRecoveriesInOneTickAreNamedInTitleOrder)
{
    PrivateHome home;
    FakePlatform fake;
    FakeKeyGrabber grabber;
    HotKeys hotKeys(fake.settings, grabber);
    grabber.takenElsewhere = {defaultKey(Action::screenshotToClipboard), defaultKey(Action::toggleFullScreenRecording),
                              defaultKey(Action::delayedScreenshot)};
    hotKeys.registerAll();
    // Two of the three are freed in one tick; the single notification lists their titles sorted,
    // so "Record Full Screen" comes before "Screenshot to Clipboard".
    grabber.takenElsewhere = {defaultKey(Action::delayedScreenshot)};
    hotKeys.retryFailed();
    ASSERT_EQ(fake.notifications.posted.size(), 1);
    EXPECT_EQ(fake.notifications.posted[0].body,
              QStringLiteral("Record Full Screen, Screenshot to Clipboard work now — the other app released the combination."));
}

TEST(HotKeys, TheRetryTimerRecoversOnItsOwn)
{
    PrivateHome home;
    FakePlatform fake;
    FakeKeyGrabber grabber;
    HotKeys hotKeys(fake.settings, grabber);
    // A 20 ms interval lets the timer fire inside waitUntil, with no manual retryFailed call.
    hotKeys.setRetryInterval(std::chrono::milliseconds(20));
    grabber.takenElsewhere = {defaultKey(Action::screenshot)};
    hotKeys.registerAll();
    grabber.takenElsewhere.clear();
    EXPECT_TRUE(waitUntil([&] { return hotKeys.failedActions().empty(); }));
    EXPECT_EQ(fake.notifications.posted.size(), 1);
    EXPECT_FALSE(hotKeys.isRetryScheduled());
}

TEST(HotKeys, SuspendedRegistryNeitherGrabsNorRetries)
{
    PrivateHome home;
    FakePlatform fake;
    FakeKeyGrabber grabber;
    HotKeys hotKeys(fake.settings, grabber);
    grabber.takenElsewhere = {defaultKey(Action::screenshot)};
    hotKeys.registerAll();

    // While suspended, unregisterAll releases every key but keeps the failed set for later.
    hotKeys.setSuspended(true);
    hotKeys.unregisterAll();
    EXPECT_TRUE(grabber.live.isEmpty());
    EXPECT_EQ(hotKeys.failedActions(), std::set<Action>{Action::screenshot}); // kept by unregisterAll
    grabber.takenElsewhere.clear();
    // Unchanged registerCalls prove that registerAll and retryFailed make no grabber calls while
    // suspended.
    const int calls = grabber.registerCalls;
    hotKeys.registerAll();
    hotKeys.retryFailed();
    EXPECT_EQ(grabber.registerCalls, calls);
    EXPECT_TRUE(fake.notifications.posted.isEmpty());

    hotKeys.setSuspended(false);
    // Once unsuspended, registerAll grabs all nine, including the formerly refused one.
    hotKeys.registerAll();
    EXPECT_EQ(grabber.live.size(), 9);
    EXPECT_TRUE(hotKeys.failedActions().empty());
}

TEST(HotKeys, PressReachesOnActionAfterTheEventIsAnswered)
{
    FakeSettingsStore settings;
    FakeKeyGrabber grabber;
    HotKeys hotKeys(settings, grabber);
    QList<Action> pressed;
    hotKeys.onAction = [&](Action action) { pressed.append(action); };
    hotKeys.installHandlerIfNeeded();
    // A second install adds no second handler.
    hotKeys.installHandlerIfNeeded();
    EXPECT_EQ(grabber.handlerCount(), 1);
    hotKeys.registerAll();

    // press returns true as soon as the handler claims it, while onAction runs later from the
    // event loop.
    EXPECT_TRUE(grabber.press(26, optShift));
    EXPECT_TRUE(pressed.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !pressed.isEmpty(); }));
    EXPECT_EQ(pressed, QList<Action>{Action::toggleFullScreenRecording});

    // A press carrying another signature is left to the next handler.
    QList<HotKeyId> others;
    // Added after the registry's handler, this one receives presses the registry leaves alone.
    grabber.addPressHandler([&](HotKeyId id) {
        others.append(id);
        return true;
    });
    // A foreign signature with id 3 is passed on by the registry and reaches the next handler.
    grabber.registerHotKey(40, HotKeyCombo::control, HotKeyId{hotKeySignature("XXXX"), 3}, QString());
    EXPECT_TRUE(grabber.press(40, HotKeyCombo::control));
    EXPECT_EQ(others, QList<HotKeyId>({HotKeyId{hotKeySignature("XXXX"), 3}}));
    // An id outside the actions is dropped.
    grabber.registerHotKey(41, HotKeyCombo::control, HotKeyId{HotKeys::signature, 12}, QString());
    EXPECT_TRUE(grabber.press(41, HotKeyCombo::control));
    TestSupport::spin(50);
    EXPECT_EQ(pressed.size(), 1);
}

TEST(EscapeCatcher, OnlyTheNewestArmedCatcherIsCalled)
{
    FakeSettingsStore settings;
    FakeKeyGrabber grabber;
    HotKeys hotKeys(settings, grabber);
    QList<Action> actions;
    hotKeys.onAction = [&](Action action) { actions.append(action); };
    hotKeys.installHandlerIfNeeded();
    hotKeys.registerAll();

    QStringList calls;
    // Heap-allocated so that reset() can destroy it midway and release its grab.
    auto first = std::make_unique<EscapeCatcher>(grabber, [&] { calls.append("first"); });
    // A hotkey pressed while a catcher is armed still reaches the registry.
    EXPECT_TRUE(grabber.press(22, optShift));
    ASSERT_TRUE(waitUntil([&] { return !actions.isEmpty(); }));
    EXPECT_TRUE(calls.isEmpty());

    // Escape without modifiers reaches the armed catcher and not onAction.
    EXPECT_TRUE(grabber.press(HotKeyCombo::escapeKeyCode, 0));
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 1; }));
    EXPECT_EQ(actions.size(), 1);

    // The newer catcher becomes active and takes every Escape press until it is disarmed.
    EscapeCatcher second(grabber, [&] { calls.append("second"); });
    EXPECT_EQ(EscapeCatcher::active(), &second);
    grabber.press(HotKeyCombo::escapeKeyCode, 0);
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls, QStringList({"first", "second"}));

    // Disarming the newest leaves nothing to call, even though the older one still holds Escape.
    second.disarm();
    // Disarming twice is harmless, and active() does not fall back to the older, still armed
    // catcher.
    second.disarm();
    EXPECT_EQ(EscapeCatcher::active(), nullptr);
    grabber.press(HotKeyCombo::escapeKeyCode, 0);
    TestSupport::spin(50);
    EXPECT_EQ(calls.size(), 2);

    // A press queued before the disarm is not delivered after it.
    EscapeCatcher third(grabber, [&] { calls.append("third"); });
    grabber.press(HotKeyCombo::escapeKeyCode, 0);
    // The press is queued before the disarm, so the delivery checks the catcher is still armed and
    // drops the press.
    third.disarm();
    TestSupport::spin(50);
    EXPECT_EQ(calls.size(), 2);

    // Destroying the first catcher releases Escape, leaving only the registry's press handler.
    first.reset();
    EXPECT_FALSE(grabber.holds(HotKeyCombo::escapeKeyCode, 0));
    EXPECT_EQ(grabber.handlerCount(), 1); // the registry's
}
