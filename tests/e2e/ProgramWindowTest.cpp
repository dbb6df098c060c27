// The real program on a desktop without a tray, as a new user meets it: its window comes up by
// itself, signing in from it works, a recording started with the hotkey takes the window out
// of the way, the HUD sits below the dragged region, and its Stop (clicked with xdotool) shares
// the recording, after which the window comes back with the new item listed.

#include "DesktopWindows.h"
#include "SharedItems.h"
#include "SyntheticInput.h"
#include "TestSupport.h"
#include "app/AppState.h"
#include "fakes/FakeCaptureServices.h"
#include "fakes/FakePlatform.h"
#include "platform/linux/SecretServiceCredentialStore.h"
#include "server/TestServer.h"
#include "ui/ControlPanelView.h"
#include "ui/HUDButton.h"
#include "ui/RecordingHUDView.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QWindow>
#include <gtest/gtest.h>
#include <signal.h>

using DesktopWindows::Window;
using TestSupport::waitUntil;

namespace {
const QSize kPanelSize(640, 680);
const QPoint kDragFrom(200, 150);
const QPoint kDragTo(840, 510);
const QList<QRect> kMonitors = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 720)};

// Where the program's own widgets sit in its windows: the same widgets made here, with the
// same style and fonts, laid out at the same size.
struct Layout {
    QPoint signInButton; // in the window
    QSize hud;
    QPoint hudStop; // in the HUD
};

Layout programLayout()
{
    FakePlatform fake;
    fake.settings.values[QStringLiteral("welcomeShown")] = true;
    fake.settings.values[QStringLiteral("micEnabled")] = false;
    CaptureServices services;
    services.recorder = std::make_unique<FakeRecorder>();
    services.overlays = std::make_unique<FakeOverlays>();
    AppState app(fake.platform(), std::move(services));
    Layout layout;
    {
        ControlPanelView view(app);
        view.show();
        EXPECT_TRUE(waitUntil([&] { return view.windowHandle() && view.windowHandle()->isExposed(); }));
        EXPECT_EQ(view.size(), kPanelSize);
        const auto *button = view.findChild<QPushButton *>(QStringLiteral("signInPanelButton"));
        layout.signInButton = button->mapTo(&view, button->rect().center());
    }
    RecordingHUDView hud(app);
    hud.adjustSize();
    layout.hud = hud.size();
    layout.hudStop = hud.stopButton().mapTo(&hud, hud.stopButton().rect().center());
    return layout;
}

bool isPanel(const Window &window)
{
    return window.geometry.size() == kPanelSize;
}
} // namespace

TEST(ProgramWindow, WithoutATrayTheWindowStandsInFromSignInToASharedRecording)
{
    if (qEnvironmentVariable("TOVRIKA_TEST_ENV").isEmpty())
        GTEST_SKIP() << "needs the test environment (scripts/test-env.sh)";
    ServerTest::TestServer server({QStringLiteral("--test-hooks"), QStringLiteral("--auto-approve"), QLatin1String(ServerTest::kAna)});
    ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
    const QString token = server.accessToken();
    SharedItems::share(server, token, QStringLiteral("Earlier demo"));
    SharedItems::share(server, token, QStringLiteral("Earlier picture"), "image/png");

    SecretServiceCredentialStore keyring;
    keyring.remove(QStringLiteral("refreshToken"));

    TestSupport::PrivateHome home;
    const Layout layout = programLayout();
    const QString captures = qEnvironmentVariable("TOVRIKA_CAPTURES_DIR");
    const QString runtime = home.path() + QStringLiteral("/run");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir().mkpath(captures);
    TestSupport::writeFile(home.path() + QStringLiteral("/config/Tovrika/settings.json"),
                           QJsonDocument(QJsonObject{{QStringLiteral("welcomeShown"), true},
                                                     {QStringLiteral("micEnabled"), false},
                                                     {QStringLiteral("signInHint"), QLatin1String(ServerTest::kAna)}})
                               .toJson());

    const QString program = ServerTest::binaryPath("tovrika");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("TOVRIKA_API_BASE"), server.origin() + QStringLiteral("/api"));
    environment.insert(QStringLiteral("TOVRIKA_AUTHORITY"), server.origin() + QLatin1Char('/') + QLatin1String(ServerTest::kTenant));
    environment.insert(QStringLiteral("TOVRIKA_BROWSER"), DesktopWindows::sourceDir() + QStringLiteral("/tests/e2e/sign-in-opener.sh"));
    environment.insert(QStringLiteral("TOVRIKA_BIN_DIR"), QFileInfo(program).absolutePath());
    environment.insert(QStringLiteral("TOVRIKA_NULL_BACKENDS"), QStringLiteral("tray"));
    const QByteArray marker = "TOVRIKA_CAPTURES_DIR=" + captures.toUtf8();

    QProcess tovrika;
    tovrika.setProcessEnvironment(environment);
    tovrika.setProcessChannelMode(QProcess::MergedChannels);
    const auto cleanUp = qScopeGuard([&] {
        if (tovrika.state() != QProcess::NotRunning) {
            tovrika.kill();
            tovrika.waitForFinished(5000);
        }
        for (const qint64 pid : DesktopWindows::processesWith(marker))
            ::kill(pid_t(pid), SIGKILL);
        keyring.remove(QStringLiteral("refreshToken"));
    });
    const auto context = [&] {
        return "log:\n" + home.readLog().toStdString() + "\noutput:\n" + QString::fromUtf8(tovrika.readAll()).toStdString();
    };
    const auto windows = [&] { return DesktopWindows::visibleWindows(tovrika.processId()); };
    const auto panel = [&]() -> std::optional<Window> {
        for (const Window &window : windows())
            if (isPanel(window))
                return window;
        return std::nullopt;
    };

    tovrika.start(program, {});
    ASSERT_TRUE(tovrika.waitForStarted(10000)) << tovrika.errorString().toStdString();

    // No tray: after its three checks the program shows its window, signed out.
    std::optional<Window> shown;
    ASSERT_TRUE(waitUntil([&] { return (shown = panel()).has_value(); }, 30000)) << DesktopWindows::describe(windows()).toStdString() << context();
    const QString log = home.readLog();
    EXPECT_LT(log.indexOf(QStringLiteral("status item missing: turned off by TOVRIKA_NULL_BACKENDS")),
              log.indexOf(QStringLiteral("status item suppressed")));
    EXPECT_LT(log.indexOf(QStringLiteral("status item suppressed")), log.indexOf(QStringLiteral("window shown"))) << context();

    // "Sign In…" in the window: the browser (a test opener) hands the redirect to a second
    // start of the program, and the library of the account loads.
    ASSERT_TRUE(SyntheticInput::click(shown->geometry.topLeft() + layout.signInButton));
    ASSERT_TRUE(waitUntil([&] { return home.readLog().contains(QStringLiteral("library loaded: 2 items")); }, 60000)) << context();
    ASSERT_TRUE(keyring.read(QStringLiteral("refreshToken")).data.has_value());

    // The hotkey starts an area recording: the window steps aside while the region is chosen.
    bool selecting = false;
    for (int attempt = 0; attempt < 3 && !selecting; ++attempt) {
        ASSERT_TRUE(SyntheticInput::key(QStringLiteral("alt+shift+6")));
        selecting = waitUntil([&] {
            const QList<Window> now = windows();
            return std::count_if(now.begin(), now.end(), [](const Window &w) { return kMonitors.contains(w.geometry); }) == kMonitors.size();
        }, 10000);
    }
    ASSERT_TRUE(selecting) << DesktopWindows::describe(windows()).toStdString() << context();
    EXPECT_FALSE(panel().has_value()) << DesktopWindows::describe(windows()).toStdString();

    bool recording = false;
    for (int attempt = 0; attempt < 3 && !recording; ++attempt) {
        TestSupport::spin(300); // the overlays are mapped; let them settle before the press
        ASSERT_TRUE(SyntheticInput::drag(kDragFrom, {{500, 300}, kDragTo}));
        recording = waitUntil([&] { return home.readLog().contains(QStringLiteral("recording HUD at ")); }, 15000);
    }
    ASSERT_TRUE(recording) << context();

    // The HUD: 12 points below the region, centred on it, and the size of the one made here.
    static const QRegularExpression hudLine(QStringLiteral("recording HUD at (\\d+),(\\d+) \\((\\d+)x(\\d+)\\)"));
    const QRegularExpressionMatch hudAt = hudLine.match(home.readLog());
    const QRect hud(hudAt.captured(1).toInt(), hudAt.captured(2).toInt(), hudAt.captured(3).toInt(), hudAt.captured(4).toInt());
    EXPECT_EQ(hud.size(), layout.hud);
    EXPECT_EQ(hud.top(), kDragTo.y() + 12);
    EXPECT_EQ(hud.left(), (kDragFrom.x() + kDragTo.x()) / 2 - hud.width() / 2);
    ASSERT_TRUE(waitUntil([&] {
        const QList<Window> now = windows();
        return std::any_of(now.begin(), now.end(), [&](const Window &w) { return w.geometry == hud; });
    })) << DesktopWindows::describe(windows()).toStdString();
    EXPECT_FALSE(panel().has_value());
    TestSupport::spin(2000); // some seconds of recording

    // Its Stop button finishes and shares the recording; without a tray the window comes back.
    ASSERT_TRUE(SyntheticInput::click(hud.topLeft() + layout.hudStop));
    ASSERT_TRUE(waitUntil([&] {
        const QString now = home.readLog();
        return now.contains(QStringLiteral("publish done: ")) || now.contains(QStringLiteral("publish failed"));
    }, 120000)) << context();
    ASSERT_TRUE(home.readLog().contains(QStringLiteral("publish done: "))) << context();
    ASSERT_TRUE(waitUntil([&] { return home.readLog().contains(QStringLiteral("library loaded: 3 items")); }, 30000)) << context();
    ASSERT_TRUE(waitUntil([&] { return panel().has_value(); })) << DesktopWindows::describe(windows()).toStdString();
    EXPECT_EQ(server.api("GET", "recordings/links", token).json().toArray().size(), 3);

    tovrika.terminate();
    ASSERT_TRUE(tovrika.waitForFinished(15000)) << context();
    EXPECT_EQ(tovrika.exitStatus(), QProcess::NormalExit) << context();
    EXPECT_EQ(tovrika.exitCode(), 0) << context();
}
