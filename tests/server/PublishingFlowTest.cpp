// The program's publishing road against the real service: reserve, upload, poster, share
// link with viewers, library, share page, folders, review, quiz and GIF conversion.

#include "TestServer.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

using namespace ServerTest;

namespace {

// A directory user id, passed to viewers() as an individual viewer.
constexpr const char *kBen = "30704CB3-EC63-42FA-BBC7-DE2DC13666E1";
// A directory group id, passed to viewers() as a group.
constexpr const char *kSalesEurope = "93bed66c-bb81-45aa-a899-4c7b98464334";

// Each test gets its own TestServer and token from the members below, while the media files are
// made once for the whole suite.
class PublishingFlow : public ::testing::Test {
protected:
    // Makes the media once per suite with ffmpeg: a 3-second 320x240 clip at 15 frames per second,
    // and a single-frame 320x240 PNG poster. An ASSERT inside the lambda only returns from the
    // lambda, so a failed encode is reported and setup carries on to the next file.
    static void SetUpTestSuite()
    {
        s_media = new QTemporaryDir;
        const auto make = [](const QStringList &arguments) {
            QProcess ffmpeg;
            // -nostdin keeps ffmpeg from reading the test's input, -v error limits its output to
            // errors, and -y overwrites without asking.
            ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + arguments);
            // One minute per encode; waitForFinished also returns false when ffmpeg cannot be
            // started at all.
            ASSERT_TRUE(ffmpeg.waitForFinished(60000));
            ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
        };
        make({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=duration=3:size=320x240:rate=15"), QStringLiteral("-pix_fmt"),
              QStringLiteral("yuv420p"), clipPath()});
        make({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=320x240"), QStringLiteral("-frames:v"), QStringLiteral("1"),
              posterPath()});
    }
    // Deleting the QTemporaryDir removes the clip and the poster, and the pointer is reset to
    // null.
    static void TearDownTestSuite()
    {
        delete s_media;
        s_media = nullptr;
    }
    static QString clipPath() { return s_media->path() + QStringLiteral("/clip.mp4"); }
    static QString posterPath() { return s_media->path() + QStringLiteral("/poster.png"); }

    // Reads a whole file; an unreadable one gives an empty array instead of failing.
    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // PUTs a file to an upload address the way the program does.
    void upload(const QString &uploadUrl, const QString &path, const char *contentType)
    {
        // Only the path and query of the upload URL are sent, through the test server's own
        // client.
        const QUrl url(uploadUrl);
        const Reply reply = server.send("PUT", url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString(), contents(path).toStdString(),
                                        {{"x-ms-blob-type", "BlockBlob"}}, contentType);
        // An ASSERT here only returns from upload(), so the caller keeps going.
        ASSERT_EQ(reply.status, 201) << reply.body;
    }

    // Calls the API with the fixture's token and checks the status, naming method and path on a
    // mismatch. The JSON object is returned even when the status was wrong.
    QJsonObject call(const char *method, const std::string &path, const std::optional<QJsonObject> &body, int expectedStatus)
    {
        const Reply reply = server.api(method, path, token, body);
        EXPECT_EQ(reply.status, expectedStatus) << method << " " << path << ": " << reply.body;
        return reply.object();
    }

    // GETs a list with the fixture's token, expects 200 and answers the body as an array.
    QJsonArray list(const std::string &path)
    {
        const Reply reply = server.api("GET", path, token);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json().toArray();
    }

    // A published recording with a poster; answers its ShareLink.
    QJsonObject publishClip(const QJsonObject &extra = {})
    {
        // Reserves a titled link first, so the slug and URL exist before the video goes to the
        // reservation's own upload address.
        const QJsonObject reserved = call("POST", "recordings/reserve-link",
                                          QJsonObject{{QStringLiteral("contentType"), QStringLiteral("video/mp4")},
                                                      {QStringLiteral("titleIsDefault"), false},
                                                      {QStringLiteral("title"), QStringLiteral("Demo call")}},
                                          201);
        upload(reserved[QStringLiteral("uploadUrl")].toString(), clipPath(), "video/mp4");
        // The poster goes to a separate upload address of its own.
        const QJsonObject poster = call("POST", "recordings/upload-url", QJsonObject{{QStringLiteral("contentType"), QStringLiteral("image/png")}}, 201);
        upload(poster[QStringLiteral("uploadUrl")].toString(), posterPath(), "image/png");
        // Publishes the clip under the reserved slug, with the poster and without notification.
        QJsonObject body{{QStringLiteral("blobName"), reserved[QStringLiteral("blobName")]},
                         {QStringLiteral("titleIsDefault"), false},
                         {QStringLiteral("title"), QStringLiteral("Demo call")},
                         {QStringLiteral("posterBlobName"), poster[QStringLiteral("blobName")]},
                         {QStringLiteral("slug"), reserved[QStringLiteral("slug")]},
                         {QStringLiteral("notifyOnStart"), false}};
        // QJsonObject::insert replaces an existing key, so extra can override these defaults;
        // viewers(), for one, turns notifyOnStart back on.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            body.insert(it.key(), it.value());
        const QJsonObject link = call("POST", "recordings/share-link", body, 200);
        // Publishing fills the reservation rather than making a new link, so slug and URL must
        // match it.
        EXPECT_EQ(link[QStringLiteral("slug")], reserved[QStringLiteral("slug")]);
        EXPECT_EQ(link[QStringLiteral("url")], reserved[QStringLiteral("url")]);
        return link;
    }

    // Builds the viewer part of a share request: users, groups and outside emails. It always sets
    // askSeenProof, a questionCount of 2 and notifyOnStart, and askQuiz decides whether a quiz is
    // wanted.
    static QJsonObject viewers(const QJsonArray &users, const QJsonArray &groups, const QJsonArray &emails, bool askQuiz = false)
    {
        return QJsonObject{{QStringLiteral("individualUserIds"), users}, {QStringLiteral("groupIds"), groups},   {QStringLiteral("customerEmails"), emails},
                           {QStringLiteral("askSeenProof"), true},       {QStringLiteral("askQuiz"), askQuiz}, {QStringLiteral("questionCount"), 2},
                           {QStringLiteral("notifyOnStart"), true}};
    }

    // The suite-wide media directory, created in SetUpTestSuite and deleted in TearDownTestSuite.
    static inline QTemporaryDir *s_media = nullptr;
    // A fresh server per test. It is declared before token because members are initialised in
    // declaration order, and token is taken from it.
    TestServer server{{QStringLiteral("--auto-approve"), QLatin1String(kAna), QStringLiteral("--test-hooks")}};
    QString token = server.accessToken();
};

} // namespace

TEST_F(PublishingFlow, PublishedRecordingAppearsInTheLibraryAndPlaysOnItsPage)
{
    // Sofia is in "Sales Europe" but on leave; the outside address arrives in mixed case.
    const QJsonObject link = publishClip(viewers({QLatin1String(kBen)}, {QLatin1String(kSalesEurope)}, {QStringLiteral("Pat@Customer.Example")}));
    // A videoId appears because viewers were asked to watch.
    ASSERT_TRUE(link[QStringLiteral("videoId")].isDouble());
    EXPECT_EQ(link[QStringLiteral("assignmentCount")].toInt(), 4) << "Ben, Emma, Tomás and the customer";

    // The library holds just this one published recording.
    const QJsonArray library = list("recordings/links");
    ASSERT_EQ(library.size(), 1);
    const QJsonObject item = library.at(0).toObject();
    EXPECT_EQ(item[QStringLiteral("slug")], link[QStringLiteral("slug")]);
    EXPECT_EQ(item[QStringLiteral("title")].toString(), QStringLiteral("Demo call"));
    EXPECT_EQ(item[QStringLiteral("itemType")].toString(), QStringLiteral("video"));
    // No duration was sent with the share link, so the 3 seconds come from the clip ffmpeg
    // encoded; the size is the uploaded file's byte count.
    EXPECT_EQ(item[QStringLiteral("sizeBytes")].toInteger(), QFileInfo(clipPath()).size());
    EXPECT_EQ(item[QStringLiteral("durationSeconds")].toInt(), 3);
    EXPECT_EQ(item[QStringLiteral("assignmentCount")].toInt(), 4);
    EXPECT_EQ(item[QStringLiteral("videoId")], link[QStringLiteral("videoId")]);
    EXPECT_TRUE(QDateTime::fromString(item[QStringLiteral("createdAt")].toString(), Qt::ISODateWithMs).isValid());
    // An unfiled item has no folderId key at all, not a null.
    EXPECT_FALSE(item.contains(QStringLiteral("folderId")));

    // Page paths are taken from the link's own URL, so the test follows whatever path the server
    // hands out.
    const std::string base = QUrl(link[QStringLiteral("url")].toString()).path().toStdString();
    // The thumbnail is served as JPEG, with the JPEG start-of-image marker as its first two bytes,
    // though the poster was uploaded as PNG.
    const Reply thumbnail = server.get(QUrl(item[QStringLiteral("thumbUrl")].toString()).path().toStdString());
    EXPECT_EQ(thumbnail.status, 200);
    EXPECT_EQ(thumbnail.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(thumbnail.body.substr(0, 2), "\xFF\xD8");

    const Reply page = server.get(base);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<video"), std::string::npos);
    // The page's player points at /media under the same base path.
    EXPECT_NE(page.body.find(base + "/media"), std::string::npos);
    // A range request for the first 100 bytes gets 206 and exactly those bytes of the clip.
    const Reply range = server.get(base + "/media", {{"Range", "bytes=0-99"}});
    EXPECT_EQ(range.status, 206);
    EXPECT_EQ(QByteArray::fromStdString(range.body), contents(clipPath()).left(100));
    // A player event is posted to the page's /events path and acknowledged with 204.
    EXPECT_EQ(server.send("POST", base + "/events", R"({"event":"finished"})").status, 204);

    // The thumbnail, page and range reads together leave one "opened" before the posted
    // "finished".
    QStringList events;
    for (const QJsonValue &event : server.state().value(QStringLiteral("linkEvents")).toArray())
        events << event[QStringLiteral("event")].toString();
    EXPECT_EQ(events, QStringList({QStringLiteral("opened"), QStringLiteral("finished")}));
}

TEST_F(PublishingFlow, LinksAreFiledInFoldersAndSentForReviewLater)
{
    const QJsonObject link = publishClip();
    // Published with no viewers, so there is no video record yet.
    EXPECT_FALSE(link.contains(QStringLiteral("videoId"))) << "no video record before anyone is asked to watch";
    const std::string slug = link[QStringLiteral("slug")].toString().toStdString();

    // Folder names are trimmed, " Demos " becoming "Demos", and a new folder starts with no items.
    const QJsonObject folder = call("POST", "folders", QJsonObject{{QStringLiteral("name"), QStringLiteral(" Demos ")}}, 201);
    EXPECT_EQ(folder[QStringLiteral("name")].toString(), QStringLiteral("Demos"));
    EXPECT_EQ(folder[QStringLiteral("itemCount")].toInt(), 0);
    // "demos" collides with "Demos", so folder names are compared without regard to case.
    call("POST", "folders", QJsonObject{{QStringLiteral("name"), QStringLiteral("demos")}}, 409);
    // A new folder sorts right after the previous one: its sortOrder is one higher.
    EXPECT_EQ(call("POST", "folders", QJsonObject{{QStringLiteral("name"), QStringLiteral("Calls")}}, 201)[QStringLiteral("sortOrder")].toInt(),
              folder[QStringLiteral("sortOrder")].toInt() + 1);

    // Filing is a PATCH of the link's folder; the library item and the folder's itemCount both
    // reflect it.
    call("PATCH", "recordings/links/" + slug + "/folder", QJsonObject{{QStringLiteral("folderId"), folder[QStringLiteral("id")]}}, 204);
    EXPECT_EQ(list("recordings/links").at(0)[QStringLiteral("folderId")], folder[QStringLiteral("id")]);
    EXPECT_EQ(list("folders").at(0)[QStringLiteral("itemCount")].toInt(), 1);
    // A null folderId unfiles the link, and the key disappears from the library item again.
    call("PATCH", "recordings/links/" + slug + "/folder", QJsonObject{{QStringLiteral("folderId"), QJsonValue::Null}}, 204);
    EXPECT_FALSE(list("recordings/links").at(0).toObject().contains(QStringLiteral("folderId")));

    // Adding viewers after publishing is what creates the video record.
    const QJsonObject reviewed = call("POST", "recordings/links/" + slug + "/viewers", viewers({QLatin1String(kBen)}, {}, {QStringLiteral("ben.okafor@brisvale.example")}), 200);
    ASSERT_TRUE(reviewed[QStringLiteral("videoId")].isDouble());
    EXPECT_EQ(reviewed[QStringLiteral("assignmentCount")].toInt(), 1) << "one person, chosen twice";
    // A second round of viewers reuses the same video and adds to its assignments rather than
    // replacing them, taking 1 to 3.
    const QJsonObject again = call("POST", "recordings/links/" + slug + "/viewers", viewers({}, {QStringLiteral("9f74700a-c168-45df-abb0-01251194375a")}, {}), 200);
    EXPECT_EQ(again[QStringLiteral("videoId")], reviewed[QStringLiteral("videoId")]);
    EXPECT_EQ(again[QStringLiteral("assignmentCount")].toInt(), 3) << "Chloé and Grace join; the owner is not asked";
}

TEST_F(PublishingFlow, QuizIsPendingThenReadyThenSent)
{
    const QJsonObject link = publishClip(viewers({QLatin1String(kBen)}, {}, {}, true));
    // The quiz is addressed by the numeric video id from the share reply.
    const std::string quiz = "videos/" + std::to_string(link[QStringLiteral("videoId")].toInt()) + "/quiz";

    // Right after publishing the quiz is pending: it has the requested count of 2 but no questions
    // yet.
    const QJsonObject pending = call("GET", quiz, std::nullopt, 200);
    EXPECT_EQ(pending[QStringLiteral("status")].toString(), QStringLiteral("pending"));
    EXPECT_EQ(pending[QStringLiteral("questionCount")].toInt(), 2);
    EXPECT_TRUE(pending[QStringLiteral("questions")].toArray().isEmpty());
    // Confirming while the quiz is pending is refused with 409.
    call("POST", quiz, QJsonObject{{QStringLiteral("includedIds"), QJsonArray()}, {QStringLiteral("useRecommended"), false}, {QStringLiteral("autoConfirm"), false}}, 409);

    // Six seconds on the test clock are enough for the questions to be written.
    server.advanceClock(6);
    const QJsonObject ready = call("GET", quiz, std::nullopt, 200);
    EXPECT_EQ(ready[QStringLiteral("status")].toString(), QStringLiteral("ready"));
    const QJsonArray questions = ready[QStringLiteral("questions")].toArray();
    // More questions are offered than will be asked, so the owner has a choice.
    ASSERT_GE(questions.size(), 3);
    int recommended = 0;
    for (const QJsonValue &question : questions) {
        const QJsonArray options = question[QStringLiteral("options")].toArray();
        EXPECT_GE(options.size(), 2);
        EXPECT_LT(question[QStringLiteral("correctIndex")].toInt(), options.size());
        // Each question starts included exactly when it is recommended.
        EXPECT_EQ(question[QStringLiteral("included")], question[QStringLiteral("recommended")]);
        recommended += question[QStringLiteral("recommended")].toBool() ? 1 : 0;
    }
    // As many are recommended as viewers() asked for, 2.
    EXPECT_EQ(recommended, 2);

    // The last question is picked by its id; with useRecommended false, only the listed ids and
    // the custom questions count.
    const qint64 chosen = questions.last()[QStringLiteral("id")].toInteger();
    const QJsonObject custom{{QStringLiteral("text"), QStringLiteral("Which colour bars open the clip?")},
                             {QStringLiteral("options"), QJsonArray{QStringLiteral("Test pattern"), QStringLiteral("Black")}},
                             {QStringLiteral("correctIndex"), 0}};
    // A custom question needs at least two options. One option gets 400 and confirms nothing, as
    // the next call still succeeds.
    const QJsonObject bad{{QStringLiteral("text"), QStringLiteral("Only one choice")}, {QStringLiteral("options"), QJsonArray{QStringLiteral("Yes")}}, {QStringLiteral("correctIndex"), 0}};
    call("POST", quiz,
         QJsonObject{{QStringLiteral("includedIds"), QJsonArray{chosen}}, {QStringLiteral("useRecommended"), false}, {QStringLiteral("autoConfirm"), false},
                     {QStringLiteral("customQuestions"), QJsonArray{bad}}},
         400);
    const QJsonObject sent = call("POST", quiz,
                                  QJsonObject{{QStringLiteral("includedIds"), QJsonArray{chosen}}, {QStringLiteral("useRecommended"), false},
                                              {QStringLiteral("autoConfirm"), false}, {QStringLiteral("customQuestions"), QJsonArray{custom}}},
                                  200);
    // One chosen question plus one custom question makes 2, whichever were recommended.
    EXPECT_EQ(sent[QStringLiteral("status")].toString(), QStringLiteral("confirmed"));
    EXPECT_EQ(sent[QStringLiteral("questionCount")].toInt(), 2) << "the chosen question and the custom one";
    EXPECT_EQ(call("GET", quiz, std::nullopt, 200)[QStringLiteral("status")].toString(), QStringLiteral("confirmed"));
    // Once confirmed, the quiz refuses any further confirmation with 409.
    call("POST", quiz, QJsonObject{{QStringLiteral("includedIds"), QJsonArray()}, {QStringLiteral("useRecommended"), true}, {QStringLiteral("autoConfirm"), false}}, 409);
}

TEST_F(PublishingFlow, QuizLeftToTheServiceIsSentWhenWritten)
{
    const QJsonObject link = publishClip(viewers({QLatin1String(kBen)}, {}, {}, true));
    const std::string quiz = "videos/" + std::to_string(link[QStringLiteral("videoId")].toInt()) + "/quiz";
    // With autoConfirm, a request sent while the quiz is pending is accepted with 200, but the
    // quiz stays pending.
    const QJsonObject later = call("POST", quiz, QJsonObject{{QStringLiteral("includedIds"), QJsonArray()}, {QStringLiteral("useRecommended"), true}, {QStringLiteral("autoConfirm"), true}}, 200);
    EXPECT_EQ(later[QStringLiteral("status")].toString(), QStringLiteral("pending"));
    // Once the questions are written, the quiz confirms itself with the 2 requested questions.
    server.advanceClock(6);
    const QJsonObject sent = call("GET", quiz, std::nullopt, 200);
    EXPECT_EQ(sent[QStringLiteral("status")].toString(), QStringLiteral("confirmed"));
    EXPECT_EQ(sent[QStringLiteral("questionCount")].toInt(), 2);
}

TEST_F(PublishingFlow, AQuizOfARecordingTooShortFailsOnceTranscribed)
{
    QJsonObject extra = viewers({QLatin1String(kBen)}, {}, {}, true);
    // A 1-second duration is sent explicitly, though the clip itself runs 3 seconds.
    extra.insert(QStringLiteral("durationSeconds"), 1);
    const QJsonObject link = publishClip(extra);
    const qint64 videoId = link[QStringLiteral("videoId")].toInteger();
    const std::string quiz = "videos/" + std::to_string(videoId) + "/quiz";
    // Still pending at first, so the length only counts once transcription is done.
    EXPECT_EQ(call("GET", quiz, std::nullopt, 200)[QStringLiteral("status")].toString(), QStringLiteral("pending"));

    server.advanceClock(6);
    const QJsonObject failed = call("GET", quiz, std::nullopt, 200);
    // After the clock moves, the quiz fails with no questions and refuses confirmation.
    EXPECT_EQ(failed[QStringLiteral("status")].toString(), QStringLiteral("failed"));
    EXPECT_TRUE(failed[QStringLiteral("questions")].toArray().isEmpty());
    call("POST", quiz, QJsonObject{{QStringLiteral("includedIds"), QJsonArray()}, {QStringLiteral("useRecommended"), true}, {QStringLiteral("autoConfirm"), true}}, 409);

    // The stored quiz keeps the failure as a record with a null confirmedAt and no questions.
    const QJsonArray quizzes = server.state()[QStringLiteral("quizzes")].toArray();
    ASSERT_EQ(quizzes.size(), 1);
    EXPECT_EQ(quizzes.at(0)[QStringLiteral("videoId")].toInteger(), videoId);
    EXPECT_TRUE(quizzes.at(0)[QStringLiteral("confirmedAt")].isNull());
    EXPECT_TRUE(quizzes.at(0)[QStringLiteral("questions")].toArray().isEmpty());
}

TEST_F(PublishingFlow, TranslationsAreShownOnTheShareLinkWithALinkPerSpokenCopy)
{
    // One spoken language, two caption languages and two spoken copies, one with voice "m" and one
    // with "f".
    const QJsonObject link = publishClip(QJsonObject{
        {QStringLiteral("spokenLanguage"), QStringLiteral("en")},
        {QStringLiteral("captionLanguages"), QJsonArray{QStringLiteral("es"), QStringLiteral("pt-BR")}},
        {QStringLiteral("voices"), QJsonArray{QJsonObject{{QStringLiteral("language"), QStringLiteral("de")}, {QStringLiteral("voice"), QStringLiteral("m")}},
                                              QJsonObject{{QStringLiteral("language"), QStringLiteral("ja")}, {QStringLiteral("voice"), QStringLiteral("f")}}}}});
    // The test builds the page path itself, as /v/ plus the slug; spoken copies sit under /spoken/
    // and a language code.
    const std::string page = "/v/" + link[QStringLiteral("slug")].toString().toStdString();
    const Reply original = server.get(page);
    ASSERT_EQ(original.status, 200);
    EXPECT_NE(original.body.find("Spoken in English"), std::string::npos) << original.body;
    EXPECT_NE(original.body.find("Captions: Spanish, Portuguese (Brazil)"), std::string::npos);
    // Each voice links to its own copy, labelled with the language name and the voice written out
    // from "m" or "f".
    EXPECT_NE(original.body.find("<a href=\"" + page + "/spoken/de\">German</a>, a man's voice"), std::string::npos);
    EXPECT_NE(original.body.find("<a href=\"" + page + "/spoken/ja\">Japanese</a>, a woman's voice"), std::string::npos);

    const Reply german = server.get(page + "/spoken/de");
    ASSERT_EQ(german.status, 200);
    EXPECT_NE(german.body.find("Spoken copy in German with a man's voice"), std::string::npos) << german.body;
    EXPECT_NE(german.body.find("<video"), std::string::npos);
    // A language without a spoken copy gives 404, though the original page exists.
    EXPECT_EQ(server.get(page + "/spoken/fr").status, 404);
    // A spoken copy's page keeps to the same policy as the original's: nothing inline.
    for (const Reply *reply : {&original, &german}) {
        // Both pages must carry a policy with default-src 'none'.
        EXPECT_NE(reply->header("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
        // The pattern catches a <script without a src attribute, any <style, and any on...= event
        // attribute.
        EXPECT_FALSE(QString::fromStdString(reply->body).contains(QRegularExpression(QStringLiteral("<script(?![^>]*\\bsrc=)|<style|\\son[a-z]+="))))
            << reply->body;
        // The events address reaches the page through a data-events attribute, since no inline
        // script may carry it.
        EXPECT_NE(reply->body.find("data-events=\"" + page + "/events\""), std::string::npos) << reply->body;
    }

    const QJsonArray links = server.state()[QStringLiteral("links")].toArray();
    ASSERT_EQ(links.size(), 1);
    // Caption languages are stored in the order sent.
    EXPECT_EQ(links.at(0)[QStringLiteral("captionLanguages")].toArray(), (QJsonArray{QStringLiteral("es"), QStringLiteral("pt-BR")}));
    EXPECT_EQ(links.at(0)[QStringLiteral("voices")].toArray().size(), 2);
}

TEST_F(PublishingFlow, GifRecordingIsConvertedAndPublishedUnderItsReservedLink)
{
    // The link is reserved as a GIF, while the blob uploaded is the MP4 clip.
    const QJsonObject reserved = call("POST", "recordings/reserve-link",
                                      QJsonObject{{QStringLiteral("contentType"), QStringLiteral("image/gif")}, {QStringLiteral("titleIsDefault"), true}}, 201);
    const QJsonObject video = call("POST", "recordings/upload-url", QJsonObject{{QStringLiteral("contentType"), QStringLiteral("video/mp4")}}, 201);
    upload(video[QStringLiteral("uploadUrl")].toString(), clipPath(), "video/mp4");

    // The server converts the uploaded video and answers a new blob name ending in .gif.
    const QJsonObject gif = call("POST", "recordings/to-gif", QJsonObject{{QStringLiteral("blobName"), video[QStringLiteral("blobName")]}}, 200);
    const QString gifBlob = gif[QStringLiteral("blobName")].toString();
    EXPECT_TRUE(gifBlob.endsWith(QStringLiteral(".gif")));
    // The stored file starts with the GIF89a signature.
    EXPECT_TRUE(contents(server.dataDir() + QStringLiteral("/blobs/") + gifBlob).startsWith("GIF89a"));
    // Asking again for the same video returns the same blob name.
    EXPECT_EQ(call("POST", "recordings/to-gif", QJsonObject{{QStringLiteral("blobName"), video[QStringLiteral("blobName")]}}, 200)[QStringLiteral("blobName")].toString(), gifBlob)
        << "the same video is converted once";

    // The converted blob is published under the reserved slug.
    const QJsonObject link = call("POST", "recordings/share-link",
                                  QJsonObject{{QStringLiteral("blobName"), gifBlob}, {QStringLiteral("titleIsDefault"), true}, {QStringLiteral("slug"), reserved[QStringLiteral("slug")]},
                                              {QStringLiteral("notifyOnStart"), false}},
                                  200);
    EXPECT_EQ(link[QStringLiteral("slug")], reserved[QStringLiteral("slug")]);
    const QJsonObject item = list("recordings/links").at(0).toObject();
    EXPECT_EQ(item[QStringLiteral("itemType")].toString(), QStringLiteral("gif"));
    // A GIF item has no durationSeconds.
    EXPECT_FALSE(item.contains(QStringLiteral("durationSeconds")));
    // Its page shows an <img> rather than a video player.
    EXPECT_NE(server.get(QUrl(link[QStringLiteral("url")].toString()).path().toStdString()).body.find("<img"), std::string::npos);

    // Pictures have nothing to write a quiz from.
    const QJsonObject reviewed = call("POST", "recordings/links/" + link[QStringLiteral("slug")].toString().toStdString() + "/viewers",
                                      viewers({QLatin1String(kBen)}, {}, {}, true), 200);
    const std::string quiz = "videos/" + std::to_string(reviewed[QStringLiteral("videoId")].toInt()) + "/quiz";
    // The quiz fails at once, with no clock advance, and cannot be confirmed.
    EXPECT_EQ(call("GET", quiz, std::nullopt, 200)[QStringLiteral("status")].toString(), QStringLiteral("failed"));
    call("POST", quiz, QJsonObject{{QStringLiteral("includedIds"), QJsonArray()}, {QStringLiteral("useRecommended"), true}, {QStringLiteral("autoConfirm"), true}}, 409);
}

TEST_F(PublishingFlow, DirectoryGroupsAndDiagnostics)
{
    // A search query, already URL-encoded, with the display names expected in order.
    struct Search {
        const char *query;
        QStringList names;
    };
    const Search searches[] = {
        {"%20GRACE%20", {QStringLiteral("Grace Liu")}},
        {"chlo%C3%A9", {QStringLiteral("Chlo\u00e9 Martin")}},
        // Accents and case are both ignored, in the query and in the directory.
        {"CHLOE", {QStringLiteral("Chlo\u00e9 Martin")}},
        {"TOM%C3%81S%20GARC", {QStringLiteral("Tom\u00e1s Garc\u00eda")}},
        {"garcia", {QStringLiteral("Tom\u00e1s Garc\u00eda")}},
        {"69a2378c", {QStringLiteral("Kwame Osei")}},
        {"", {}},
        {"zz", {}},
    };
    // Each result must have an email containing '@' and a 36-character id, and the names must
    // match in order.
    for (const Search &search : searches) {
        SCOPED_TRACE(search.query);
        QStringList names;
        for (const QJsonValue &person : list(std::string("users/search?q=") + search.query)) {
            EXPECT_TRUE(person[QStringLiteral("email")].toString().contains(QLatin1Char('@')));
            EXPECT_EQ(person[QStringLiteral("id")].toString().size(), 36);
            names << person[QStringLiteral("displayName")].toString();
        }
        EXPECT_EQ(names, search.names);
    }
    // Leaving out q altogether gets 400, while an empty q gives an empty list.
    EXPECT_EQ(server.api("GET", "users/search", token).status, 400);

    int exclusionLists = 0;
    // Exactly one group is an exclusion list, and the caller owns only the group named "Design".
    for (const QJsonValue &group : list("groups")) {
        exclusionLists += group[QStringLiteral("isExclusionList")].toBool() ? 1 : 0;
        EXPECT_EQ(group[QStringLiteral("isOwner")].toBool(), group[QStringLiteral("name")].toString() == QStringLiteral("Design"));
    }
    EXPECT_EQ(exclusionLists, 1);

    // Desktop logs are accepted with 204 and stored with their text and automatic flag.
    call("POST", "support/desktop-logs",
         QJsonObject{{QStringLiteral("platform"), QStringLiteral("macOS")}, {QStringLiteral("version"), QStringLiteral("1.0 (1)")},
                     {QStringLiteral("log"), QStringLiteral("2024-05-01T10:00:00Z session expired")}, {QStringLiteral("automatic"), true}},
         204);
    const QJsonArray logs = server.state().value(QStringLiteral("diagnostics")).toArray();
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(logs.at(0)[QStringLiteral("automatic")].toBool(), true);
    EXPECT_TRUE(logs.at(0)[QStringLiteral("log")].toString().endsWith(QStringLiteral("session expired")));
}
