#pragma once
// Items put into a user's library on the reference service the way the program shares them:
// an upload address, the bytes, then the share link.

#include "server/TestServer.h"

#include <QJsonDocument>
#include <QUrl>
#include <gtest/gtest.h>

namespace SharedItems {

// Answers the new item's slug; videos are said to last 61 seconds.
inline QString share(const ServerTest::TestServer &server, const QString &accessToken, const QString &title,
                     const char *contentType = "video/mp4", const QByteArray &bytes = "bytes")
{
    const QJsonObject ticket =
        server.api("POST", "recordings/upload-url", accessToken, QJsonObject{{QStringLiteral("contentType"), QLatin1String(contentType)}}).object();
    const QUrl upload(ticket.value(QStringLiteral("uploadUrl")).toString());
    std::string path = upload.path(QUrl::FullyEncoded).toStdString();
    if (upload.hasQuery())
        path += "?" + upload.query(QUrl::FullyEncoded).toStdString();
    const auto put = server.send("PUT", path, bytes.toStdString(), {{"x-ms-blob-type", "BlockBlob"}}, contentType);
    EXPECT_EQ(put.status, 201) << put.body;
    QJsonObject body{{QStringLiteral("blobName"), ticket.value(QStringLiteral("blobName"))},
                     {QStringLiteral("title"), title},
                     {QStringLiteral("titleIsDefault"), false}};
    if (QByteArray(contentType).startsWith("video/"))
        body.insert(QStringLiteral("durationSeconds"), 61);
    const auto link = server.api("POST", "recordings/share-link", accessToken, body);
    EXPECT_EQ(link.status, 200) << link.body;
    return link.object().value(QStringLiteral("slug")).toString();
}

inline void addFault(const ServerTest::TestServer &server, const QJsonObject &fault)
{
    ASSERT_EQ(server.send("POST", "/_test/faults", QJsonDocument(fault).toJson().toStdString()).status, 201);
}

} // namespace SharedItems
