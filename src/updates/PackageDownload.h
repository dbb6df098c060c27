#pragma once
// Streams an update package to a file in the cache folder, with progress. A transfer that is
// cut goes on from where it stopped (an HTTP range request), a few times in a row and again on
// a later attempt, since the partial file is kept. Main thread only.

#include "updates/UpdateRelease.h"

#include <QObject>
#include <QPointer>
#include <qcorotask.h>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;

class PackageDownload final : public QObject {
    Q_OBJECT
public:
    explicit PackageDownload(QNetworkAccessManager &network, QObject *parent = nullptr);

    // Fills `partPath` until it holds the announced number of bytes. Throws UpdateError:
    // downloadFailed (what arrived is kept for the next attempt), sizeMismatch (more than
    // announced arrived; the file is deleted) or cancelled.
    QCoro::Task<> run(UpdateRelease release, QString partPath);
    void cancel();

    // Transfers tried in a row before giving up, and the pause between them.
    int attempts = 4;
    int retryDelayMs = 2000;
    int stallTimeoutMs = 30000;

signals:
    void progressed(qint64 receivedBytes, qint64 totalBytes);

private:
    enum class Result { complete, cut, restart };
    QCoro::Task<Result> transferOnce(const UpdateRelease &release, QFile &part);
    QCoro::Task<> pause(int ms);

    QNetworkAccessManager &m_network;
    QPointer<QNetworkReply> m_reply;
    bool m_cancelled = false;
};
