/*
 * Serves the blob upload endpoint. A PUT to /blobs/{name} is admitted against a cap on concurrent
 * uploads, then authorised by its signed address and the blob's record. Its body is streamed into
 * a temporary file in the incoming folder, which BlobStore::commitUpload then makes the blob's
 * bytes. Every other method on that path is refused with 405. expectContinue runs the same cap and
 * authorise checks before the body is sent. m_uploads is shared by expectContinue and put, and put
 * takes a slot before any other work. An optional FaultInjector can answer instead, or drop the
 * connection part way through the body.
 */
#include "server/blobs/BlobRoutes.h"

#include "server/Crypto.h"
#include "server/blobs/BlobStore.h"
#include "server/http/HttpReply.h"
#include "server/http/RequestLimits.h"
#include "server/testhooks/FaultInjector.h"

#include <QFile>

namespace {

// The capture group holds the blob's name and excludes '/', so a path such as /blobs/a/b does not
// reach these handlers.
const char *kBlobPattern = R"(/blobs/([^/]+))";

QString param(const httplib::Request &req, const char *name)
{
    // A missing parameter comes back empty; for expires that fails toLongLong in checkSignature,
    // so the address is Invalid.
    return QString::fromStdString(req.get_param_value(name));
}

// Reads and discards the rest of a refused body, so the client receives the refusal
// instead of a connection reset.
void drain(const httplib::ContentReader *reader)
{
    // A null reader means there is no body to read. The callback accepts every chunk and keeps
    // nothing.
    if (reader)
        (*reader)([](const char *, size_t) { return true; });
}

} // namespace

BlobRoutes::BlobRoutes(BlobStore &blobs, FaultInjector *faults)
    : m_blobs(blobs)
    , m_faults(faults)
{
}

void BlobRoutes::registerRoutes(httplib::Server &server)
{
    // The overload taking a ContentReader lets put stream the body itself instead of having the
    // library buffer it whole.
    server.Put(kBlobPattern, [this](const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader) { put(req, res, &reader); });
    // A body-less PUT (an empty blob) arrives without a reader.
    server.Put(kBlobPattern, [this](const httplib::Request &req, httplib::Response &res) { put(req, res, nullptr); });
    // One handler is shared by the four other methods; it only throws HttpError 405 with the code
    // method_not_allowed.
    const auto refuse = HttpReply::guarded([](const httplib::Request &, httplib::Response &) {
        throw HttpError(405, QStringLiteral("Blobs are written here with PUT only."), QStringLiteral("method_not_allowed"));
    });
    server.Get(kBlobPattern, refuse);
    server.Post(kBlobPattern, refuse);
    server.Patch(kBlobPattern, refuse);
    server.Delete(kBlobPattern, refuse);
}

int BlobRoutes::expectContinue(const httplib::Request &req, httplib::Response &res)
{
    // Anything that is not a PUT under /blobs/ is let through with 100; only uploads are checked
    // early.
    if (req.method != "PUT" || req.path.rfind("/blobs/", 0) != 0)
        return 100;
    // Asked before routing, so the blob's name is taken from the path here.
    const QString name = QString::fromStdString(req.path.substr(std::string("/blobs/").size()));
    try {
        // This only reads the counter and takes no slot. put takes the slot later, so an upload
        // that passes here can still get 503 if others start in between.
        if (m_uploads.load() >= RequestLimits::kMaxConcurrentUploads)
            throw busy();
        authorise(name, req);
        return 100;
    } catch (const HttpError &error) {
        // Answering with the error's status instead of 100 makes this response the final answer,
        // sent before any body.
        HttpReply::error(res, error);
        // This early reply is written without the usual framing; the body that was held back
        // never comes, so the connection ends with it.
        res.set_header("Content-Length", std::to_string(res.body.size()));
        res.set_header("Connection", "close");
        return error.status();
    }
}

// The checks run in this order: name syntax, signature and expiry, existence, the blob-type
// header, declared size, and publication. Because of this order, a request without a valid
// signature learns nothing about whether the named blob exists.
void BlobRoutes::authorise(const QString &name, const httplib::Request &req) const
{
    if (!BlobStore::isValidName(name))
        throw HttpError::notFound(QStringLiteral("This is not the address of a blob."));
    // checkSignature recomputes the HMAC over the name and expires. A signature made for one blob
    // or one expiry time therefore fails for any other.
    switch (m_blobs.checkSignature(name, param(req, "expires"), param(req, "signature"))) {
    case BlobStore::Signature::Invalid:
        throw HttpError(403, QStringLiteral("The upload address is not valid: its signature does not match."), QStringLiteral("bad_signature"));
    case BlobStore::Signature::Expired:
        throw HttpError(403, QStringLiteral("The upload address has expired. Ask for a new one."), QStringLiteral("expired_address"));
    case BlobStore::Signature::Valid:
        break;
    }
    if (!m_blobs.find(name))
        throw HttpError::notFound(QStringLiteral("The blob \u201C%1\u201D does not exist.").arg(name));
    // This is an exact, case-sensitive comparison, and a missing header compares as empty.
    if (req.get_header_value("x-ms-blob-type") != "BlockBlob")
        throw HttpError(400, QStringLiteral("The header \"x-ms-blob-type: BlockBlob\" is required."), QStringLiteral("missing_header"));
    // Only a declared length is checked here. A chunked body is counted against kMaxBlobBytes as
    // it streams in receive. Example: Content-Length 4294967297, one byte over 4 GiB, is refused
    // with 413.
    if (req.has_header("Content-Length") && req.get_header_value<uint64_t>("Content-Length") > static_cast<uint64_t>(kMaxBlobBytes))
        throw HttpError(413, QStringLiteral("A blob can hold at most 4 GB."), QStringLiteral("request_body_too_large"));
    // commitUpload checks this again inside its transaction. This early check spares the client an
    // upload that would be refused at the end.
    if (m_blobs.isPublished(name))
        throw HttpError::conflict(QStringLiteral("This file has been published and can no longer be replaced."));
}

void BlobRoutes::put(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader *reader)
{
    // Counted from the start, refused uploads too: draining a refused body takes as long as
    // receiving it.
    if (++m_uploads > RequestLimits::kMaxConcurrentUploads) {
        --m_uploads;
        HttpReply::error(res, busy());
        res.set_header("Retry-After", "5");
        // The body is not read here, so the connection cannot be reused after this answer.
        res.set_header("Connection", "close");
        return;
    }
    std::optional<qint64> dropAfterBytes;
    bool answered = false;
    if (m_faults) {
        if (const auto fault = m_faults->take(req)) {
            // A drop-after-bytes fault needs body bytes to count, so it is passed to receive only
            // when there is a reader and a positive count. Any other fault is applied here.
            if (fault->dropAfterBytes && *fault->dropAfterBytes > 0 && reader) {
                dropAfterBytes = fault->dropAfterBytes;
            } else if (FaultInjector::apply(*fault, req, res) != FaultInjector::Outcome::Continue) {
                // A status above 0 means apply set an answer. The body is then read and discarded
                // so the client receives that answer.
                if (res.status > 0)
                    drain(reader);
                answered = true;
            }
        }
    }
    if (!answered)
        receive(HttpReply::capture(req, 1), req, res, reader, dropAfterBytes);
    // This gives back the slot taken above, on the fault path as well as after receive.
    --m_uploads;
}

HttpError BlobRoutes::busy()
{
    // Shared by expectContinue and put, so both refusals carry the same status and code.
    return HttpError(503, QStringLiteral("The service is receiving too many uploads at once. Try again in a moment."), QStringLiteral("too_many_uploads"));
}

void BlobRoutes::receive(const QString &name, const httplib::Request &req, httplib::Response &res, const httplib::ContentReader *reader, std::optional<qint64> dropAfterBytes)
{
    try {
        authorise(name, req);
    } catch (const HttpError &error) {
        // A 413 means the body is over 4 GiB. Reading it would take as long as the upload, so the
        // connection is closed instead of drained.
        if (error.status() != 413)
            drain(reader);
        else
            res.set_header("Connection", "close");
        HttpReply::error(res, error);
        return;
    }

    // Written beside the blob and renamed when complete, so a broken upload never leaves a
    // half file under the blob's name.
    QFile incoming(m_blobs.incomingFolder() + QLatin1Char('/') + name + QLatin1Char('.') + Crypto::randomToken(6));
    if (!incoming.open(QIODevice::WriteOnly)) {
        drain(reader);
        HttpReply::error(res, HttpError(500, QStringLiteral("The blob store cannot write: %1").arg(incoming.errorString()), QStringLiteral("internal_error")));
        return;
    }
    qint64 received = 0;
    bool writeFailed = false;
    bool tooLarge = false;
    bool dropped = false;
    // With no reader the body is empty: complete is true and a zero-byte file is committed. When
    // the callback returns false, reading stops and the reader answers false.
    const bool complete = !reader || (*reader)([&](const char *data, size_t length) {
        if (incoming.write(data, static_cast<qint64>(length)) != static_cast<qint64>(length)) {
            writeFailed = true;
            return false;
        }
        // The size is counted after the write, so the chunk that crosses the limit is written and
        // the file is then removed. Example: chunks totalling 4294967296 bytes pass, and one more
        // byte sets tooLarge.
        received += static_cast<qint64>(length);
        if (received > kMaxBlobBytes) {
            tooLarge = true;
            return false;
        }
        // The check uses >=, so with a fault of 1000 bytes the upload stops at the first chunk
        // that brings the total to 1000 or more.
        if (dropAfterBytes && received >= *dropAfterBytes) {
            dropped = true;
            return false;
        }
        return true;
    });
    // Closed before either remove or rename, so every written byte is in the file that gets
    // renamed.
    incoming.close();
    if (!complete || dropped) {
        incoming.remove();
        // Dropped only once nothing is left behind, so the client never sees the drop before that.
        if (dropped)
            FaultInjector::dropConnection(req);
        if (writeFailed)
            HttpReply::error(res, HttpError(500, QStringLiteral("The blob store could not write the body: %1").arg(incoming.errorString()), QStringLiteral("internal_error")));
        else if (tooLarge)
            HttpReply::error(res, HttpError(413, QStringLiteral("A blob can hold at most 4 GB."), QStringLiteral("request_body_too_large")));
        else
            HttpReply::error(res, HttpError(400, QStringLiteral("The upload ended before its body was complete."), QStringLiteral("incomplete_body")));
        // The rest of the body was not read, so the connection cannot carry another request.
        res.set_header("Connection", "close");
        return;
    }
    try {
        // received becomes the recorded size. An empty body records 0, which requireUploaded later
        // refuses to share.
        m_blobs.commitUpload(name, incoming.fileName(), received);
    } catch (const HttpError &error) {
        // On a 409 the temporary file is removed and the published blob's bytes stay as they were.
        incoming.remove();
        HttpReply::error(res, error);
        return;
    }
    res.status = 201;
    // The ETag is a fresh random token, not derived from the content, so it differs on every
    // upload, even of identical bytes.
    res.set_header("ETag", ("\"" + Crypto::randomToken(12) + "\"").toStdString());
}
