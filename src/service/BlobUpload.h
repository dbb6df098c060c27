#pragma once
// The PUT of a file's bytes to a blob store, sent by libcurl on a thread of its own: the body
// is read from the file in large blocks and goes to the socket without passing through Qt's
// event loops, so a local service takes it as fast as the wire allows, with memory that does
// not grow with the file.

#include <QByteArray>
#include <QFuture>
#include <QNetworkReply>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace BlobUpload {

struct Request {
    QString filePath;
    QByteArray url; // encoded
    QString contentType;
    QString userAgent;
    int idleTimeoutSeconds = 600; // fails when no data moved for this long
    std::function<void(double fraction)> progress; // called on the upload's thread
    std::shared_ptr<std::atomic<bool>> cancelled;  // set: the upload stops as soon as it can
};

struct Outcome {
    std::optional<int> httpStatus; // the blob store's answer
    bool fileUnreadable = false;   // the file could not be opened or read; nothing useful was sent
    // Without an answer: what went wrong, in Qt's terms so transient failures are told apart.
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;
};

// Starts the PUT on the uploads' own thread pool.
QFuture<Outcome> start(Request request);

} // namespace BlobUpload
