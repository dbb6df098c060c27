// The library against the real reference service: loading in the service's order, failures
// that keep the rows, folders and moves, overlapping loads, and asking who should watch.

#include "fakes/TestServiceAddresses.h"
#include "SharedItems.h"
#include "TestSupport.h"
#include "app/AppState.h"
#include "app/Library.h"
#include "auth/Keychain.h"
#include "fakes/FakeCaptureServices.h"
#include "fakes/FakePlatform.h"
#include "fakes/ScriptedPickers.h"
#include "server/TestServer.h"
#include "support/Config.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using TestSupport::run;
using TestSupport::waitUntil;

namespace {

class LiveLibrary : public ::testing::Test {
protected:
    // Members are built in declaration order, so the addresses, private home and fake platform
    // exist before this server starts, and the body can point the addresses at it and sign in.
    LiveLibrary() : server({QStringLiteral("--test-hooks"), QStringLiteral("--auto-approve"), QLatin1String(ServerTest::kAna)})
    {
        addresses.pointAt(server);
        token = server.accessToken();
        // Stores a refresh token from a real sign-in so the app's session finds a stored sign-in;
        // the access token kept above is only for the helpers' direct service calls.
        Keychain::write(QStringLiteral("refreshToken"), server.signIn().value(QStringLiteral("refresh_token")).toString());
        fake.settings.values[QStringLiteral("welcomeShown")] = true;
        CaptureServices services;
        services.recorder = std::make_unique<FakeRecorder>();
        services.overlays = std::make_unique<FakeOverlays>();
        services.viewerPicker = std::make_unique<ScriptedViewerPicker>();
        services.quizPicker = std::make_unique<ScriptedQuizPicker>();
        // The raw pointers are taken before the services move into the AppState; they point at the
        // objects it receives, so tests can script the pickers and read what they were asked.
        viewers = static_cast<ScriptedViewerPicker *>(services.viewerPicker.get());
        quiz = static_cast<ScriptedQuizPicker *>(services.quizPicker.get());
        app = std::make_unique<AppState>(fake.platform(), std::move(services));
    }
    ~LiveLibrary() override
    {
        // Tears down the AppState before any other member goes, while the server, fake platform
        // and private home it may still touch are alive.
        app.reset();
    }

    // Shares an item straight through the service with the access token and answers its slug.
    QString share(const QString &title, const char *contentType = "video/mp4") { return SharedItems::share(server, token, title, contentType); }
    // The service's own list, fetched directly and bypassing the app, as the reference for order
    // and counts.
    QJsonArray serviceList() const { return server.api("GET", "recordings/links", token).json().toArray(); }
    QStringList serviceSlugs() const
    {
        QStringList slugs;
        for (const QJsonValue &value : serviceList())
            slugs << value.toObject().value(QStringLiteral("slug")).toString();
        return slugs;
    }
    QStringList loadedSlugs() const
    {
        QStringList slugs;
        for (const LibraryItem &item : app->libraryItems())
            slugs << item.slug;
        return slugs;
    }
    // Null when the slug is not among the loaded rows. The pointer points into the current list,
    // so tests look an item up again after each load.
    const LibraryItem *loaded(const QString &slug) const
    {
        for (const LibraryItem &item : app->libraryItems())
            if (item.slug == slug)
                return &item;
        return nullptr;
    }
    void addFault(const QJsonObject &fault) const { SharedItems::addFault(server, fault); }
    // The test tests read a drop in this count as proof that a request reached the service and
    // used up a fault (see the trap and the slow load below).
    int faultsLeft() const { return int(server.get("/_test/faults").json().toArray().size()); }
    // True only means the refresh task ended within 30 s, not that the load succeeded: the failing
    // load below still returns true.
    bool refresh() { return run(app->library().refreshLibrary(), 30000); }

    TestServiceAddresses addresses;
    TestSupport::PrivateHome home;
    FakePlatform fake;
    ServerTest::TestServer server;
    QString token;
    ScriptedViewerPicker *viewers = nullptr;
    ScriptedQuizPicker *quiz = nullptr;
    std::unique_ptr<AppState> app;
};

} // namespace

TEST_F(LiveLibrary, LoadsInTheServiceOrderAndKeepsTheRowsWhenALoadFails)
{
    ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
    share(QStringLiteral("First"));
    share(QStringLiteral("Picture"), "image/png");
    share(QStringLiteral("Third"));
    // The folder exists before the first load, so the load brings one folder along with the items.
    ASSERT_TRUE(run(app->library().createLibraryFolder(QStringLiteral("Clients")), 30000));

    ASSERT_TRUE(refresh());
    EXPECT_EQ(loadedSlugs(), serviceSlugs());
    ASSERT_EQ(app->libraryItems().size(), 3);
    // With three shares, the newest-first order puts the image in the middle row.
    EXPECT_EQ(app->libraryItems().first().title, QStringLiteral("Third")); // the service puts the newest first
    EXPECT_EQ(app->libraryItems()[1].itemType, QStringLiteral("image"));
    ASSERT_EQ(app->folders().size(), 1);
    EXPECT_EQ(app->folders().first().name, QStringLiteral("Clients"));
    EXPECT_TRUE(app->libraryError().isEmpty());
    EXPECT_FALSE(app->libraryLoading());

    // The list fails: the rows stay, the error shows; the next load clears it.
    const QStringList before = loadedSlugs();
    share(QStringLiteral("Fourth"));
    // The next GET of the list answers 500, so the fourth share stays out of the app's rows.
    addFault({{QStringLiteral("pathPrefix"), QStringLiteral("/api/recordings/links")}, {QStringLiteral("method"), QStringLiteral("GET")},
              {QStringLiteral("status"), 500}});
    ASSERT_TRUE(refresh());
    EXPECT_EQ(loadedSlugs(), before);
    EXPECT_FALSE(app->libraryError().isEmpty());
    EXPECT_FALSE(app->libraryLoading());
    // The fault answered only one request, so this load reaches the service, picks up the fourth
    // item and clears the error.
    ASSERT_TRUE(refresh());
    EXPECT_TRUE(app->libraryError().isEmpty());
    EXPECT_EQ(loadedSlugs(), serviceSlugs());

    // The folders fail: silently, the old folders stay and the items are new.
    share(QStringLiteral("Fifth"));
    addFault({{QStringLiteral("pathPrefix"), QStringLiteral("/api/folders")}, {QStringLiteral("method"), QStringLiteral("GET")},
              {QStringLiteral("status"), 503}});
    // Creating a folder reloads the library. Folders answer 503, so "Internal" is missing from the
    // app even though the service made it, while the items still reload to five.
    ASSERT_TRUE(run(app->library().createLibraryFolder(QStringLiteral("Internal")), 30000));
    EXPECT_EQ(app->folders().size(), 1);
    EXPECT_EQ(app->libraryItems().size(), 5);
    EXPECT_TRUE(app->libraryError().isEmpty());

    // A folder the service refuses: its reason in the error line.
    ASSERT_TRUE(run(app->library().createLibraryFolder(QStringLiteral("clients")), 30000));
    EXPECT_TRUE(app->libraryError().contains(QStringLiteral("Clients"))) << app->libraryError().toStdString();
}

TEST_F(LiveLibrary, WithoutAStoredSignInTheListEmptiesWithoutAskingTheService)
{
    ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
    share(QStringLiteral("First"));
    ASSERT_TRUE(refresh());
    ASSERT_EQ(app->libraryItems().size(), 1);

    Keychain::remove(QStringLiteral("refreshToken"));
    // A trap for any request that still went out.
    addFault({{QStringLiteral("pathPrefix"), QStringLiteral("/api/")}, {QStringLiteral("status"), 500}});
    ASSERT_TRUE(refresh());
    EXPECT_TRUE(app->libraryItems().isEmpty());
    EXPECT_FALSE(app->libraryLoading());
    EXPECT_TRUE(app->libraryError().isEmpty());
    // The fault is still waiting, so the emptied list came without any request.
    EXPECT_EQ(faultsLeft(), 1);
}

TEST_F(LiveLibrary, FilesItemsInFoldersAndAnOlderLoadNeverUndoesAMove)
{
    ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
    const QString slug = share(QStringLiteral("Quarterly review"));
    share(QStringLiteral("Other"));
    ASSERT_TRUE(run(app->library().createLibraryFolder(QStringLiteral("Clients")), 30000));
    ASSERT_EQ(app->folders().size(), 1);
    const qint64 folder = app->folders().first().id;
    ASSERT_NE(loaded(slug), nullptr);
    // A copy, because later loads replace the rows that loaded() points into; every move below is
    // made with this same copy.
    const LibraryItem item = *loaded(slug);

    ASSERT_TRUE(run(app->library().moveLibraryItem(item, folder), 30000));
    ASSERT_NE(loaded(slug), nullptr);
    EXPECT_EQ(loaded(slug)->folderId, folder);
    // The move also updates the folder's item count, here from zero to one.
    EXPECT_EQ(app->folders().first().itemCount, 1);
    ASSERT_TRUE(run(app->library().moveLibraryItem(item, std::nullopt), 30000));
    EXPECT_EQ(loaded(slug)->folderId, std::nullopt);

    // A load that started before a move answers, slowly, with the list from before it.
    const QString stale = QString::fromUtf8(QJsonDocument(serviceList()).toJson(QJsonDocument::Compact));
    // The next list GET answers 200 with that old list, but only after 1.5 s.
    addFault({{QStringLiteral("pathPrefix"), QStringLiteral("/api/recordings/links")}, {QStringLiteral("method"), QStringLiteral("GET")},
              {QStringLiteral("status"), 200}, {QStringLiteral("body"), stale}, {QStringLiteral("delayMs"), 1500}});
    bool slowDone = false;
    // QCoro tasks start at once, so the load is already running when the lambda returns; the flag
    // records when it ends.
    auto slow = [](Library *library, bool *done) -> QCoro::Task<> {
        co_await library->refreshLibrary();
        *done = true;
    }(&app->library(), &slowDone);
    // The fault is used up once the slow request has reached the service, so the move below surely
    // comes after the load started.
    ASSERT_TRUE(waitUntil([&] { return faultsLeft() == 0; })); // the slow one is under way
    ASSERT_TRUE(run(app->library().moveLibraryItem(item, folder), 30000));
    EXPECT_EQ(loaded(slug)->folderId, folder);
    // The move finished on its own while the slow load is still waiting for its answer.
    EXPECT_TRUE(app->libraryLoading()); // the slow one still runs
    ASSERT_TRUE(waitUntil([&] { return slowDone; }, 15000));
    // The old list, which shows the item in no folder, did not undo the move made after that load
    // began.
    EXPECT_EQ(loaded(slug)->folderId, folder);
    EXPECT_FALSE(app->libraryLoading());

    // A move the service refuses: its reason in the error line, the rows as they were.
    ASSERT_TRUE(run(app->library().moveLibraryItem(item, folder + 100), 30000));
    EXPECT_FALSE(app->libraryError().isEmpty());
    EXPECT_EQ(loaded(slug)->folderId, folder);
}

TEST_F(LiveLibrary, AskingWhoShouldWatch)
{
    ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
    // Finds another user through the service's search; that user's id is the viewer chosen below.
    const QJsonArray people = server.api("GET", "users/search?q=ben", token).json().toArray();
    ASSERT_FALSE(people.isEmpty());
    const QString ben = people.first().toObject().value(QStringLiteral("id")).toString();
    const QString withQuiz = share(QStringLiteral("Onboarding"));
    const QString withoutQuiz = share(QStringLiteral("Standup"));
    const QString nobody = share(QStringLiteral("Retro"));
    ASSERT_TRUE(refresh());
    const LibraryItem first = *loaded(withQuiz);
    EXPECT_TRUE(app->library().canSendForReview(first));

    // Nobody chosen, or the picker closed: nothing is sent and nothing is said.
    viewers->selection = ViewerSelection{};
    viewers->selection->askQuiz = true;
    ASSERT_TRUE(run(app->library().sendForReview(*loaded(nobody)), 30000));
    // No selection at all is the picker closed.
    viewers->selection.reset();
    ASSERT_TRUE(run(app->library().sendForReview(*loaded(nobody)), 30000));
    EXPECT_TRUE(fake.notifications.posted.isEmpty());
    // The picker was asked both times and got the item's title each time.
    EXPECT_EQ(viewers->titles, (QStringList{QStringLiteral("Retro"), QStringLiteral("Retro")}));
    // Still three items on the service, so neither send reached it.
    EXPECT_EQ(server.api("GET", "recordings/links", token).json().toArray().size(), 3);

    // With a quiz: the quiz picker comes before the notification.
    viewers->selection = ViewerSelection{{ben}, {}, {}, true, true, 3, false};
    int notificationsWhenQuizRan = -1;
    // Records how many notifications were already out when the quiz picker ran, to prove the
    // order.
    quiz->onRun = [&] { notificationsWhenQuizRan = int(fake.notifications.posted.size()); };
    ASSERT_TRUE(run(app->library().sendForReview(first), 30000));
    ASSERT_EQ(quiz->videoIds.size(), 1);
    EXPECT_EQ(notificationsWhenQuizRan, 0);
    ASSERT_EQ(fake.notifications.posted.size(), 1);
    EXPECT_EQ(fake.notifications.posted.first().title, QStringLiteral("Sent for review"));
    EXPECT_EQ(fake.notifications.posted.first().body, QStringLiteral("Tovrika will tell you who opened “Onboarding” and who finished."));
    ASSERT_NE(loaded(withQuiz), nullptr);
    // After sending, the library reloads; the item's video id now equals the one the quiz picker
    // was handed.
    EXPECT_EQ(loaded(withQuiz)->videoId, quiz->videoIds.first()); // reloaded
    EXPECT_EQ(loaded(withQuiz)->assignmentCount, 1);
    // With one assignment the item can no longer be sent for review.
    EXPECT_FALSE(app->library().canSendForReview(*loaded(withQuiz)));

    // Without a quiz: no quiz picker.
    viewers->selection->askQuiz = false;
    ASSERT_TRUE(run(app->library().sendForReview(*loaded(withoutQuiz)), 30000));
    // The quiz picker still has just its one earlier call.
    EXPECT_EQ(quiz->videoIds.size(), 1);
    EXPECT_EQ(fake.notifications.posted.last().title, QStringLiteral("Sent for review"));

    // The service refuses: said in a notification, and the library is not reloaded.
    addFault({{QStringLiteral("pathPrefix"), QStringLiteral("/api/recordings/links/") + nobody}, {QStringLiteral("method"), QStringLiteral("POST")},
              {QStringLiteral("status"), 500}});
    // Counts the load lines in the log so that a reload after the refusal would show up as a new
    // one.
    const qsizetype loads = home.readLog().count(QStringLiteral("library loaded: "));
    ASSERT_TRUE(run(app->library().sendForReview(*loaded(nobody)), 30000));
    EXPECT_EQ(fake.notifications.posted.last().title, QStringLiteral("Couldn't send for review"));
    EXPECT_FALSE(fake.notifications.posted.last().body.isEmpty());
    EXPECT_EQ(home.readLog().count(QStringLiteral("library loaded: ")), loads);
}
