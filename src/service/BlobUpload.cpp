/*
 * Runs a blob-store PUT with libcurl on a thread pool of its own, streaming the file's bytes from
 * disk by offset. start initialises libcurl once per process and hands send to that pool. send
 * opens and sizes the file and sets up one easy handle whose read and progress callbacks share a
 * Transfer record. It then performs the request and maps the result to an Outcome: an unreadable
 * file, an HTTP status, or a Qt network error with its text.
 */
#include "service/BlobUpload.h"

#include "support/L10n.h"

#include <QFile>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrent>
#include <cerrno>
#include <curl/curl.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Blocks handed to libcurl; larger ones measured no faster on loopback.
constexpr long kUploadBufferBytes = 512 * 1024;

// Per-upload state shared by the libcurl callbacks; it lives on send's stack for the whole
// curl_easy_perform call.
struct Transfer {
    int fd = -1;
    // Bytes handed to libcurl so far, which is also the file offset of the next read.
    qint64 sent = 0;
    bool readFailed = false;
    const BlobUpload::Request *request = nullptr;
    // Starts at -1 so the first progress report always goes out.
    double lastReported = -1;
};

// pread at the running offset leaves the descriptor's file position unused, and a return of 0 at
// end of file ends the body. Interrupted reads are retried; any other read error aborts the
// transfer and is flagged, so send reports an unreadable file rather than a network failure.
size_t readBody(char *buffer, size_t size, size_t count, void *user)
{
    auto *transfer = static_cast<Transfer *>(user);
    for (;;) {
        const ssize_t n = ::pread(transfer->fd, buffer, size * count, off_t(transfer->sent));
        if (n >= 0) {
            transfer->sent += n;
            return size_t(n);
        }
        if (errno != EINTR) {
            transfer->readFailed = true;
            return CURL_READFUNC_ABORT;
        }
    }
}

// The blob store's reply body is discarded; answering the full size tells libcurl it was consumed.
size_t ignoreReply(char *, size_t size, size_t count, void *)
{
    return size * count;
}

int reportProgress(void *user, curl_off_t, curl_off_t, curl_off_t total, curl_off_t now)
{
    auto *transfer = static_cast<Transfer *>(user);
    const BlobUpload::Request &request = *transfer->request;
    // A non-zero return aborts the transfer, which curl reports as CURLE_ABORTED_BY_CALLBACK and
    // networkError maps to OperationCanceledError.
    if (request.cancelled && request.cancelled->load())
        return 1;
    if (total <= 0 || !request.progress)
        return 0;
    // A thousand steps are plenty for a percentage; each call may wake the main thread.
    const double fraction = double(now) / double(total);
    // Example: with total 1,000,000 bytes and a report at 500,000, the next one waits until about
    // 501,000. The call at now == total is sent whenever the last report was below 1, so progress
    // ends at 1.
    if (fraction - transfer->lastReported >= 0.001 || (now == total && transfer->lastReported < 1)) {
        transfer->lastReported = fraction;
        request.progress(fraction);
    }
    return 0;
}

// A failure without an HTTP answer, in the terms Qt's network errors use.
QNetworkReply::NetworkError networkError(CURLcode code)
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return QNetworkReply::TimeoutError;
    case CURLE_COULDNT_CONNECT: return QNetworkReply::ConnectionRefusedError;
    case CURLE_COULDNT_RESOLVE_HOST: return QNetworkReply::HostNotFoundError;
    case CURLE_COULDNT_RESOLVE_PROXY: return QNetworkReply::ProxyNotFoundError;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return QNetworkReply::RemoteHostClosedError;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return QNetworkReply::SslHandshakeFailedError;
    case CURLE_ABORTED_BY_CALLBACK: return QNetworkReply::OperationCanceledError;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return QNetworkReply::ProtocolUnknownError;
    default: return QNetworkReply::ProtocolFailure;
    }
}

BlobUpload::Outcome send(const BlobUpload::Request &request)
{
    BlobUpload::Outcome outcome;
    const int fd = ::open(QFile::encodeName(request.filePath).constData(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    // A file that cannot be opened or stat'ed, or that is empty, is refused before libcurl starts.
    if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size <= 0) {
        if (fd >= 0)
            ::close(fd);
        outcome.fileUnreadable = true;
        return outcome;
    }
    // The kernel may read ahead far: the file is read once, from start to end.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Transfer transfer;
    transfer.fd = fd;
    transfer.request = &request;

    CURL *curl = curl_easy_init();
    char errorText[CURL_ERROR_SIZE] = {};
    struct curl_slist *headers = nullptr;
    headers = curl_slist_append(headers, "x-ms-blob-type: BlockBlob");
    headers = curl_slist_append(headers, ("Content-Type: " + request.contentType.toUtf8()).constData());
    headers = curl_slist_append(headers, "Expect:"); // no waiting for a 100 Continue
    curl_easy_setopt(curl, CURLOPT_URL, request.url.constData());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    // Declaring the size up front lets libcurl send a Content-Length instead of chunked encoding.
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(info.st_size));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ignoreReply);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, request.userAgent.toUtf8().constData());
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, reportProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    // Keeps libcurl from using signals for its time-outs, as needed when it runs off the main
    // thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The time-out is for a transfer that stands still, not for a long one.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(request.idleTimeoutSeconds));
    // With a limit of 1 byte per second over idleTimeoutSeconds, curl aborts only when the average
    // stays below that for the whole window, e.g. 600 seconds in which nothing moved.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(request.idleTimeoutSeconds));

    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    // Read even after a failed perform; it stays 0 when no HTTP answer arrived, which the status >
    // 0 check relies on.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    ::close(fd);

    // A read failure takes precedence over the curl result, because curl then reports an abort
    // that was not caused by the network.
    if (transfer.readFailed) {
        outcome.fileUnreadable = true;
    } else if (result == CURLE_OK && status > 0) {
        outcome.httpStatus = int(status);
    } else {
        outcome.error = networkError(result);
        // Time-outs get a translated text. Other failures use libcurl's detailed error buffer when
        // it was filled, and otherwise the generic text for the code.
        outcome.errorText = outcome.error == QNetworkReply::TimeoutError
            ? L10n::tr(QStringLiteral("The request timed out."))
            : QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(result));
    }
    return outcome;
}

// Uploads last minutes: they get threads of their own rather than the shared pool's few.
QThreadPool &uploadThreads()
{
    // A function-local static built on first use, so every upload runs in this one pool, separate
    // from QThreadPool's global instance.
    static QThreadPool pool;
    return pool;
}

} // namespace

namespace BlobUpload {

QFuture<Outcome> start(Request request)
{
    static std::once_flag initialised;
    // call_once runs curl_global_init exactly once, before the first easy handle, whichever thread
    // starts the first upload.
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // The request is moved into the task, so it, its progress callback and its cancel flag outlive
    // this call; send reads it by reference for the whole transfer.
    return QtConcurrent::run(&uploadThreads(), [request = std::move(request)] { return send(request); });
}

} // namespace BlobUpload
