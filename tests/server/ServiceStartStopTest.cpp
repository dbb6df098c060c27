// Starting and stopping the service: a port or data folder another service holds is refused
// with a reason, and SIGTERM ends the service promptly even while a client trickles an upload,
// which is then abandoned without a trace.

#include "TestServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>

using namespace ServerTest;

// Runs the server binary directly, and through TestServer, to check start-up and shutdown. The
// first test keeps one server on a port and data folder, then starts a second process against each
// in turn. It expects that process to exit by itself with a non-zero code and an error naming the
// clash. The second test starts a slow upload and a slow head, waits until a file appears in the
// incoming blob folder, and stops the server. It checks that the folder is emptied and both
// connections are closed. A server restarted on the same data then shows no size for the blob and
// no stored file, and accepts a fresh upload to the same path.
TEST(ServiceStartStop, ASecondServiceOnATakenPortOrDataFolderRefusesToStart)
{
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/first");
    TestServer first({}, data);
    ASSERT_TRUE(first.isRunning());

    struct Case {
        const char *name;
        QString port;
        QString data;
        const char *says;
    };
    // The first case uses a separate data folder, so only the port clashes. The second asks for
    // port 0, any free port, so only the data folder clashes.
    const Case cases[] = {
        {"same port", QString::number(first.port()), dir.path() + QStringLiteral("/second"), "already in use"},
        {"same data folder", QStringLiteral("0"), data, "in use by another tovrika-server"},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        QProcess second;
        second.start(binaryPath("tovrika-server"), {QStringLiteral("--port"), test.port, QStringLiteral("--data"), test.data});
        const bool ended = second.waitForFinished(10000);
        // A process still running after ten seconds is killed, so it cannot outlive the test;
        // ended stays false and the expectation below fails.
        if (!ended) {
            second.kill();
            second.waitForFinished(5000);
        }
        EXPECT_TRUE(ended) << "it ends by itself";
        EXPECT_NE(second.exitCode(), 0);
        const QString errors = QString::fromUtf8(second.readAllStandardError());
        EXPECT_TRUE(errors.contains(QLatin1String(test.says))) << errors.toStdString();
    }
    EXPECT_EQ(first.get("/healthz").status, 200) << "the first one keeps serving";
}

TEST(ServiceStartStop, SigtermEndsTheServiceWhileAnUploadTricklesAndTheUploadLeavesNothing)
{
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/data");
    const QStringList arguments{QStringLiteral("--auto-approve"), QLatin1String(kAna), QStringLiteral("--test-hooks")};
    const QDir incoming(data + QStringLiteral("/blobs/incoming"));
    QString blobName;
    std::string uploadPath;
    {
        TestServer server(arguments, data);
        const QJsonObject ticket = server.api("POST", "recordings/upload-url", server.accessToken(), QJsonObject{{QStringLiteral("contentType"), QStringLiteral("video/mp4")}})
                                       .object();
        blobName = ticket.value(QStringLiteral("blobName")).toString();
        uploadPath = QUrl(ticket.value(QStringLiteral("uploadUrl")).toString()).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString();
        // The head declares 1,000,000 bytes but only 64 KiB follow at once, then 1000 more
        // trickle, so the body is far from complete when the server stops.
        SlowClient upload(server.port(),
                          "PUT " + QByteArray::fromStdString(uploadPath) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nx-ms-blob-type: BlockBlob\r\n"
                          "Content-Type: video/mp4\r\nContent-Length: 1000000\r\n\r\n" + QByteArray(64 * 1024, 'u'),
                          QByteArray(1000, 'u'));
        // Slow heads are there too; neither holds the service up.
        SlowClient slowHead(server.port(), "GET /healthz HTTP/1.1\r\nX-Slow: ", QByteArray(1000, 'h'));
        QDeadlineTimer receiving(30000);
        // The first entry in the incoming folder shows that the server has started writing the
        // upload.
        while (!receiving.hasExpired() && incoming.isEmpty())
            QThread::msleep(50);
        ASSERT_FALSE(incoming.isEmpty()) << "the upload has begun";

        EXPECT_TRUE(server.stop()) << "ends by itself, with status 0, soon after SIGTERM";
        // The partial upload file is removed on shutdown.
        EXPECT_TRUE(incoming.isEmpty()) << incoming.entryList().join(QLatin1Char(' ')).toStdString();
        QDeadlineTimer closed(10000);
        while (!closed.hasExpired() && !(upload.serverClosed() && slowHead.serverClosed()))
            QThread::msleep(50);
        EXPECT_TRUE(upload.serverClosed());
        EXPECT_TRUE(slowHead.serverClosed());
    }

    // Same arguments and data folder, so the restarted server reads what the first one left.
    TestServer restarted(arguments, data);
    for (const QJsonValue &blob : restarted.state().value(QStringLiteral("blobs")).toArray()) {
        if (blob[QStringLiteral("name")].toString() == blobName) {
            EXPECT_TRUE(blob[QStringLiteral("sizeBytes")].isNull()) << "the cut upload did not count";
        }
    }
    // No finished blob file exists under the blob's name.
    EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/blobs/") + blobName));
    // The upload path from before the restart still accepts a complete upload.
    EXPECT_EQ(restarted.send("PUT", uploadPath, "whole", {{"x-ms-blob-type", "BlockBlob"}}, "video/mp4").status, 201);
}
