#include "server/updates/UpdateRoutes.h"

#include "server/ServiceContext.h"
#include "server/http/HttpReply.h"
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
    if (!m_publication)
        throw HttpError::notFound(QStringLiteral("No update has been published."));
    HttpReply::json(res, 200, m_publication->feed(m_context.origin));
}

void UpdateRoutes::package(const httplib::Request &req, httplib::Response &res)
{
    std::optional<qint64> dropAfter;
    if (m_faults) {
        if (const auto fault = m_faults->take(req)) {
            if (fault->dropAfterBytes) {
                dropAfter = fault->dropAfterBytes;
            } else if (FaultInjector::apply(*fault, req, res) != FaultInjector::Outcome::Continue) {
                return;
            }
        }
    }
    if (!m_publication || HttpReply::capture(req, 1) != m_publication->fileName)
        throw HttpError::notFound(QStringLiteral("There is no such update package."));

    auto file = std::make_shared<QFile>(m_publication->packagePath);
    if (!file->open(QIODevice::ReadOnly))
        throw HttpError(500, QStringLiteral("The update package cannot be read."), QStringLiteral("internal_error"));
    // The status is left to the library, which answers 206 with the range asked for.
    res.set_header("Accept-Ranges", "bytes");
    auto firstOffset = std::make_shared<std::optional<size_t>>();
    res.set_content_provider(
        size_t(file->size()), "application/vnd.debian.binary-package",
        [file, firstOffset, dropAfter](size_t offset, size_t length, httplib::DataSink &sink) {
            if (!*firstOffset)
                *firstOffset = offset;
            size_t chunk = std::min(length, kChunkBytes);
            if (dropAfter) {
                const size_t limit = **firstOffset + size_t(*dropAfter);
                if (offset >= limit)
                    return false; // the library closes the connection mid-body
                chunk = std::min(chunk, limit - offset);
            }
            if (!file->seek(qint64(offset)))
                return false;
            const QByteArray data = file->read(qint64(chunk));
            if (data.isEmpty())
                return false;
            return sink.write(data.constData(), size_t(data.size()));
        });
}
