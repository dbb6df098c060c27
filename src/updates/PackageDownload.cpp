/*
 * Downloads a release's package into a partial file and resumes after cuts with HTTP range
 * requests. run opens the file, empties it when it is longer than announced, and loops over
 * transferOnce. Each pass sends one GET starting at the file's current size, appends data as
 * readyRead fires and emits progressed. A pass returns complete, cut or restart, or throws. run
 * retries passes that did not complete, pausing in between, up to attempts times, and passes that
 * grew the file do not count. cancel sets m_cancelled and aborts the reply held in m_reply, and
 * both coroutines check a QPointer to this after every await before touching members.
 */
#include "updates/PackageDownload.h"

#include "support/AppVersion.h"
#include "support/FileLog.h"
#include "support/L10n.h"
#include "updates/UpdateError.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>
#include <qcoronetworkreply.h>
#include <qcorotimer.h>

namespace {

UpdateError downloadFailed(const QString &reason)
{
    return UpdateError(UpdateError::Kind::downloadFailed,
                       L10n::text(QStringLiteral("The update could not be downloaded: {reason}"), {{QStringLiteral("reason"), reason}}));
}

UpdateError cancelled()
{
    return UpdateError(UpdateError::Kind::cancelled, L10n::tr(QStringLiteral("The download was cancelled.")));
}

// The first byte of a "bytes first-last/total" range.
std::optional<qint64> rangeStart(const QByteArray &contentRange)
{
    // Example: "bytes 500-999/1000" gives 500. A header without a leading "bytes N-" gives
    // nullopt, which never equals an offset in the comparison inside transferOnce.
    static const QRegularExpression pattern(QStringLiteral("^bytes\\s+(\\d+)-"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(contentRange));
    return match.hasMatch() ? std::optional(match.captured(1).toLongLong()) : std::nullopt;
}

} // namespace

PackageDownload::PackageDownload(QNetworkAccessManager &network, QObject *parent)
    : QObject(parent)
    , m_network(network)
{
}

void PackageDownload::cancel()
{
    // The flag is set before the abort so that, when the aborted reply wakes transferOnce, the
    // pass returns cut and run throws cancelled instead of treating the abort as a transient error
    // to retry.
    m_cancelled = true;
    if (m_reply)
        m_reply->abort();
}

QCoro::Task<> PackageDownload::pause(int ms)
{
    // The timer lives in the coroutine frame, so it stays alive while the coroutine is suspended
    // at co_await.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

QCoro::Task<> PackageDownload::run(UpdateRelease release, QString partPath)
{
    // Reset so that a cancel from an earlier run does not end this one.
    m_cancelled = false;
    QFile part(partPath);
    // ReadWrite keeps the existing contents, which is what lets a later run resume from the part
    // file's size.
    if (!part.open(QIODevice::ReadWrite))
        throw downloadFailed(part.errorString());
    // A part longer than the announced size cannot be a prefix of this package, so it is emptied
    // and the download starts over.
    if (part.size() > release.sizeBytes)
        part.resize(0);

    // After any await this guard is empty if the object was destroyed meanwhile. Members must not
    // be used then.
    QPointer<PackageDownload> self(this);
    for (int attempt = 1;; ++attempt) {
        const qint64 before = part.size();
        Result result = Result::cut;
        std::optional<UpdateError> failure;
        try {
            result = co_await transferOnce(release, part);
        } catch (const UpdateError &error) {
            failure = error;
        }
        if (!self)
            throw cancelled();
        if (failure) {
            // Only sizeMismatch deletes the part, because bytes beyond the announced size cannot
            // be resumed. Every other failure keeps what arrived for the next run.
            if (failure->kind() == UpdateError::Kind::sizeMismatch) {
                part.close();
                part.remove();
            }
            throw *failure;
        }
        // restart, after transferOnce has already emptied the file, follows the same retry path as
        // cut below.
        if (result == Result::complete)
            co_return;
        if (m_cancelled)
            throw cancelled();
        // A transfer that brought something new does not use up an attempt.
        if (part.size() > before)
            --attempt;
        // Example with attempts = 4: four passes in a row that add nothing reach attempt 4 and
        // throw, after three pauses. A pass that grows the file is decremented back, so steady
        // progress never runs out of tries.
        if (attempt >= attempts)
            throw downloadFailed(L10n::tr(QStringLiteral("the connection was lost. The download goes on from where it stopped next time.")));
        FileLog::write(QStringLiteral("updater: download of %1 interrupted at %2 of %3 bytes, resuming")
                           .arg(release.displayVersion())
                           .arg(part.size())
                           .arg(release.sizeBytes));
        // The object may be destroyed or cancelled during the pause, so both are checked again
        // before the next pass.
        co_await pause(retryDelayMs);
        if (!self || m_cancelled)
            throw cancelled();
    }
}

QCoro::Task<PackageDownload::Result> PackageDownload::transferOnce(const UpdateRelease &release, QFile &part)
{
    // The resume point is the file size. Example: 300 bytes on disk sends "Range: bytes=300-".
    qint64 offset = part.size();
    if (offset == release.sizeBytes)
        co_return Result::complete;
    part.seek(offset);

    QNetworkRequest request(release.packageUrl);
    // Qt aborts the reply when no data moves for this many milliseconds. The abort arrives as
    // OperationCanceledError, which the check at the end treats as transient.
    request.setTransferTimeout(stallTimeoutMs);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("Tovrika/%1 (%2)").arg(AppVersion::shortVersion(), AppVersion::buildNumber()));
    if (offset > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + '-');
    QNetworkReply *reply = m_network.get(request);
    // Kept so cancel can abort the request. The QPointer clears itself once the reply is deleted.
    m_reply = reply;

    bool started = false;
    int status = 0;
    std::optional<QString> problem;
    bool tooLarge = false;
    // Runs on each readyRead and once more after the reply finishes. The first call that sees an
    // accepted status decides where the body is written.
    const auto take = [&] {
        if (!started) {
            status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // Example: a request for bytes=300- answered with 200 carries the whole file, so the
            // part is emptied and the body is written from byte 0.
            if (status == 200 && offset > 0) {
                // The server sends everything again: start over.
                part.resize(0);
                part.seek(0);
                offset = 0;
            } else if (status == 206 && rangeStart(reply->rawHeader("Content-Range")) != offset) {
                problem = QStringLiteral("the server sent another part of the file");
                reply->abort();
                return;
            } else if (status != 200 && status != 206) {
                // started stays false, so a later call checks the status again, and an error
                // page's body is never written.
                return; // the error is read when the reply ends
            }
            started = true;
        }
        const QByteArray data = reply->readAll();
        // Example: sizeBytes 1000, position 900 and 150 new bytes gives 1050, which is too large.
        // The chunk is not written, and the pass throws sizeMismatch.
        if (part.pos() + data.size() > release.sizeBytes) {
            tooLarge = true;
            reply->abort();
            return;
        }
        // A short write, such as on a full disk, becomes downloadFailed with the file's error
        // text.
        if (part.write(data) != data.size()) {
            problem = part.errorString();
            reply->abort();
            return;
        }
        emit progressed(part.pos(), release.sizeBytes);
    };
    connect(reply, &QNetworkReply::readyRead, this, take);

    QPointer<PackageDownload> self(this);
    // Resumes when the reply finishes, including after an abort by take or cancel.
    [[maybe_unused]] QNetworkReply *finished = co_await reply;
    // The object was destroyed while waiting. run then finds its own guard empty and throws
    // cancelled.
    if (!self)
        co_return Result::cut;
    // Stops readyRead from calling take, so the final drain below is the only remaining call.
    disconnect(reply, nullptr, this, nullptr);
    // The final drain picks up data still buffered when the reply finished. It is skipped after an
    // error or after take itself aborted the reply.
    if (reply->error() == QNetworkReply::NoError && !tooLarge && !problem)
        take();
    // Covers replies that never had an accepted status, such as an error answer or no answer at
    // all.
    if (!started)
        status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    // Pushes buffered writes out before the pass ends, so everything that arrived is kept for
    // resuming.
    part.flush();

    if (tooLarge)
        throw UpdateError(UpdateError::Kind::sizeMismatch,
                          L10n::tr(QStringLiteral("The update package is larger than announced, so it was deleted.")));
    if (problem)
        throw downloadFailed(*problem);
    if (m_cancelled)
        co_return Result::cut;
    // 416 means the server could not serve the requested range. The part is emptied so the next
    // pass asks from byte 0.
    if (status == 416) {
        part.resize(0);
        co_return Result::restart;
    }
    // Status 0 means no HTTP answer arrived. That case falls through to the network-error check
    // below.
    if (status != 0 && status != 200 && status != 206)
        throw downloadFailed(L10n::text(QStringLiteral("the server answered HTTP {status}."), {{QStringLiteral("status"), QString::number(status)}}));
    // A file that reached the announced size counts as complete even if the connection reported an
    // error.
    if (part.size() == release.sizeBytes)
        co_return Result::complete;
    // Without any answer at all, another try only helps when the network may come back.
    if (!started && reply->error() != QNetworkReply::NoError) {
        const auto error = reply->error();
        // Only these errors are worth another try. Any other error, for example HostNotFoundError,
        // fails at once.
        const bool transient = error == QNetworkReply::RemoteHostClosedError || error == QNetworkReply::TimeoutError
            || error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TemporaryNetworkFailureError
            || error == QNetworkReply::UnknownNetworkError;
        if (!transient)
            throw downloadFailed(reply->errorString());
    }
    co_return Result::cut;
}
