/*
 * Tests account menu actions through an AppState built on FakePlatform with a fake recorder and
 * fake overlays. The cases cover: the automatic-updates toggle writing two settings in a set
 * order; finding Region Share beside the program or on a search path and starting it detached; a
 * failed launch being logged and announced; Send Diagnostics with no log; and the update-required
 * alert opening the updater window. AccountFixture sets welcomeShown in the fake settings before
 * any app exists, keeps a private home, and restores the Config service on teardown because one
 * test points the update feed at a local server.
 */
#include "TestSupport.h"
#include "app/AccountActions.h"
#include "app/AppState.h"
#include "app/Diagnostics.h"
#include "app/Publisher.h"
#include "fakes/FakeCaptureServices.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakePlatform.h"
#include "support/Config.h"
#include "support/FileLog.h"
#include "ui/MenuContent.h"
#include "updates/UpdateWindow.h"
#include "updates/UpdaterService.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using TestSupport::waitUntil;

namespace {

// Depth-first search that checks each entry before its children and returns the first title match.
// The pointer is into entries, so callers keep the menu list alive while using it.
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

// Writes the script and makes it owner-executable so it can be launched as a program.
void writeExecutable(const QString &path, const QByteArray &script)
{
    TestSupport::writeFile(path, script);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

struct AccountFixture : ::testing::Test {
    AccountFixture() { fake.settings.values[QStringLiteral("welcomeShown")] = true; }
    // Config::setService is global, so the service saved at construction is put back.
    ~AccountFixture() override { Config::setService(saved); }

    // Each call builds a fresh AppState from the fake platform and new fake capture services.
    std::unique_ptr<AppState> makeApp()
    {
        CaptureServices services;
        services.recorder = std::make_unique<FakeRecorder>();
        services.overlays = std::make_unique<FakeOverlays>();
        return std::make_unique<AppState>(fake.platform(), std::move(services));
    }

    Config::Service saved = Config::service();
    TestSupport::PrivateHome home;
    FakePlatform fake;
};

} // namespace

TEST_F(AccountFixture, AutomaticUpdatesWriteBothSwitchesInOrderAndShowTheirConjunction)
{
    // Downloading turned off earlier: automatic updates read as off at start-up.
    fake.settings.values[UpdaterService::downloadsKey] = false;
    // With only downloads stored as false, automaticUpdates reads false, so it reports both
    // switches together.
    const auto app = makeApp();
    EXPECT_FALSE(app->automaticUpdates());

    const QList<MenuEntry> menu = MenuContent::build(*app);
    const MenuEntry *toggle = findEntry(menu, QStringLiteral("Automatic Updates"));
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->kind, MenuEntry::Kind::toggle);
    EXPECT_FALSE(toggle->checked);

    // Clearing the record leaves only the toggle's own writes to compare.
    fake.settings.writtenKeys.clear();
    toggle->action(true);
    // Turning on writes checks, then downloads.
    EXPECT_EQ(fake.settings.writtenKeys, (QStringList{UpdaterService::checksKey, UpdaterService::downloadsKey}));
    EXPECT_TRUE(app->automaticUpdates());
    EXPECT_TRUE(app->updater().checksAutomatically());
    EXPECT_TRUE(app->updater().downloadsAutomatically());

    fake.settings.writtenKeys.clear();
    app->accountActions().setAutomaticUpdates(false);
    // Turning off writes in reverse order, downloads first, then checks.
    EXPECT_EQ(fake.settings.writtenKeys, (QStringList{UpdaterService::downloadsKey, UpdaterService::checksKey}));
    EXPECT_FALSE(app->automaticUpdates());
    EXPECT_EQ(fake.settings.boolValue(UpdaterService::checksKey), false);
    EXPECT_EQ(fake.settings.boolValue(UpdaterService::downloadsKey), false);
    EXPECT_FALSE(findEntry(MenuContent::build(*app), QStringLiteral("Automatic Updates"))->checked);
}

TEST_F(AccountFixture, RegionShareIsFoundBesideTheProgramOrOnThePathAndStartedDetached)
{
    QTemporaryDir beside;
    QTemporaryDir onPath;
    QTemporaryDir empty;
    const QString marker = beside.filePath(QStringLiteral("started"));
    // The beside-the-program script records its argument count in marker, so the test can see it
    // ran and with what arguments.
    writeExecutable(beside.filePath(AccountActions::regionShareProgram), "#!/bin/sh\necho \"$#\" > '" + marker.toUtf8() + "'\n");
    writeExecutable(onPath.filePath(AccountActions::regionShareProgram), "#!/bin/sh\nexit 0\n");
    const auto app = makeApp();
    AccountActions &actions = app->accountActions();

    struct Case {
        QString folder;
        QString path;
        std::optional<QString> expected;
    };
    // The cases: a copy beside the program wins over the path; otherwise the first path directory
    // holding it is used; no copy gives nullopt; and so does an empty path.
    const QList<Case> cases = {
        {beside.path(), onPath.path(), beside.filePath(AccountActions::regionShareProgram)},
        {empty.path(), empty.path() + QStringLiteral(":") + onPath.path(), onPath.filePath(AccountActions::regionShareProgram)},
        {empty.path(), empty.path(), std::nullopt},
        {empty.path(), QString(), std::nullopt},
    };
    for (const Case &c : cases) {
        actions.setRegionShareSearch(c.folder, c.path);
        EXPECT_EQ(actions.regionShareAppURL(), c.expected) << c.path.toStdString();
        const QList<MenuEntry> menu = MenuContent::build(*app);
        const MenuEntry *entry = findEntry(menu, QStringLiteral("Open Region Share"));
        // The menu offers the entry only when the program was found.
        EXPECT_EQ(entry != nullptr, c.expected.has_value());
        if (entry) {
            EXPECT_EQ(entry->toolTip, QStringLiteral("A floating frame whose contents show live in a shareable window — share a screen "
                                                     "region from the browser recorder, Zoom, or Teams."));
        }
    }

    // Started with no arguments, and nothing is reported.
    actions.setRegionShareSearch(beside.path(), QString());
    // The search is set to the beside directory with an empty path, so the beside copy is the one
    // launched.
    const QList<MenuEntry> menu = MenuContent::build(*app);
    // The launch is detached, so the test polls for the marker file rather than checking at once.
    findEntry(menu, QStringLiteral("Open Region Share"))->action(false);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(marker); }));
    // "0" means the program was started with no arguments.
    EXPECT_EQ(TestSupport::readFile(marker).trimmed(), QByteArray("0"));
    EXPECT_TRUE(fake.notifications.posted.isEmpty());

    // Not found: nothing happens at all.
    actions.setRegionShareSearch(empty.path(), QString());
    // With nothing found, opening posts no notification.
    actions.openRegionShare();
    EXPECT_TRUE(fake.notifications.posted.isEmpty());
}

TEST_F(AccountFixture, RegionShareThatCannotStartIsLoggedAndAnnounced)
{
    QTemporaryDir dir;
    // The script names an interpreter that does not exist, so the launch fails.
    writeExecutable(dir.filePath(AccountActions::regionShareProgram), "#!/nonexistent/interpreter\n");
    const auto app = makeApp();
    app->accountActions().setRegionShareSearch(dir.path(), QString());
    app->accountActions().openRegionShare();
    // Exactly one notification is expected, and the log must hold the same body after its prefix.
    ASSERT_EQ(fake.notifications.posted.size(), 1);
    EXPECT_EQ(fake.notifications.posted[0].title, QStringLiteral("Couldn't open Region Share"));
    EXPECT_FALSE(fake.notifications.posted[0].body.isEmpty());
    EXPECT_TRUE(home.readLog().contains(QStringLiteral("Region Share launch failed: ") + fake.notifications.posted[0].body));
}

TEST_F(AccountFixture, SendDiagnosticsAnnouncesWhyNothingWasSent)
{
    const auto app = makeApp();
    const QList<MenuEntry> menu = MenuContent::build(*app);
    const MenuEntry *send = findEntry(menu, QStringLiteral("Send Diagnostics"));
    ASSERT_TRUE(send);

    // No log at all.
    QFile::remove(FileLog::path());
    // The log file was removed just above, so there is nothing to send.
    send->action(false);
    // The notification comes asynchronously, so the test waits for it before checking that sending
    // has finished.
    ASSERT_TRUE(waitUntil([&] { return !fake.notifications.posted.isEmpty(); }));
    EXPECT_EQ(fake.notifications.posted[0].title, QStringLiteral("Couldn't send diagnostics"));
    EXPECT_EQ(fake.notifications.posted[0].body, QStringLiteral("No diagnostics to send yet."));
    EXPECT_FALSE(app->diagnostics().isSending());
}

TEST_F(AccountFixture, UpdateRequiredAlertsCheckForUpdatesOpensTheUpdaterWindow)
{
    // The feed says this version is the newest.
    FakeHttpServer feed;
    // Per the comment above, the feed reports this build as the newest; the updater window should
    // therefore end up at the upToDate stage.
    feed.enqueue(200, QJsonDocument(QJsonObject{{QStringLiteral("version"), QStringLiteral("0.0.1")},
                                                {QStringLiteral("build"), QStringLiteral("1")},
                                                {QStringLiteral("architecture"), QStringLiteral("all")},
                                                {QStringLiteral("url"), QStringLiteral("tovrika_0.0.1_all.deb")},
                                                {QStringLiteral("sizeBytes"), 10},
                                                {QStringLiteral("sha256"), QString(64, QLatin1Char('0'))},
                                                {QStringLiteral("signature"), QString::fromLatin1(QByteArray(64, 'x').toBase64())}})
                          .toJson());
    // Only updateFeed is changed, pointing at the fake server, and it must be set before makeApp.
    Config::Service service = saved;
    service.updateFeed = feed.url(QStringLiteral("/updates/feed.json"));
    Config::setService(service);
    const auto app = makeApp();

    app->publisher().presentUpdateRequired(QStringLiteral("/tmp/Screen Recording.mp4"), true);
    QMessageBox *alert = nullptr;
    // Polls the top-level widgets for a visible message box with the update-required text.
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible() && box->text() == QStringLiteral("Update Tovrika to keep sharing"))
                alert = box;
        return alert != nullptr;
    }));
    // Clicking the button with this label is what opens the updater.
    for (QAbstractButton *button : alert->buttons())
        if (button->text() == QStringLiteral("Check for Updates…"))
            button->click();

    // The window must exist and reach upToDate after its single feed request.
    ASSERT_TRUE(waitUntil([&] { return app->updater().window() && app->updater().window()->stage() == UpdateWindow::Stage::upToDate; }));
    EXPECT_TRUE(app->updater().window()->isVisible());
    // Exactly one request reached the server, at the feed path.
    ASSERT_EQ(feed.requests.size(), 1);
    EXPECT_EQ(feed.requests[0].path, QByteArray("/updates/feed.json"));
    // Clicking the primary button and waiting for the updater to go idle ends the test with no
    // work still running.
    app->updater().window()->primaryButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !app->updater().isBusy(); }));
}
