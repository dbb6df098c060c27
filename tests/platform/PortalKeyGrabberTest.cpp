// Global hotkeys through the GlobalShortcuts portal. No desktop on Debian 12 offers that portal
// headless, so these run against a stand-in on the private session bus
// (global-shortcuts-standin.py) that implements CreateSession, BindShortcuts and Activated.

#include "TestSupport.h"

#include "platform/HotKeyCombo.h"
#include "platform/linux/PortalKeyGrabber.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <gtest/gtest.h>

using TestSupport::waitUntil;

namespace {

// The modifier set most cases here bind, the same one the display test writes as Alt+Shift.
constexpr quint32 kAltShift = HotKeyCombo::option | HotKeyCombo::shift;

bool portalOnBus()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop"));
}

QDBusMessage control(const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                       QStringLiteral("/org/freedesktop/portal/desktop"),
                                                       QStringLiteral("org.tovrika.TestShortcuts"), method);
    call.setArguments(arguments);
    return call;
}

// What the desktop was last asked to bind: id, preferred trigger and the description it shows.
using Bound = std::tuple<QString, QString, QString>;

// Decodes Bound's reply, an array of (id, trigger, description) structures. A failed or empty
// reply yields an empty list, which the callers' waitUntil simply polls again.
QList<Bound> boundShortcuts()
{
    const QDBusMessage reply = QDBusConnection::sessionBus().call(control(QStringLiteral("Bound")), QDBus::Block, 5000);
    QList<Bound> bound;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return bound;
    const QDBusArgument argument = reply.arguments().first().value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QString id;
        QString trigger;
        QString description;
        argument.beginStructure();
        argument >> id >> trigger >> description;
        argument.endStructure();
        bound.append({id, trigger, description});
    }
    argument.endArray();
    std::sort(bound.begin(), bound.end());
    return bound;
}

class PortalKeyGrabberTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipped outside the private bus so the tests never bind keys on a person's real session.
        if (qEnvironmentVariableIsEmpty("TOVRIKA_TEST_ENV"))
            GTEST_SKIP() << "needs the private session bus of scripts/test-env.sh";
        ASSERT_FALSE(portalOnBus()) << "something else owns the portal name on the test bus";
    }
    void TearDown() override
    {
        // Terminate and wait so the next test's SetUp sees the name released.
        if (m_standIn.state() != QProcess::NotRunning) {
            m_standIn.terminate();
            m_standIn.waitForFinished(10000);
        }
        waitUntil([] { return !portalOnBus(); }, 10000);
    }
    void startStandIn()
    {
        m_standIn.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_standIn.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral(TOVRIKA_TEST_SOURCE_DIR "/tests/platform/global-shortcuts-standin.py")});
        // Startup can take a while on a loaded machine, hence the 20 s wait for the name.
        ASSERT_TRUE(waitUntil([] { return portalOnBus(); }, 20000)) << "the stand-in portal did not start";
    }
    QProcess m_standIn;
};

} // namespace

// Triggers follow the portal notation: upper-case modifiers with LOGO for the command key,
// lower-case letters, named keys like space and minus, F-keys as written, and nullopt for a code
// with no name such as 999.
TEST(PortalKeyGrabberTriggers, WritesTheDesktopsNotation)
{
    struct Case {
        quint32 keyCode;
        quint32 modifiers;
        std::optional<QString> expected;
    };
    const QList<Case> cases = {
        {22, kAltShift, QStringLiteral("ALT+SHIFT+6")},
        {0, HotKeyCombo::control | HotKeyCombo::command, QStringLiteral("CTRL+LOGO+a")},
        {122, HotKeyCombo::control, QStringLiteral("CTRL+F1")},
        {49, HotKeyCombo::option, QStringLiteral("ALT+space")},
        {27, HotKeyCombo::shift | HotKeyCombo::control, QStringLiteral("CTRL+SHIFT+minus")},
        {999, kAltShift, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PortalKeyGrabber::preferredTrigger(c.keyCode, c.modifiers), c.expected) << c.keyCode;
}

TEST_F(PortalKeyGrabberTest, WithoutThePortalEveryKeyIsRefused)
{
    PortalKeyGrabber grabber;
    EXPECT_FALSE(grabber.portalAvailable());
    // The id pairs a signature with a number; with no portal the handle is 0 and the status says
    // why.
    const auto registration = grabber.registerHotKey(22, kAltShift, {hotKeySignature("TVKH"), 1}, QStringLiteral("Record Area"));
    EXPECT_EQ(registration.handle, 0u);
    EXPECT_EQ(registration.status, PortalKeyGrabber::noPortal);
}

// Registers two keys, waits for both to be bound, delivers an activation, then unregisters one and
// checks that it neither stays bound nor delivers presses.
TEST_F(PortalKeyGrabberTest, BindsTheLiveKeysAndDeliversActivations)
{
    startStandIn();
    PortalKeyGrabber grabber;
    ASSERT_TRUE(grabber.portalAvailable());
    QList<HotKeyId> pressed;
    // Returning true marks the press as handled; the handler just records which id fired.
    grabber.addPressHandler([&pressed](HotKeyId id) {
        pressed.append(id);
        return true;
    });
    // Escape is never taken desktop-wide.
    EXPECT_EQ(grabber.registerHotKey(HotKeyCombo::escapeKeyCode, 0, {hotKeySignature("TVKE"), 1}, QString()).handle, 0u);
    // The desktop lists each key under the text it is given, as the person's language writes
    // it; a key given none is listed by its id.
    const auto area = grabber.registerHotKey(22, kAltShift, {hotKeySignature("TVKH"), 1}, QStringLiteral("Bereich aufnehmen …"));
    // Code 26 gives the trigger ALT+SHIFT+7, and the empty description makes the desktop list it
    // as "TVKH-2".
    const auto full = grabber.registerHotKey(26, kAltShift, {hotKeySignature("TVKH"), 2}, QString());
    ASSERT_NE(area.handle, 0u);
    ASSERT_NE(full.handle, 0u);
    // Ids are the signature, a dash and the number; the sorted order puts TVKH-1 first.
    const QList<Bound> both = {{QStringLiteral("TVKH-1"), QStringLiteral("ALT+SHIFT+6"), QStringLiteral("Bereich aufnehmen …")},
                               {QStringLiteral("TVKH-2"), QStringLiteral("ALT+SHIFT+7"), QStringLiteral("TVKH-2")}};
    ASSERT_TRUE(waitUntil([&] { return boundShortcuts() == both; }, 20000));

    QDBusConnection::sessionBus().call(control(QStringLiteral("Press"), {QStringLiteral("TVKH-2")}), QDBus::Block, 5000);
    ASSERT_TRUE(waitUntil([&] { return !pressed.isEmpty(); }, 10000));
    EXPECT_EQ(pressed.first(), (HotKeyId{hotKeySignature("TVKH"), 2}));

    // An unregistered key is bound no more and its presses go nowhere.
    grabber.unregisterHotKey(full.handle);
    // Only TVKH-1 must remain bound after TVKH-2 is unregistered.
    const QList<Bound> one = {both.first()};
    ASSERT_TRUE(waitUntil([&] { return boundShortcuts() == one; }, 20000));
    pressed.clear();
    QDBusConnection::sessionBus().call(control(QStringLiteral("Press"), {QStringLiteral("TVKH-2")}), QDBus::Block, 5000);
    QDBusConnection::sessionBus().call(control(QStringLiteral("Press"), {QStringLiteral("TVKH-1")}), QDBus::Block, 5000);
    ASSERT_TRUE(waitUntil([&] { return !pressed.isEmpty(); }, 10000));
    // The list must hold TVKH-1 alone, so a TVKH-2 activation arriving in the same wait would fail
    // the check.
    EXPECT_EQ(pressed, (QList<HotKeyId>{{hotKeySignature("TVKH"), 1}}));
}

TEST_F(PortalKeyGrabberTest, ARefusedBindingIsReported)
{
    startStandIn();
    QDBusConnection::sessionBus().call(control(QStringLiteral("RefuseNext")), QDBus::Block, 5000);
    PortalKeyGrabber grabber;
    std::optional<bool> outcome;
    // Connected before registerHotKey because the outcome arrives later as the bound signal,
    // carrying false for a refusal.
    QObject::connect(&grabber, &PortalKeyGrabber::bound, [&outcome](bool accepted) { outcome = accepted; });
    grabber.registerHotKey(22, kAltShift, {hotKeySignature("TVKH"), 1}, QStringLiteral("Record Area"));
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, 20000));
    EXPECT_FALSE(*outcome);
}
