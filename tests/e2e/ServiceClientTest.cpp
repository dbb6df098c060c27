/*
 * Runs the program's ApiClient end to end against a live reference test server. LiveService starts
 * the server, points the service addresses at it, signs in, and stores the refresh token in the
 * keychain for AuthService. The first test publishes a video generated with ffmpeg: it reserves a
 * link, uploads the file, picks viewers, shares the link, files it in a new folder and checks the
 * library entry. It then injects dropped connections and expects the upload to be retried. The
 * second test expects the update message from a server that demands a newer client.
 */
#include "fakes/TestServiceAddresses.h"
#include "TestSupport.h"
#include "support/Config.h"
#include "auth/AuthService.h"
#include "auth/Keychain.h"
#include "fakes/FakePlatform.h"
#include "server/TestServer.h"
#include "service/ApiClient.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QProcess>
#include <gtest/gtest.h>

namespace {
// The program's client against the real reference service, signed in as Ana.
struct LiveService {
    // Passing any argument list replaces the default, so a server built that way runs without
    // --test-hooks.
    explicit LiveService(const QStringList &serverArguments = {QStringLiteral("--test-hooks")})
        : server(serverArguments)
    {
        addresses.pointAt(server);
        Keychain::write(QStringLiteral("refreshToken"), server.signIn().value(QStringLiteral("refresh_token")).toString());
        // Keeps the waits between retries short, so the upload that loses its connection twice
        // still finishes well within the timeout.
        api.retryDelayMs = 100;
    }

    template <typename T>
    T call(QCoro::Task<T> task)
    {
        // T must be default-constructible. When the task fails or times out after 60 s, the
        // expectation records the failure and this empty value is returned.
        T result{};
        EXPECT_EQ(TestSupport::failureOf(std::move(task), &result, 60000), std::nullopt);
        return result;
    }
    std::optional<QString> failureOf(QCoro::Task<> task) { return TestSupport::failureOf(std::move(task), 60000); }

    // Members are built in declaration order, so fake and network exist before auth and api take
    // references to them.
    TestServiceAddresses addresses;
    TestSupport::PrivateHome home;
    FakePlatform fake;
    ServerTest::TestServer server;
    QNetworkAccessManager network;
    AuthService auth{fake.settings, fake.webAuth, network};
    ApiClient api{auth, network, fake.settings};
};

// Writes three seconds of a 320x240, 30 fps test pattern as H.264. The ffmpeg exit status is not
// checked here; callers check that the file is non-empty instead.
QString makeVideo(const QString &folder)
{
    const QString path = folder + QStringLiteral("/Screen Recording.mp4");
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30", "-t", "3",
                                            "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", path});
    ffmpeg.waitForFinished(60000);
    return path;
}
} // namespace

TEST(ServiceClient, PublishesThroughTheRealService)
{
    LiveService live;
    ASSERT_TRUE(live.server.isRunning()) << live.server.output().toStdString();
    const QString video = makeVideo(live.home.path());
    ASSERT_GT(QFileInfo(video).size(), 0);

    const ReservedLink link = live.call(live.api.reserveLink(QStringLiteral("video/mp4"), QStringLiteral("Demo"), false));
    ASSERT_FALSE(link.slug.isEmpty());
    QList<double> fractions;
    // Records every reported fraction, so the test can check that at least one came and that the
    // last is exactly 1.0.
    const std::function<void(double)> progress = [&fractions](double fraction) { fractions << fraction; };
    EXPECT_EQ(live.failureOf(live.api.uploadBlob(video, link.uploadUrl, QStringLiteral("video/mp4"), progress)), std::nullopt);
    ASSERT_FALSE(fractions.isEmpty());
    EXPECT_DOUBLE_EQ(fractions.last(), 1.0);

    const QList<DirectoryUser> people = live.call(live.api.searchUsers(QStringLiteral("ben")));
    ASSERT_FALSE(people.isEmpty());
    const QList<VideoGroup> groups = live.call(live.api.listGroups());
    EXPECT_TRUE(std::any_of(groups.begin(), groups.end(), [](const VideoGroup &group) { return group.isExclusionList; }));

    ApiClient::ShareRequest request;
    request.blobName = link.blobName;
    request.slug = link.slug;
    request.title = QStringLiteral("Demo");
    request.durationSeconds = 3;
    // Names one directory user found by the search and one outside address, so at least one
    // assignment is expected back.
    request.viewers = ViewerSelection{{people.first().id}, {}, {QStringLiteral("guest@outside.example")}, true, false, 0, true};
    const ShareLink shared = live.call(live.api.createShareLink(request));
    EXPECT_EQ(shared.slug, link.slug);
    EXPECT_EQ(shared.url, link.url);
    EXPECT_GE(shared.assignmentCount.value_or(0), 1);

    const VideoFolder folder = live.call(live.api.createFolder(QStringLiteral("Demos")));
    // The call is wrapped in a capture-less coroutine lambda whose arguments are taken by value.
    // They then live in the coroutine frame for as long as the awaited call runs.
    EXPECT_EQ(live.failureOf([](ApiClient *api, QString slug, qint64 id) -> QCoro::Task<> {
                  co_await api->setCaptureFolder(slug, id);
              }(&live.api, link.slug, folder.id)),
              std::nullopt);
    const QList<LibraryItem> library = live.call(live.api.listLibrary());
    const auto item = std::find_if(library.begin(), library.end(), [&](const LibraryItem &entry) { return entry.slug == link.slug; });
    ASSERT_NE(item, library.end());
    EXPECT_EQ(item->sizeBytes, QFileInfo(video).size());
    EXPECT_EQ(item->folderId, folder.id);
    EXPECT_EQ(item->itemType, QStringLiteral("video"));
    // The item must have been created within two minutes of now, in either direction.
    EXPECT_LE(qAbs(item->createdDate().secsTo(QDateTime::currentDateTimeUtc())), 120);

    // Some replies carry no video id, and the quiz is only checked when one does.
    if (shared.videoId) {
        const QuizStatus quiz = live.call(live.api.quizStatus(*shared.videoId));
        EXPECT_FALSE(quiz.status.isEmpty());
    }
    live.call(live.api.sendDiagnostics(QStringLiteral("a line of log"), false));

    // A connection lost in the middle of an upload sends the whole file again.
    live.server.addFault({{"pathPrefix", "/blobs/"}, {"dropAfterBytes", 20000}, {"count", 2}});
    // Uses a fresh upload address, because the reserved blob has already been uploaded.
    const UploadTicket ticket = live.call(live.api.createUploadUrl(QStringLiteral("video/mp4")));
    EXPECT_EQ(live.failureOf(live.api.uploadBlob(video, ticket.uploadUrl, QStringLiteral("video/mp4"), progress)), std::nullopt);
    // The first failed attempt must be logged as one of three; "END" marks where the dumped log
    // stops.
    EXPECT_TRUE(live.home.readLog().contains(QStringLiteral("transient network error (attempt 1/3)"))) << live.home.readLog().toStdString() << "END";
}

TEST(ServiceClient, AnOutdatedVersionIsToldToUpdate)
{
    // No real client version can reach 999.0.0, so every request is rejected as outdated.
    LiveService live({QStringLiteral("--min-client-version"), QStringLiteral("999.0.0")});
    ASSERT_TRUE(live.server.isRunning());
    EXPECT_EQ(TestSupport::failureOf(live.api.listFolders()), QStringLiteral("This version of Tovrika is out of date. Install the update to keep sharing."));
}
