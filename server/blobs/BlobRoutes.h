#pragma once
// PUT /blobs/{name}?expires=...&signature=...: the blob store's one way in. A signed, unexpired
// address and "x-ms-blob-type: BlockBlob" are required; the body is streamed to disk. Only so
// many uploads run at once (RequestLimits), and a published blob is never written again.

#include <QString>
#include <atomic>
#include <httplib.h>
#include <optional>

class BlobStore;
class HttpError;
class FaultInjector;

class BlobRoutes {
public:
    static constexpr qint64 kMaxBlobBytes = 4LL * 1024 * 1024 * 1024;

    // `faults` is null unless test hooks are enabled.
    BlobRoutes(BlobStore &blobs, FaultInjector *faults);
    void registerRoutes(httplib::Server &server);
    // Answers a client that asked "Expect: 100-continue" before sending a body it would lose.
    int expectContinue(const httplib::Request &req, httplib::Response &res);

private:
    void put(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader *reader);
    // Throws HttpError unless the request may write the blob `name`.
    void authorise(const QString &name, const httplib::Request &req) const;
    static HttpError busy();
    void receive(const QString &name, const httplib::Request &req, httplib::Response &res, const httplib::ContentReader *reader, std::optional<qint64> dropAfterBytes);

    BlobStore &m_blobs;
    FaultInjector *m_faults;
    std::atomic<int> m_uploads{0};
};
