// What the service puts up with: bodies and texts of bounded size however they are framed,
// bounded request heads, and clients that trickle their requests neither starving the
// service nor holding a connection for ever.

#include "TestServer.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>

using namespace ServerTest;

namespace {

// Sends oversized or slow input to a test server, over raw sockets and through its API helpers,
// and checks that it is refused. The first test streams a chunked body until a 413 arrives, and
// checks the refusal came early and stored nothing. The second test checks that a declared length
// over the limit gets 413 and that heads with too many or too large fields get 431. It also checks
// that each stored text field past its bound gets 400 with a title, while an ordinary sign-in
// event is accepted. The third test opens 40 trickling connections, checks that other requests are
// still answered, and checks that each slow connection ends with 408. authEvent builds the sign-in
// telemetry body whose fields the cases vary one at a time.
QJsonObject authEvent(const QString &code = QStringLiteral("Sign-in was cancelled."), const QString &hint = QString())
{
    return {{QStringLiteral("platform"), QStringLiteral("Linux")},
            {QStringLiteral("version"), QStringLiteral("1.0 (1)")},
            {QStringLiteral("event"), QStringLiteral("sign_in_fail")},
            {QStringLiteral("code"), code},
            {QStringLiteral("hint"), hint}};
}

} // namespace

TEST(RequestLimits, AChunkedBodyIsRefusedOnceItPassesTheLimit)
{
    TestServer server({QStringLiteral("--test-hooks")});
    // The sign-in telemetry needs no sign-in: anyone could send it 40 MB.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(server.port()));
    ASSERT_TRUE(socket.waitForConnected(5000));
    // Chunked framing gives no length up front, so the size limit can only be applied by counting
    // bytes as the chunks arrive.
    socket.write("POST /api/support/desktop-auth HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
    // The body leaves the "hint" string open and never closes it, so a refusal can only come from
    // its size and not from a finished body failing to parse.
    const QByteArray opening = R"json({"platform":"Linux","version":"1.0 (1)","event":"sign_in_fail","code":"x","hint":")json";
    // A chunk's size line is its length in hexadecimal, as chunked framing requires.
    socket.write(QByteArray::number(opening.size(), 16) + "\r\n" + opening + "\r\n");
    const QByteArray filler(64 * 1024, 'a');
    // Each chunk is "10000\r\n", 65536 filler bytes and "\r\n": 65545 bytes, which is what sent
    // grows by.
    const QByteArray chunk = QByteArray::number(filler.size(), 16) + "\r\n" + filler + "\r\n";
    QByteArray answer;
    qint64 sent = 0;
    QDeadlineTimer deadline(60000);
    // Ends on the first of these: the blank line closing a reply head, 40 MiB handed over, a
    // dropped connection, or 60 seconds.
    while (!answer.contains("\r\n\r\n") && sent < 40LL * 1024 * 1024 && socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        // Keeps at most four chunks queued, so the write buffer stays small once the server stops
        // reading, and sent counts little more than was actually offered.
        if (socket.bytesToWrite() < 4 * chunk.size()) {
            socket.write(chunk);
            sent += chunk.size();
        }
        // Short waits push queued bytes out and pick up an early answer without stalling the loop.
        socket.waitForBytesWritten(50);
        socket.waitForReadyRead(1);
        answer += socket.readAll();
    }
    // The answer ends the connection once it is sent.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    // Picks up bytes that were still buffered when the connection ended.
    answer += socket.readAll();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 413")) << answer.left(300).toStdString();
    EXPECT_TRUE(answer.contains("\"title\"")) << answer.toStdString();
    // A total under 40 MiB shows the 413 was sent while the body was still arriving.
    EXPECT_LT(sent, 40LL * 1024 * 1024) << "refused before the whole body was read";
    EXPECT_TRUE(server.state().value(QStringLiteral("authEvents")).toArray().isEmpty());
    // The server still answers after the refused connection.
    EXPECT_EQ(server.get("/healthz").status, 200);
}

TEST(RequestLimits, BodiesHeadsAndTextsOverTheirLimitsAreRefusedWithATitle)
{
    TestServer server({QStringLiteral("--auto-approve"), QLatin1String(kAna), QStringLiteral("--test-hooks")});
    const QString token = server.accessToken();

    // A declared length over the limit is refused before the body is even sent.
    const RawReply declared = server.raw("POST /api/folders HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token.toUtf8()
                                         + "\r\nContent-Type: application/json\r\nContent-Length: 300000\r\n\r\n");
    // Only the head with Content-Length 300000 is sent, so the 413 is decided from the declared
    // length alone.
    EXPECT_EQ(declared.status, 413) << declared.head.toStdString();
    EXPECT_TRUE(QJsonDocument::fromJson(declared.body).object().contains(QStringLiteral("title"))) << declared.body.toStdString();

    QByteArray manyFields = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // 150 extra fields, plus Host and Connection, give 152 short lines: the head is refused for
    // its count of fields, not its size.
    for (int i = 0; i < 150; ++i)
        manyFields += "X-Field-" + QByteArray::number(i) + ": " + QByteArray::number(i) + "\r\n";
    const RawReply fields = server.raw(manyFields + "Connection: close\r\n\r\n");
    EXPECT_EQ(fields.status, 431) << fields.head.toStdString();
    // Ten Cookie lines of 7000 bytes each give roughly 70 KB in a head with only eleven fields.
    const RawReply bigHead = server.raw("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n" + ("Cookie: " + QByteArray(7000, 'c') + "\r\n").repeated(10) + "\r\n");
    EXPECT_EQ(bigHead.status, 431) << bigHead.head.toStdString();

    // A reply refused before its body was read ends the connection; an ordinary one keeps it.
    EXPECT_TRUE(declared.closedByServer);
    // The first request asks to keep the connection and the second closes it, so both are answered
    // on one connection.
    const RawReply twice = server.raw("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(twice.body.count("HTTP/1.1 200"), 1) << "the second of two pipelined requests is answered too";

    // Every text the service stores has a length it does not exceed.
    const QJsonObject ticket = server.api("POST", "recordings/reserve-link", token,
                                          QJsonObject{{QStringLiteral("contentType"), QStringLiteral("image/png")}, {QStringLiteral("titleIsDefault"), true}})
                                   .object();
    // The upload URL is cut to its path for send(). The picture is stored under the reserved blob
    // before the share-link cases name its blobName.
    ASSERT_EQ(server.send("PUT", QUrl(ticket[QStringLiteral("uploadUrl")].toString()).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString(), "png bytes",
                          {{"x-ms-blob-type", "BlockBlob"}}, "image/png")
                  .status,
              201);
    QJsonArray manyAddresses;
    // 1001 distinct addresses for the viewers case.
    for (int i = 0; i < 1001; ++i)
        manyAddresses.append(QStringLiteral("viewer%1@example.com").arg(i));
    const QString longText(400, QLatin1Char('x'));
    struct Case {
        const char *name;
        const char *method;
        std::string path;
        std::optional<QJsonObject> body;
    };
    // A 201-character code is refused, while the 80-character code sent at the end is accepted.
    QJsonObject longCode = authEvent(QString(201, QLatin1Char('c')));
    QJsonObject longHint = authEvent(QStringLiteral("x"), longText);
    QJsonObject longEvent = authEvent();
    longEvent[QStringLiteral("event")] = longText;
    QJsonObject longPlatform = authEvent();
    longPlatform[QStringLiteral("platform")] = longText;
    const QJsonObject share{{QStringLiteral("blobName"), ticket[QStringLiteral("blobName")]}, {QStringLiteral("titleIsDefault"), true}};
    QJsonObject tooManyViewers = share;
    tooManyViewers[QStringLiteral("customerEmails")] = manyAddresses;
    QJsonObject longLanguage = share;
    // "en" plus ten copies of "-abcdefgh" gives a 92-character language tag.
    longLanguage[QStringLiteral("captionLanguages")] = QJsonArray{QStringLiteral("en") + QStringLiteral("-abcdefgh").repeated(10)};
    // Each case puts just one field over its bound, so its 400 can only come from that field.
    const Case cases[] = {
        {"auth event code", "POST", "support/desktop-auth", longCode},
        {"auth event hint", "POST", "support/desktop-auth", longHint},
        {"auth event name", "POST", "support/desktop-auth", longEvent},
        {"log platform", "POST", "support/desktop-logs",
         QJsonObject{{QStringLiteral("platform"), longText}, {QStringLiteral("version"), QStringLiteral("1")}, {QStringLiteral("log"), QStringLiteral("l")}, {QStringLiteral("automatic"), false}}},
        {"search", "GET", "users/search?q=" + std::string(201, 'a'), std::nullopt},
        {"viewers", "POST", "recordings/share-link", tooManyViewers},
        {"language", "POST", "recordings/share-link", longLanguage},
        {"title", "POST", "recordings/reserve-link",
         QJsonObject{{QStringLiteral("contentType"), QStringLiteral("video/mp4")}, {QStringLiteral("titleIsDefault"), false}, {QStringLiteral("title"), QString(301, QLatin1Char('t'))}}},
        {"folder", "POST", "folders", QJsonObject{{QStringLiteral("name"), QString(81, QLatin1Char('f'))}}},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        const Reply reply = server.api(test.method, test.path, token, test.body);
        EXPECT_EQ(reply.status, 400) << reply.body;
        EXPECT_FALSE(reply.object().value(QStringLiteral("title")).toString().isEmpty()) << reply.body;
    }
    // Sent with no token, and expected to be accepted.
    EXPECT_EQ(server.api("POST", "support/desktop-auth", QString(), authEvent(QString(80, QLatin1Char('c')), QStringLiteral("Ana Ferreira"))).status, 204)
        << "what the program sends fits";
    const QJsonObject state = server.state();
    // Only the accepted event was stored; none of the three refused auth events were.
    EXPECT_EQ(state.value(QStringLiteral("authEvents")).toArray().size(), 1);
    EXPECT_TRUE(state.value(QStringLiteral("diagnostics")).toArray().isEmpty());
    // The link reserved at the start is the only one; neither refused share-link nor the refused
    // reservation added another.
    EXPECT_EQ(state.value(QStringLiteral("links")).toArray().size(), 1);
}

TEST(SlowClients, TricklingHeadsNeitherStarveTheServiceNorStayForEver)
{
    TestServer server;
    // One header byte a second, each on its own connection: more connections than the
    // service used to have threads.
    std::vector<std::unique_ptr<SlowClient>> clients;
    for (int i = 0; i < 40; ++i) {
        // Each client sends the opening and then trickles a 600-byte field value, which at one
        // byte a second would last ten minutes.
        clients.push_back(std::make_unique<SlowClient>(server.port(), "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ", QByteArray(600, 'z')));
        ASSERT_TRUE(clients.back()->isConnected());
    }
    // Every one of them has started trickling before the service is asked anything.
    QDeadlineTimer started(30000);
    // Waits up to 30 seconds until every client has sent at least 50 bytes.
    while (!started.hasExpired() && std::any_of(clients.begin(), clients.end(), [](const auto &client) { return client->bytesSent() < 50; }))
        QThread::msleep(50);

    // A patient client: it waits generously, but far less than the trickling goes on.
    const auto healthz = server.client(5)->Get("/healthz");
    ASSERT_TRUE(healthz) << httplib::to_string(healthz.error());
    EXPECT_EQ(healthz->status, 200);
    // An authenticated API call is answered as well as the health check.
    EXPECT_EQ(server.api("GET", "groups", server.accessToken()).status, 200);

    // A head has a deadline: each trickling connection is ended, told why.
    QDeadlineTimer ended(120000);
    // Allows up to two minutes for the server to close every trickling connection.
    while (!ended.hasExpired() && std::any_of(clients.begin(), clients.end(), [](const auto &client) { return !client->serverClosed(); }))
        QThread::msleep(100);
    for (const auto &client : clients) {
        EXPECT_TRUE(client->serverClosed());
        // 408 is the status that tells the client its request timed out.
        EXPECT_TRUE(client->received().startsWith("HTTP/1.1 408")) << client->received().toStdString();
    }
}
