// The blob store's signed upload addresses: the body streams to disk, and anything but a
// signed, unexpired PUT with "x-ms-blob-type: BlockBlob" is refused without storing a byte.

#include "TestServer.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace ServerTest;

namespace {

// Where an upload may go: the blob name the server chose, and the address to PUT to, kept as path
// plus query so the test server's own client can send it.
struct Ticket {
    QString blobName;
    std::string path; // the upload URL without its origin
};

// Asks the API for a fresh upload address and checks that it points back at the test server's
// loopback host and port. Failures are EXPECTs, so a refused request still returns, with an empty
// blob name and path, and the caller's later checks fail instead. RemoveScheme | RemoveAuthority
// keeps the path and the query, where the expiry and signature travel.
Ticket uploadTarget(const TestServer &server, const QString &token, const char *contentType = "video/mp4")
{
    const Reply reply = server.api("POST", "recordings/upload-url", token, QJsonObject{{QStringLiteral("contentType"), QLatin1String(contentType)}});
    EXPECT_EQ(reply.status, 201) << reply.body;
    const QUrl url(reply.object().value(QStringLiteral("uploadUrl")).toString());
    EXPECT_EQ(url.host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(url.port(), server.port());
    return {reply.object().value(QStringLiteral("blobName")).toString(), url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString()};
}

// Scans the server's state dump for the named blob and answers its recorded size. A blob that is
// missing, or listed without a numeric sizeBytes, gives nullopt, which the tests read as nothing
// stored.
std::optional<qint64> storedSize(const TestServer &server, const QString &blobName)
{
    for (const QJsonValue &blob : server.state().value(QStringLiteral("blobs")).toArray()) {
        if (blob[QStringLiteral("name")].toString() == blobName && blob[QStringLiteral("sizeBytes")].isDouble())
            return blob[QStringLiteral("sizeBytes")].toInteger();
    }
    return std::nullopt;
}

// Every upload must carry this header; the refusal cases below send it missing, or with another
// value, to get 400.
const httplib::Headers kBlockBlob{{"x-ms-blob-type", "BlockBlob"}};

} // namespace

TEST(BlobUpload, StreamsALargeBodyToDiskByteForByte)
{
    TestServer server({QStringLiteral("--auto-approve"), QLatin1String(kAna), QStringLiteral("--test-hooks")});
    const Ticket ticket = uploadTarget(server, server.accessToken());

    // Sent in pieces from a generator, so the test never holds the whole body either.
    constexpr size_t kSize = 48 * 1024 * 1024;
    // 48 MiB in 64 KiB pieces is 768 full pieces, since the size divides evenly.
    constexpr size_t kPiece = 64 * 1024;
    QCryptographicHash sent(QCryptographicHash::Sha256);
    std::string piece(kPiece, '\0');
    auto client = server.client();
    // The provider is called with the offset reached so far and the bytes still owed. It writes at
    // most that many, and returning false from sink.write ends the request.
    const auto result = client->Put(
        ticket.path, kBlockBlob, kSize,
        [&](size_t offset, size_t length, httplib::DataSink &sink) {
            // Each byte is computed from its absolute offset, so a piece that is written twice,
            // dropped or out of place changes the received hash, even though every piece has the
            // same length.
            for (size_t i = 0; i < piece.size(); ++i)
                piece[i] = static_cast<char>((offset + i) * 2654435761u >> 13);
            const size_t count = std::min(length, kPiece);
            // The hash is fed exactly the bytes handed to the sink, in order, so it matches the
            // file only if the server stored the stream unchanged.
            sent.addData(QByteArrayView(piece.data(), static_cast<qsizetype>(count)));
            return sink.write(piece.data(), count);
        },
        "video/mp4");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 201);

    // The finished blob lives directly under blobs/ by its name. Hashing it straight from the
    // QFile reads it in chunks rather than loading 48 MiB at once.
    QFile stored(server.dataDir() + QStringLiteral("/blobs/") + ticket.blobName);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    QCryptographicHash received(QCryptographicHash::Sha256);
    received.addData(&stored);
    EXPECT_EQ(received.result(), sent.result());
    EXPECT_EQ(storedSize(server, ticket.blobName), static_cast<qint64>(kSize));
    // An empty incoming directory shows that the staging file the body was written to did not
    // outlast the completed upload.
    EXPECT_TRUE(QDir(server.dataDir() + QStringLiteral("/blobs/incoming")).isEmpty());
}

TEST(BlobUpload, RefusesAnythingButASignedBlockBlobPut)
{
    TestServer server({QStringLiteral("--auto-approve"), QLatin1String(kAna), QStringLiteral("--test-hooks")});
    const QString token = server.accessToken();
    const Ticket ticket = uploadTarget(server, token);
    // A second address, used only for its blob name, to show that a valid signature does not carry
    // over to another blob.
    const Ticket other = uploadTarget(server, token);
    // Everything from '?' on, the first address's expiry and signature; the path is expected to
    // have a query, as find returning npos would make substr throw.
    const std::string query = ticket.path.substr(ticket.path.find('?'));
    // Rewrites one query item of the first address. The dummy origin only lets QUrl parse the
    // relative path and is stripped again, and a null value drops the item. addQueryItem appends,
    // so a replaced item moves to the end of the query.
    const auto withParam = [&](const char *name, const char *value) {
        QUrl url(QStringLiteral("http://host") + QString::fromStdString(ticket.path));
        QUrlQuery items(url);
        items.removeQueryItem(QLatin1String(name));
        if (value)
            items.addQueryItem(QLatin1String(name), QLatin1String(value));
        url.setQuery(items);
        return url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString();
    };
    // One refused request: the method, the path and headers to send, and the status it must get.
    struct Case {
        const char *name;
        const char *method;
        std::string path;
        httplib::Headers headers;
        int status;
    };
    // The statuses tell which check refused: 400 for the blob type header, 403 for signature and
    // expiry, 404 for the name, 405 for a GET. Raising expires without re-signing is refused, so
    // the expiry is part of what is signed. The path that is not a blob name gets 404 rather than
    // the 403 of a wrong-blob signature.
    const Case cases[] = {
        {"no blob type", "PUT", ticket.path, {}, 400},
        {"other blob type", "PUT", ticket.path, {{"x-ms-blob-type", "AppendBlob"}}, 400},
        {"forged signature", "PUT", withParam("signature", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), kBlockBlob, 403},
        {"no signature", "PUT", withParam("signature", nullptr), kBlockBlob, 403},
        {"later expiry", "PUT", withParam("expires", "99999999999"), kBlockBlob, 403},
        {"signature of another blob", "PUT", "/blobs/" + other.blobName.toStdString() + query, kBlockBlob, 403},
        {"not a blob name", "PUT", "/blobs/..%2Ftovrika.sqlite3" + query, kBlockBlob, 404},
        {"read through the upload address", "GET", ticket.path, {}, 405},
    };
    // Every refusal must also carry a non-empty "title" in a JSON body.
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // The same 16-byte body goes with every case, so a refusal that stored it would show up in
        // storedSize below.
        const Reply reply = server.send(test.method, test.path, "sixteen bytes!!!", test.headers, "video/mp4");
        EXPECT_EQ(reply.status, test.status) << reply.body;
        EXPECT_FALSE(reply.object().value(QStringLiteral("title")).toString().isEmpty());
    }
    // None of the refusals left a record for the blob, including those whose path named it.
    EXPECT_EQ(storedSize(server, ticket.blobName), std::nullopt);

    // The untouched address still works after all those refusals, and "sixteen bytes!!!" is
    // recorded as 16 bytes.
    EXPECT_EQ(server.send("PUT", ticket.path, "sixteen bytes!!!", kBlockBlob, "video/mp4").status, 201);
    EXPECT_EQ(storedSize(server, ticket.blobName), 16);

    // The address expires after an hour, even for a blob that may be written again.
    server.advanceClock(3601);
    // The refusal names expiry in its title and leaves the 16 stored bytes as they were.
    const Reply expired = server.send("PUT", ticket.path, "again", kBlockBlob, "video/mp4");
    EXPECT_EQ(expired.status, 403);
    EXPECT_TRUE(expired.object().value(QStringLiteral("title")).toString().contains(QStringLiteral("expired")));
    EXPECT_EQ(storedSize(server, ticket.blobName), 16);
}

TEST(BlobUpload, AnswersExpectContinueBeforeTheBodyIsSent)
{
    TestServer server({QStringLiteral("--auto-approve"), QLatin1String(kAna), QStringLiteral("--test-hooks")});
    const Ticket ticket = uploadTarget(server, server.accessToken());
    // Clients that send large bodies only after "100 Continue" learn of a refusal first.
    const auto firstAnswer = [&](const std::string &path) {
        // A raw socket lets the interim "100 Continue" be seen. The request below declares
        // 5,000,000 bytes but sends only its headers.
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(server.port()));
        EXPECT_TRUE(socket.waitForConnected(5000));
        // No body follows the blank line, so the server must decide from the headers alone whether
        // to answer 100 or refuse.
        socket.write(QByteArray::fromStdString("PUT " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nx-ms-blob-type: BlockBlob\r\n"
                                               "Content-Type: video/mp4\r\nContent-Length: 5000000\r\nExpect: 100-continue\r\n\r\n"));
        QByteArray answer;
        // Reads until the end of the response headers, giving up after 5 seconds without new data.
        while (!answer.contains("\r\n\r\n") && socket.waitForReadyRead(5000))
            answer += socket.readAll();
        // A refusal must say how long its body is, as the connection may stay open.
        const QRegularExpressionMatch length = QRegularExpression(QStringLiteral("Content-Length: (\\d+)"), QRegularExpression::CaseInsensitiveOption)
                                                   .match(QString::fromLatin1(answer));
        if (length.hasMatch()) {
            // The total is the header block, its four-byte terminator and the declared body;
            // headers ending at index 120 with Content-Length 57 need 120 + 4 + 57 = 181 bytes.
            const qsizetype total = answer.indexOf("\r\n\r\n") + 4 + length.captured(1).toInt();
            while (answer.size() < total && socket.waitForReadyRead(5000))
                answer += socket.readAll();
        }
        // The socket is closed when it leaves scope, abandoning the promised body.
        return answer;
    };
    // A hand-made query with a bogus signature, for a real blob name, gets its 403 in place of the
    // 100.
    const QByteArray refused = firstAnswer("/blobs/" + ticket.blobName.toStdString() + "?expires=1&signature=AAAA");
    EXPECT_TRUE(refused.startsWith("HTTP/1.1 403")) << refused.toStdString();
    // The body was read to its declared length, so finding "signature" in it shows the refusal
    // text came complete.
    EXPECT_TRUE(refused.contains("signature")) << "the refusal arrives whole: " << refused.toStdString();
    // The valid address gets the interim 100 instead.
    EXPECT_TRUE(firstAnswer(ticket.path).startsWith("HTTP/1.1 100 Continue"));
    // The server still answers after two connections that promised bodies and sent none.
    EXPECT_EQ(server.get("/healthz").status, 200);
}

TEST(BlobUpload, ConcurrentUploadsOfOneBlobAllSucceedAndLeaveOneWholeFile)
{
    TestServer server({QStringLiteral("--auto-approve"), QLatin1String(kAna), QStringLiteral("--test-hooks")});
    const QString token = server.accessToken();
    // A client repeats an upload whose connection broke; the repeats may overlap.
    constexpr int kRounds = 5;
    // Each round sends 10 overlapping uploads to one address; 5 rounds give 50 uploads in all.
    constexpr int kUploaders = 10;
    for (int round = 0; round < kRounds; ++round) {
        // Each round uses a new blob, so rounds do not see each other's files.
        const Ticket ticket = uploadTarget(server, token);
        std::vector<std::string> bodies;
        for (int i = 0; i < kUploaders; ++i)
            bodies.emplace_back(256 * 1024, static_cast<char>('a' + i));
        // Each thread writes only its own slot, and the main thread reads them only after join; 0
        // marks a request that got no response.
        std::vector<int> statuses(kUploaders, 0);
        // A start barrier: each thread makes its client first, then counts itself and spins until
        // all ten have, so the PUTs begin as close together as possible.
        std::atomic<int> ready{0};
        std::vector<std::thread> uploaders;
        for (int i = 0; i < kUploaders; ++i) {
            uploaders.emplace_back([&, i] {
                auto client = server.client();
                ++ready;
                while (ready.load() < kUploaders)
                    std::this_thread::yield();
                const auto result = client->Put(ticket.path, kBlockBlob, bodies[static_cast<size_t>(i)], "video/mp4");
                statuses[static_cast<size_t>(i)] = result ? result->status : 0;
            });
        }
        for (std::thread &uploader : uploaders)
            uploader.join();
        for (int i = 0; i < kUploaders; ++i)
            EXPECT_EQ(statuses[static_cast<size_t>(i)], 201) << "round " << round << ", upload " << i;

        QFile stored(server.dataDir() + QStringLiteral("/blobs/") + ticket.blobName);
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
        const std::string content = stored.readAll().toStdString();
        // The file must equal one whole body, never a mix of two.
        EXPECT_TRUE(std::find(bodies.begin(), bodies.end(), content) != bodies.end()) << "one upload's bytes, whole";
        // 256 * 1024 is 262144 bytes, the size of every body.
        EXPECT_EQ(storedSize(server, ticket.blobName), 256 * 1024);
    }
    // After all 50 uploads no staging file is left behind.
    EXPECT_TRUE(QDir(server.dataDir() + QStringLiteral("/blobs/incoming")).isEmpty());
}

TEST(BlobUpload, UploadsCutShortByACrashAreClearedAtTheNextStart)
{
    // The data directory must outlive the first server so that the restarted one finds its files.
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/data");
    const QStringList arguments{QStringLiteral("--auto-approve"), QLatin1String(kAna), QStringLiteral("--test-hooks")};
    const QDir incoming(data + QStringLiteral("/blobs/incoming"));
    // Declared outside the block so the address survives the first server.
    Ticket ticket;
    {
        TestServer server(arguments, data);
        ticket = uploadTarget(server, server.accessToken());
        // The headers declare 1,000,000 bytes, while the first write holds only 64 KiB of body,
        // leaving the upload unfinished when the server starts staging it.
        SlowClient upload(server.port(),
                          "PUT " + QByteArray::fromStdString(ticket.path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nx-ms-blob-type: BlockBlob\r\n"
                          "Content-Type: video/mp4\r\nContent-Length: 1000000\r\n\r\n" + QByteArray(64 * 1024, 'p'),
                          QByteArray(1000, 'p'));
        // Polls every 50 ms, for up to 30 s, until a staging file appears in incoming, the sign
        // that the server is writing the body.
        QDeadlineTimer receiving(30000);
        while (!receiving.hasExpired() && incoming.isEmpty())
            QThread::msleep(50);
        ASSERT_FALSE(incoming.isEmpty()) << "the upload has begun";
        // Inside the block, so both the server and the slow client are gone before the restart.
        server.crash();
    }
    EXPECT_FALSE(incoming.isEmpty()) << "a crash leaves the partial upload behind";

    // Same arguments and data directory, so the restart sees what the crash left.
    TestServer restarted(arguments, data);
    // On start the staging directory is emptied; the message lists any file still there.
    EXPECT_TRUE(incoming.isEmpty()) << incoming.entryList().join(QLatin1Char(' ')).toStdString();
    // The cut-short upload was never recorded as a blob.
    EXPECT_EQ(storedSize(restarted, ticket.blobName), std::nullopt);
    // The address signed before the crash is still accepted, and a fresh 5-byte upload completes.
    EXPECT_EQ(restarted.send("PUT", ticket.path, "whole", kBlockBlob, "video/mp4").status, 201);
    EXPECT_EQ(storedSize(restarted, ticket.blobName), 5);
}

TEST(BlobUpload, PublishedFilesAreFinalAndEmptyFilesAreNotPublished)
{
    TestServer server({QStringLiteral("--auto-approve"), QLatin1String(kAna), QStringLiteral("--test-hooks")});
    const QString token = server.accessToken();
    const Ticket video = uploadTarget(server, token);
    // A second blob, with another content type, serves as the poster.
    const Ticket poster = uploadTarget(server, token, "image/png");
    ASSERT_EQ(server.send("PUT", video.path, "the recording", kBlockBlob, "video/mp4").status, 201);
    ASSERT_EQ(server.send("PUT", poster.path, "the poster", kBlockBlob, "image/png").status, 201);
    // Until it is published, a blob may be written again (a repeated upload).
    ASSERT_EQ(server.send("PUT", video.path, "the recording, again", kBlockBlob, "video/mp4").status, 201);
    // The share link names both blobs, so both become final.
    const Reply shared = server.api("POST", "recordings/share-link", token,
                                    QJsonObject{{QStringLiteral("blobName"), video.blobName},
                                                {QStringLiteral("posterBlobName"), poster.blobName},
                                                {QStringLiteral("titleIsDefault"), true},
                                                {QStringLiteral("durationSeconds"), 1}});
    ASSERT_EQ(shared.status, 200) << shared.body;

    // Each published blob refuses a new body with 409 and a titled JSON error, whatever content
    // type is sent.
    for (const Ticket &published : {video, poster}) {
        SCOPED_TRACE(published.blobName.toStdString());
        const Reply replaced = server.send("PUT", published.path, "something else", kBlockBlob, "video/mp4");
        EXPECT_EQ(replaced.status, 409) << replaced.body;
        EXPECT_FALSE(replaced.object().value(QStringLiteral("title")).toString().isEmpty());
    }
    // "the recording, again" is 20 bytes, so the last upload before publishing is what stays.
    EXPECT_EQ(storedSize(server, video.blobName), 20);
    QFile stored(server.dataDir() + QStringLiteral("/blobs/") + video.blobName);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), QByteArray("the recording, again"));

    // A zero-byte upload is accepted as an upload, but a share link to it is refused with 409.
    const Ticket empty = uploadTarget(server, token);
    ASSERT_EQ(server.send("PUT", empty.path, "", kBlockBlob, "video/mp4").status, 201);
    const Reply nothing = server.api("POST", "recordings/share-link", token, QJsonObject{{QStringLiteral("blobName"), empty.blobName}, {QStringLiteral("titleIsDefault"), true}});
    EXPECT_EQ(nothing.status, 409) << nothing.body;
    EXPECT_FALSE(nothing.object().value(QStringLiteral("title")).toString().isEmpty());
    // Only the first share link exists; the refused one left no link behind.
    EXPECT_EQ(server.state().value(QStringLiteral("links")).toArray().size(), 1);
}
