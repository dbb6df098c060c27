// What a share link serves: only the media types the program uploads, pages that run only
// their own scripts, byte ranges as RFC 9110 has them, and a plain word for a reserved link
// whose upload never came.

#include "TestServer.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QUrl>
#include <gtest/gtest.h>

using namespace ServerTest;

namespace {

// Checks what share links serve, using a fixture whose server is started with a token ready.
// reserve asks for a titled reserved link. publish reserves a link, uploads bytes through the
// returned upload URL, then shares the blob under the reserved slug and returns the link's path.
// pathOf strips scheme and host so that URLs from the server can be requested through the test
// helpers. The tests cover which content types are accepted, the headers and markup of pages and
// media, exact 200, 206 and 416 range replies, and a reservation without an upload. That
// reservation shows a waiting page, then after the clock advances a 410 and a library entry saying
// so.
std::string pathOf(const QString &url)
{
    return QUrl(url).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString();
}

class ShareMedia : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so token is read from a server that is already
    // running.
    TestServer server{{QStringLiteral("--auto-approve"), QLatin1String(kAna), QStringLiteral("--test-hooks")}};
    QString token = server.accessToken();

    QJsonObject reserve(const QString &contentType, const QString &title = QStringLiteral("Quarterly numbers"))
    {
        const Reply reply = server.api("POST", "recordings/reserve-link", token,
                                       QJsonObject{{QStringLiteral("contentType"), contentType}, {QStringLiteral("titleIsDefault"), false}, {QStringLiteral("title"), title}});
        // The object is returned even when the status is wrong, so later steps fail on missing
        // fields rather than stopping here.
        EXPECT_EQ(reply.status, 201) << reply.body;
        return reply.object();
    }

    // A picture published under its reserved link; answers the link's path.
    std::string publish(const QByteArray &bytes, const QString &contentType = QStringLiteral("image/png"))
    {
        const QJsonObject reserved = reserve(contentType);
        // The bytes go to the reservation's upload URL with the caller's content type; 201 means
        // they were stored.
        EXPECT_EQ(server.send("PUT", pathOf(reserved[QStringLiteral("uploadUrl")].toString()), bytes.toStdString(), {{"x-ms-blob-type", "BlockBlob"}},
                              contentType.toUtf8().constData())
                      .status,
                  201);
        // blobName and slug come from the same reservation, so the uploaded blob is published
        // under the link reserved for it.
        const Reply shared = server.api("POST", "recordings/share-link", token,
                                        QJsonObject{{QStringLiteral("blobName"), reserved[QStringLiteral("blobName")]},
                                                    {QStringLiteral("slug"), reserved[QStringLiteral("slug")]},
                                                    {QStringLiteral("titleIsDefault"), false}});
        EXPECT_EQ(shared.status, 200) << shared.body;
        // The share page's path is returned, not the upload path.
        return pathOf(reserved[QStringLiteral("url")].toString());
    }
};

} // namespace

TEST_F(ShareMedia, OnlyTheProgramsMediaTypesAreStoredAndPagesRunOnlyTheirOwnScripts)
{
    // Each entry is outside the accepted set: an active type such as HTML, SVG or XML, a generic
    // binary type, a type with parameters, or a wildcard.
    for (const char *type : {"text/html", "image/svg+xml", "application/xhtml+xml", "text/xml", "application/octet-stream", "video/mp4; x=1", "image/*"}) {
        SCOPED_TRACE(type);
        for (const char *path : {"recordings/reserve-link", "recordings/upload-url"}) {
            const Reply refused = server.api("POST", path, token,
                                             QJsonObject{{QStringLiteral("contentType"), QLatin1String(type)}, {QStringLiteral("titleIsDefault"), true}});
            EXPECT_EQ(refused.status, 400) << path << ": " << refused.body;
            EXPECT_FALSE(refused.object().value(QStringLiteral("title")).toString().isEmpty());
        }
    }
    // "Video/MP4" shows that type matching ignores case.
    for (const char *type : {"video/mp4", "video/webm", "image/gif", "image/png", "image/jpeg", "Video/MP4"}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(server.api("POST", "recordings/upload-url", token, QJsonObject{{QStringLiteral("contentType"), QLatin1String(type)}}).status, 201);
    }
    // Neither the refused reservations nor the accepted upload-url calls created a link.
    EXPECT_TRUE(server.state().value(QStringLiteral("links")).toArray().isEmpty());

    // A picture whose bytes look like a page is still only a picture.
    const std::string link = publish("<html><script>alert(document.cookie)</script></html>");
    const Reply media = server.get(link + "/media");
    EXPECT_EQ(media.status, 200);
    EXPECT_EQ(media.header("Content-Type"), "image/png");
    // nosniff, a standard header, tells browsers to keep the declared type and not guess one from
    // the bytes.
    EXPECT_EQ(media.header("X-Content-Type-Options"), "nosniff");

    const Reply page = server.get(link);
    ASSERT_EQ(page.status, 200);
    const std::string policy = page.header("Content-Security-Policy");
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << policy;
    // Nothing inline, so the policy leaves nothing out that the page needs.
    EXPECT_FALSE(QString::fromStdString(page.body).contains(QRegularExpression(QStringLiteral("<script(?![^>]*\\bsrc=)|<style|\\son[a-z]+=")))) << page.body;

    const std::string video = publish(QByteArray(64, 'v'), QStringLiteral("video/mp4"));
    const Reply player = server.get(video);
    ASSERT_EQ(player.status, 200);
    EXPECT_FALSE(player.header("Content-Security-Policy").empty());
    // Picks out same-site /assets/ paths from src and href attributes.
    static const QRegularExpression assets(QStringLiteral("(?:src|href)=\"(/assets/[^\"]+)\""));
    int served = 0;
    // served is increased by the loop step, once for each asset found.
    for (auto it = assets.globalMatch(QString::fromStdString(player.body)); it.hasNext(); ++served) {
        const std::string asset = it.next().captured(1).toStdString();
        const Reply reply = server.get(asset);
        EXPECT_EQ(reply.status, 200) << asset;
        EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff") << asset;
        // rfind from position 0 is a prefix test, so a charset parameter after the type still
        // passes.
        EXPECT_TRUE(reply.header("Content-Type").rfind(asset.ends_with(".js") ? "text/javascript" : "text/css", 0) == 0) << asset << ": " << reply.header("Content-Type");
    }
    EXPECT_EQ(served, 2) << "the page's style and its player's script: " << player.body;
    // The player page points its data-events attribute at the link path followed by "/events".
    EXPECT_NE(player.body.find("data-events=\"" + video + "/events\""), std::string::npos) << player.body;
}

TEST_F(ShareMedia, RangesFollowRfc9110AndEveryLengthMatchesItsBody)
{
    QByteArray bytes;
    // 1000 bytes cycling a to z, so a wrong offset shows up as wrong content.
    for (int i = 0; i < 1000; ++i)
        bytes.append(static_cast<char>('a' + i % 26));
    const std::string link = publish(bytes);

    struct Case {
        const char *range; // nullptr: no Range field
        int status;
        qint64 first; // of the bytes answered, for 206
        qint64 length;
        const char *contentRange; // nullptr: none
    };
    const Case cases[] = {
        {nullptr, 200, 0, 1000, nullptr},
        {"bytes=0-99", 206, 0, 100, "bytes 0-99/1000"},
        {"bytes=990-5000", 206, 990, 10, "bytes 990-999/1000"},
        {"bytes=500-", 206, 500, 500, "bytes 500-999/1000"},
        {"bytes=-100", 206, 900, 100, "bytes 900-999/1000"},
        {"bytes=-5000", 206, 0, 1000, "bytes 0-999/1000"},
        {"bytes=999-999", 206, 999, 1, "bytes 999-999/1000"},
        {"bytes=1000-", 416, 0, 0, "bytes */1000"},
        {"bytes=1000-1200", 416, 0, 0, "bytes */1000"},
        {"bytes=99999999999999999999-", 416, 0, 0, "bytes */1000"},
        {"bytes=-0", 416, 0, 0, "bytes */1000"},
        // Several ranges, another unit or a range that is not one: the whole file.
        {"bytes=0-9,20-29", 200, 0, 1000, nullptr},
        {"bytes=0-9, 2000-", 200, 0, 1000, nullptr},
        {"items=0-5", 200, 0, 1000, nullptr},
        {"bytes=9-3", 200, 0, 1000, nullptr},
        {"bytes=abc", 200, 0, 1000, nullptr},
        {"bytes=", 200, 0, 1000, nullptr},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.range ? test.range : "no range");
        // Each request goes on its own connection, which asks to close after the reply.
        QByteArray request = "GET " + QByteArray::fromStdString(link) + "/media HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
        if (test.range)
            request += "Range: " + QByteArray(test.range) + "\r\n";
        const RawReply reply = server.raw(request + "\r\n");
        EXPECT_EQ(reply.status, test.status) << reply.head.toStdString();
        // The declared length must match the body received for every status, 416 included.
        EXPECT_EQ(reply.header("Content-Length").toLongLong(), reply.body.size()) << reply.head.toStdString();
        // Where no Content-Range is expected, the header is expected to read as empty.
        EXPECT_EQ(reply.header("Content-Range"), QByteArray(test.contentRange ? test.contentRange : "")) << reply.head.toStdString();
        // A 416 body is checked only for its length.
        if (test.status != 416) {
            EXPECT_EQ(reply.body, bytes.mid(test.first, test.length));
        }
    }

    // A range is only applied to the same bytes the client has part of.
    const Reply whole = server.get(link + "/media");
    const std::string etag = whole.header("ETag");
    ASSERT_FALSE(etag.empty());
    // If-Range with the current ETag applies the range. Any other tag yields the whole file with
    // 200.
    EXPECT_EQ(server.get(link + "/media", {{"Range", "bytes=0-9"}, {"If-Range", etag}}).status, 206);
    EXPECT_EQ(server.get(link + "/media", {{"Range", "bytes=0-9"}, {"If-Range", "\"other\""}}).status, 200);
}

TEST_F(ShareMedia, AReservationWhoseUploadNeverCameSaysSoOnItsPageAndInTheLibrary)
{
    // Three links: one reserved and never uploaded, one published, and one uploaded but never
    // shared.
    const QJsonObject abandoned = reserve(QStringLiteral("video/mp4"), QStringLiteral("Never sent"));
    const std::string page = pathOf(abandoned[QStringLiteral("url")].toString());
    const std::string published = publish("picture");
    const QJsonObject uploadedOnly = reserve(QStringLiteral("image/png"), QStringLiteral("Bytes but no link yet"));
    ASSERT_EQ(server.send("PUT", pathOf(uploadedOnly[QStringLiteral("uploadUrl")].toString()), "png", {{"x-ms-blob-type", "BlockBlob"}}, "image/png").status, 201);

    // Fetches the library afresh on each call and returns the entry with the given slug, or an
    // empty optional.
    const auto libraryItem = [&](const QJsonValue &slug) {
        const Reply reply = server.api("GET", "recordings/links", server.accessToken());
        EXPECT_EQ(reply.status, 200) << reply.body;
        for (const QJsonValue &item : reply.json().toArray()) {
            if (item[QStringLiteral("slug")] == slug)
                return std::optional(item.toObject());
        }
        return std::optional<QJsonObject>();
    };

    // Within the upload address's hour, and a while after it, the upload may still come.
    server.advanceClock(3600 + 60);
    Reply waiting = server.get(page);
    EXPECT_EQ(waiting.status, 200);
    EXPECT_NE(waiting.body.find("still being uploaded"), std::string::npos) << waiting.body;
    // The pending reservation is not in the library yet.
    EXPECT_FALSE(libraryItem(abandoned[QStringLiteral("slug")]));

    // 7260 seconds in total, past the waiting period.
    server.advanceClock(3600);
    const Reply never = server.get(page);
    EXPECT_EQ(never.status, 410);
    EXPECT_NE(never.body.find("This recording was never uploaded"), std::string::npos) << never.body;
    EXPECT_EQ(never.body.find("still being uploaded"), std::string::npos);
    // No refresh tag, since the page will not change.
    EXPECT_EQ(never.body.find("http-equiv=\"refresh\""), std::string::npos) << "nothing to wait for";
    const std::optional<QJsonObject> item = libraryItem(abandoned[QStringLiteral("slug")]);
    ASSERT_TRUE(item);
    EXPECT_EQ((*item)[QStringLiteral("keywords")].toString(), QStringLiteral("This recording was never uploaded"));
    EXPECT_EQ((*item)[QStringLiteral("title")].toString(), QStringLiteral("Never sent"));
    // No thumbnail is offered for a recording without bytes.
    EXPECT_FALSE(item->contains(QStringLiteral("thumbUrl")));

    // The published link and the one whose bytes did arrive are not touched.
    EXPECT_EQ(server.get(published).status, 200);
    // The published link's slug is the last segment of its path, and its entry carries no
    // keywords.
    EXPECT_FALSE(libraryItem(QString::fromStdString(published).section(QLatin1Char('/'), -1))->contains(QStringLiteral("keywords")));
    // Bytes that arrived without a share still show the waiting text after the same 7260 seconds.
    EXPECT_NE(server.get(pathOf(uploadedOnly[QStringLiteral("url")].toString())).body.find("still being uploaded"), std::string::npos);
}
