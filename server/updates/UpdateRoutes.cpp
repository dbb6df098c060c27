/*
 * Serves the published update: the JSON feed, and the package file it names with byte-range
 * support, so an interrupted download can resume. When a FaultInjector is present, each request
 * first claims a matching fault. The feed route passes the fault to apply(). The package route
 * keeps a dropAfterBytes fault for itself and cuts the body at that byte count inside its content
 * provider.
 */
#include "server/updates/UpdateRoutes.h"

#include "server/ServiceContext.h"
#include "server/http/HttpReply.h"
#include "server/http/RequestHead.h"
#include "server/share/ByteRange.h"
#include "server/testhooks/FaultInjector.h"

#include <QFile>
#include <algorithm>
#include <memory>

namespace {
constexpr size_t kChunkBytes = 64 * 1024;
} // namespace

UpdateRoutes::UpdateRoutes(ServiceContext &context, std::optional<UpdatePublication> publication, FaultInjector *faults)
    : m_context(context)
    , m_publication(std::move(publication))
    , m_faults(faults)
{
}

void UpdateRoutes::registerRoutes(httplib::Server &server)
{
    server.Get("/updates/feed.json", HttpReply::guarded([this](const auto &req, auto &res) { feed(req, res); }));
    // The pattern accepts any single path segment, and package() answers 404 for any name other
    // than the published file.
    server.Get(R"(/updates/([^/]+))", HttpReply::guarded([this](const auto &req, auto &res) { package(req, res); }));
}

void UpdateRoutes::feed(const httplib::Request &req, httplib::Response &res)
{
    if (m_faults) {
        if (const auto fault = m_faults->take(req)) {
            if (FaultInjector::apply(*fault, req, res) != FaultInjector::Outcome::Continue)
                return;
        }
    }
    // Faults are applied before this check, so tests can fake failures even when nothing is
    // published.
    if (!m_publication)
        throw HttpError::notFound(QStringLiteral("No update has been published."));
    HttpReply::json(res, 200, m_publication->feed(m_context.origin));
}

void UpdateRoutes::package(const httplib::Request &req, httplib::Response &res)
{
    std::optional<qint64> dropAfter;
    if (m_faults) {
        if (const auto fault = m_faults->take(req)) {
            // A drop count is kept rather than passed to apply(), which would drop before sending
            // any bytes. The fault's delay and status are not used on this path.
            if (fault->dropAfterBytes) {
                dropAfter = fault->dropAfterBytes;
            } else if (FaultInjector::apply(*fault, req, res) != FaultInjector::Outcome::Continue) {
                return;
            }
        }
    }
    if (!m_publication || HttpReply::capture(req, 1) != m_publication->fileName)
        throw HttpError::notFound(QStringLiteral("There is no such update package."));

    // The content provider runs after this handler returns, so the shared_ptr keeps the file open
    // for as long as the library still pulls bytes.
    auto file = std::make_shared<QFile>(m_publication->packagePath);
    if (!file->open(QIODevice::ReadOnly))
        throw HttpError(500, QStringLiteral("The update package cannot be read."), QStringLiteral("internal_error"));
    const qint64 size = file->size();
    res.set_header("Accept-Ranges", "bytes");
    // A cut download asks for the rest of the file.
    const ByteRange range = ByteRange::prepareReply(req.get_header_value(RequestHead::kRangeField), size, res, QStringLiteral("package"));
    if (range.kind == ByteRange::Kind::Unsatisfiable)
        return;
    const qint64 first = range.first;
    const qint64 length = range.length;
    res.set_content_provider(
        size_t(length), "application/vnd.debian.binary-package",
        [file, first, dropAfter](size_t offset, size_t wanted, httplib::DataSink &sink) {
            size_t chunk = std::min(wanted, kChunkBytes);
            if (dropAfter) {
                // dropAfter counts bytes of this reply from offset 0. For example, with 100000:
                // the first call sends 65536, the second is trimmed to 34464, and the third
                // returns false.
                if (offset >= size_t(*dropAfter))
                    return false; // the library closes the connection mid-body
                chunk = std::min(chunk, size_t(*dropAfter) - offset);
            }
            // offset is relative to the requested range, so a Range starting at byte 1000 reads
            // from file position 1000 + offset.
            if (!file->seek(first + qint64(offset)))
                return false;
            const QByteArray data = file->read(qint64(chunk));
            if (data.isEmpty())
                return false;
            return sink.write(data.constData(), size_t(data.size()));
        });
}
