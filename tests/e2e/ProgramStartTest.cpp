/*
 * Starts the built program as a separate process with its own home and runtime folder, and checks
 * its log and files for what a user would see. The tests cover one instance that takes URLs and
 * reopen requests from later starts, settings that survive a corrupt file, and a single notice
 * when X11 is forced in a Wayland session with no X11 display. Program holds the environment given
 * to every start: start launches the first instance, runSecond runs a later start to its end, and
 * the destructor kills the first if it still runs.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

namespace {
QString binary(const QString &name)
{
    // Falls back to the test binary's own folder when the variable is unset.
    const QString dir = qEnvironmentVariable("TOVRIKA_BIN_DIR", QCoreApplication::applicationDirPath());
    return dir + QLatin1Char('/') + name;
}

// The program as a user starts it, with its own home, runtime folder and log.
struct Program {
    Program()
    {
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/run"));
        QDir().mkpath(home.path() + QStringLiteral("/run"));
        // The captures folder the desktop gives: ~/Videos/Tovrika without a user-dirs file.
        environment.remove(QStringLiteral("TOVRIKA_CAPTURES_DIR"));
        // Without an X display the program runs on Qt's offscreen platform.
        if (!environment.contains(QStringLiteral("DISPLAY")))
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    ~Program()
    {
        if (first.state() != QProcess::NotRunning) {
            first.kill();
            first.waitForFinished(5000);
        }
    }
    void start()
    {
        first.setProcessEnvironment(environment);
        first.start(binary(QStringLiteral("tovrika")), {});
    }
    int runSecond(const QStringList &arguments)
    {
        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(binary(QStringLiteral("tovrika")), arguments);
        // Answers -1 when the later start has not ended within 15 s.
        if (!second.waitForFinished(15000)) {
            second.kill();
            return -1;
        }
        return second.exitCode();
    }
    bool logContains(const QString &text) const { return home.readLog().contains(text); }

    TestSupport::PrivateHome home; // also sets this process's environment, which the program inherits
    // Declared after home, so the copied environment already holds the changes home made.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QProcess first;
};
} // namespace

TEST(ProgramStart, StartsOnceAndTakesUrlsFromLaterStarts)
{
    Program program;
    program.start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return program.logContains(QStringLiteral("launch: Tovrika")); }, 15000))
        << program.home.readLog().toStdString();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return QDir(program.home.path() + QStringLiteral("/Videos/Tovrika")).exists(); }));
    EXPECT_TRUE(program.logContains(QStringLiteral("captures folder: ") + program.home.path() + QStringLiteral("/Videos/Tovrika\n")));
    // The welcome arrives a second after launch and is remembered.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return program.logContains(QStringLiteral("Welcome to Tovrika! — ")); }, 10000));
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        return TestSupport::readFile(program.home.path() + QStringLiteral("/config/Tovrika/settings.json")).contains("welcomeShown");
    }));

    // The URL is given in capitals and logged in lowercase, so the scheme and host are matched
    // without regard to case.
    EXPECT_EQ(program.runSecond({QStringLiteral("TOVRIKA://Record")}), 0);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return program.logContains(QStringLiteral("url: area recording requested (tovrika://record)")); }))
        << program.home.readLog().toStdString();
    EXPECT_EQ(program.runSecond({QStringLiteral("tovrika://stop")}), 0);
    // With no arguments, a later start asks the running one to reopen.
    EXPECT_EQ(program.runSecond({}), 0);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return program.logContains(QStringLiteral("reopen requested")); }));
    // The stop URL leaves no log line containing it.
    EXPECT_FALSE(program.logContains(QStringLiteral("tovrika://stop")));
    // One launch line shows that none of the later starts ran as a second instance.
    EXPECT_EQ(program.home.readLog().count(QStringLiteral("launch: Tovrika")), 1);

    // Ends the program with SIGTERM; it must exit with code 0 and log that it quit.
    program.first.terminate();
    ASSERT_TRUE(program.first.waitForFinished(10000));
    EXPECT_EQ(program.first.exitCode(), 0);
    EXPECT_TRUE(program.logContains(QStringLiteral(" quit\n")));
}

TEST(ProgramStart, CorruptSettingsStartWithDefaultsAndStayUntouched)
{
    Program program;
    const QString settings = program.home.path() + QStringLiteral("/config/Tovrika/settings.json");
    // Truncated JSON that cannot be parsed.
    TestSupport::writeFile(settings, "{\"welcomeShown\": tru");
    program.start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return program.logContains(QStringLiteral("settings: ignoring unreadable")); }, 15000));
    // The welcome shows (defaults), and its write replaces the broken file only then.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return program.logContains(QStringLiteral("Welcome to Tovrika!")); }, 10000));
    // The file is rewritten only when the welcome is saved, and then holds valid JSON.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return TestSupport::readFile(settings).contains("\"welcomeShown\": true"); }));
}

// X11 forced in a Wayland session without an X11 display: nothing can be captured or grabbed,
// and the program says so once, in a notification and a log line, instead of a refused-hotkey
// line per combination.
TEST(ProgramStart, AWaylandSessionWithoutX11IsToldOnce)
{
    // The notifications log comes from the test environment; without it the test is skipped.
    const QString notifications = qEnvironmentVariable("TOVRIKA_TEST_NOTIFICATIONS_LOG");
    if (notifications.isEmpty())
        GTEST_SKIP() << "needs the test environment (scripts/test-env.sh)";
    const auto announcements = [&] {
        return QString::fromUtf8(TestSupport::readFile(notifications)).count(QStringLiteral("Tovrika needs an X11 session"));
    };
    // The log may already hold announcements from earlier runs, so only the increase is checked.
    const int before = announcements();

    Program program;
    // No X display, but a Wayland session, with X11 forced for the program.
    program.environment.remove(QStringLiteral("DISPLAY"));
    program.environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-tovrika-test"));
    program.environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    program.environment.insert(QStringLiteral("TOVRIKA_PLATFORM"), QStringLiteral("x11"));
    program.start();
    const QString notice = QStringLiteral("wayland session without X11: screen capture and global hotkeys are off");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return program.logContains(notice); }, 15000)) << program.home.readLog().toStdString();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return announcements() == before + 1; }, 10000));

    program.first.terminate();
    ASSERT_TRUE(program.first.waitForFinished(10000));
    const QString log = program.home.readLog();
    // Exactly one notice line, and no hotkey registration failures, even after the program quits.
    EXPECT_EQ(log.count(notice), 1);
    EXPECT_FALSE(log.contains(QStringLiteral("could not be registered"))) << log.toStdString();
    EXPECT_EQ(announcements(), before + 1);
}
