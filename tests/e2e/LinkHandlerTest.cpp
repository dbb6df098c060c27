/*
 * Runs the program's real sign-in end to end through the desktop's link handling, once with a
 * build-tree binary registered by the repository's script and once from a cmake install into a
 * private prefix. The fixture moves the XDG runtime and data folders into the private home and
 * points the browser variable at a script, then restores the saved variables in TearDown. signIn
 * starts a reference service and builds an AppState over the fake platform with the Secret Service
 * store and browser sheet swapped in. It listens as the single instance, so the redirect arrives
 * through urlsReceived, and it answers the signed-in name only when runSignIn ended and succeeded.
 */
#include "fakes/TestServiceAddresses.h"
#include "TestSupport.h"
#include "app/AppActions.h"
#include "app/AppState.h"
#include "app/SessionActions.h"
#include "app/SingleInstance.h"
#include "auth/Keychain.h"
#include "fakes/FakePlatform.h"
#include "platform/linux/BrowserAuthSheet.h"
#include "platform/linux/SecretServiceCredentialStore.h"
#include "server/TestServer.h"
#include "support/Config.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

// The sign-in as the desktop carries it: the browser (a stand-in that fetches the page) opens
// the redirect with xdg-open, and xdg-open finds the program through the handler registered
// for x-scheme-handler/tovrika, once for a checkout and once for an installed tree.
namespace {

struct Outcome {
    QString error; // empty when the program could be run
    QString output;
};

// Waits up to three minutes with output and errors merged. The error is set on a timeout, a failed
// start, a crash or a nonzero exit, and the output is kept either way.
Outcome runProgram(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(180000);
    const QString output = QString::fromUtf8(process.readAll());
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {QStringLiteral("%1 %2 failed: %3").arg(program, arguments.join(QLatin1Char(' ')), output), output};
    return {{}, output};
}

class LinkHandler : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipped outside the prepared test environment, which these desktop tools need.
        if (qEnvironmentVariable("TOVRIKA_TEST_ENV").isEmpty())
            GTEST_SKIP() << "needs the test environment (scripts/test-env.sh)";
        // Remembers these variables so that TearDown can put them back after the test changes
        // them.
        for (const char *name : {"XDG_RUNTIME_DIR", "XDG_DATA_DIRS", "PATH"})
            m_savedEnvironment.append({name, qgetenv(name)});
        const QString runtime = m_home.path() + QStringLiteral("/run");
        QDir().mkpath(runtime);
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        // Only this test's entries count, none of the machine's.
        qputenv("XDG_DATA_DIRS", (m_home.path() + QStringLiteral("/none")).toUtf8());
        // Points the program at a script from the source tree that opens the sign-in page.
        qputenv("TOVRIKA_BROWSER", (source() + QStringLiteral("/tests/e2e/browser-via-xdg-open.sh")).toUtf8());
    }

    void TearDown() override
    {
        // signIn leaves the keychain pointing at its local fake platform's credentials, which are
        // gone by now.
        Keychain::setStore(nullptr);
        qunsetenv("TOVRIKA_BROWSER");
        for (const auto &[name, value] : m_savedEnvironment)
            qputenv(name, value);
    }

    static QString source() { return qEnvironmentVariable("TOVRIKA_SOURCE_DIR"); }
    static QString binDir() { return qEnvironmentVariable("TOVRIKA_BIN_DIR"); }

    // The desktop file that xdg-mime reports for the scheme, trimmed; output of a failed query is
    // returned just the same.
    QString defaultHandler()
    {
        return runProgram(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                                       QStringLiteral("x-scheme-handler/tovrika")})
            .output.trimmed();
    }

    // Signs in through the real browser path and answers the name shown afterwards.
    std::optional<QString> signIn()
    {
        // A service for this one sign-in, approving without asking.
        ServerTest::TestServer server({QStringLiteral("--auto-approve"), QLatin1String(ServerTest::kAna)});
        EXPECT_TRUE(server.isRunning()) << server.output().toStdString();
        TestServiceAddresses addresses;
        addresses.pointAt(server);

        FakePlatform fake;
        fake.settings.values[QStringLiteral("welcomeShown")] = true;
        fake.settings.values[QStringLiteral("signInHint")] = QLatin1String(ServerTest::kAna);
        SecretServiceCredentialStore secrets;
        BrowserAuthSheet browser;
        // The real Secret Service store, emptied of any refresh token, so the session must sign in
        // through the browser.
        Keychain::setStore(&secrets);
        Keychain::remove(QStringLiteral("refreshToken"));
        Platform platform = fake.platform();
        // The fake platform's parts except the credential store and the browser, which are the
        // real ones.
        Platform real{platform.settings, platform.screens, platform.notifications, platform.clipboard,
                      platform.workspace, platform.loginItem, secrets, browser,
                      platform.screenCapture, platform.media, platform.keys, platform.cameras, platform.desktopShortcuts};
        AppState app(real);
        // Taking the lock and listening lets the program started by the handler find this process
        // and hand the redirect over instead of running on its own.
        SingleInstance instance;
        EXPECT_TRUE(instance.tryLock());
        EXPECT_TRUE(instance.listen());
        // Handed-over URLs reach the app's actions as they would in the program, and the second
        // connection records them for the checks below.
        QObject::connect(&instance, &SingleInstance::urlsReceived, &app.actions(), &AppActions::openUrls);
        QList<QUrl> handedOver;
        QObject::connect(&instance, &SingleInstance::urlsReceived, [&](const QList<QUrl> &urls) { handedOver += urls; });

        bool signedIn = false;
        bool finished = false;
        auto running = [](AppState *app, bool *signedIn, bool *finished) -> QCoro::Task<> {
            *signedIn = co_await app->session().runSignIn();
            *finished = true;
        }(&app, &signedIn, &finished);
        // Sign-in through the browser and a second program start may take up to a minute.
        const bool ended = TestSupport::waitUntil([&] { return finished; }, 60000);
        EXPECT_TRUE(ended) << m_home.readLog().toStdString();
        // The redirect came back through a second start of the program.
        EXPECT_EQ(handedOver.size(), 1);
        if (!handedOver.isEmpty()) {
            EXPECT_EQ(handedOver[0].scheme(), QStringLiteral("tovrika"));
            EXPECT_EQ(handedOver[0].host(), QStringLiteral("auth"));
        }
        const std::optional<QString> name = ended && signedIn ? app.signedInAs() : std::nullopt;
        // Signs out while the Secret Service store is still in use, then points the keychain away
        // from secrets, which goes out of scope on return.
        app.session().signOut();
        Keychain::setStore(&fake.credentials);
        return name;
    }

    TestSupport::PrivateHome m_home;
    QList<std::pair<const char *, QByteArray>> m_savedEnvironment;
};

} // namespace

TEST_F(LinkHandler, ACheckoutRegisteredByItsScriptCompletesTheSignIn)
{
    const QString script = source() + QStringLiteral("/scripts/register-link-handler.sh");
    const QString binary = binDir() + QStringLiteral("/tovrika");
    // Registers the build-tree binary as the handler for the scheme.
    const Outcome first = runProgram(script, {binary});
    ASSERT_TRUE(first.error.isEmpty()) << first.error.toStdString();
    const QString entryPath = m_home.path() + QStringLiteral("/data/applications/tovrika.desktop");
    const QByteArray entry = TestSupport::readFile(entryPath);
    // The entry runs the cleaned binary path and takes the URL as %u.
    EXPECT_TRUE(entry.contains("Exec=" + QDir::cleanPath(binary).toUtf8() + " %u")) << entry.constData();
    EXPECT_TRUE(entry.contains("MimeType=x-scheme-handler/tovrika;"));
    EXPECT_EQ(defaultHandler(), QStringLiteral("tovrika.desktop"));
    EXPECT_TRUE(runProgram(QStringLiteral("desktop-file-validate"), {entryPath}).error.isEmpty());

    // Again: nothing changes.
    const QByteArray mimeApps = TestSupport::readFile(m_home.path() + QStringLiteral("/config/mimeapps.list"));
    const Outcome second = runProgram(script, {binary});
    ASSERT_TRUE(second.error.isEmpty()) << second.error.toStdString();
    // A repeated run prints nothing and leaves both the entry and the defaults file byte for byte
    // as they were.
    EXPECT_TRUE(second.output.isEmpty()) << second.output.toStdString();
    EXPECT_EQ(TestSupport::readFile(entryPath), entry);
    EXPECT_EQ(TestSupport::readFile(m_home.path() + QStringLiteral("/config/mimeapps.list")), mimeApps);

    // The sign-in now reaches the program through the entry just registered.
    EXPECT_EQ(signIn(), QStringLiteral("Ana Ferreira"));
}

TEST_F(LinkHandler, AnInstalledTreeCompletesTheSignIn)
{
    const QString prefix = m_home.path() + QStringLiteral("/usr");
    // The build folder is the parent of the binaries folder.
    const QString build = QDir(binDir() + QStringLiteral("/..")).absolutePath();
    const Outcome installed = runProgram(QStringLiteral("cmake"), {QStringLiteral("--install"), build, QStringLiteral("--prefix"), prefix});
    ASSERT_TRUE(installed.error.isEmpty()) << installed.error.toStdString();
    ASSERT_TRUE(QFileInfo(prefix + QStringLiteral("/bin/tovrika")).isExecutable());

    // As a desktop finds installed programs: the data folder listed, the program on PATH.
    qputenv("XDG_DATA_DIRS", (prefix + QStringLiteral("/share")).toUtf8());
    qputenv("PATH", prefix.toUtf8() + "/bin:" + qgetenv("PATH"));
    // Names the installed entry as the default handler without running the registration script.
    const Outcome chosen = runProgram(QStringLiteral("xdg-mime"), {QStringLiteral("default"), QStringLiteral("tovrika.desktop"),
                                                                  QStringLiteral("x-scheme-handler/tovrika")});
    ASSERT_TRUE(chosen.error.isEmpty()) << chosen.error.toStdString();
    // No entry lands in the user's data folder, so the handler can only come from the prefix's
    // share folder.
    EXPECT_FALSE(QFileInfo::exists(m_home.path() + QStringLiteral("/data/applications/tovrika.desktop")));

    EXPECT_EQ(signIn(), QStringLiteral("Ana Ferreira"));
}
