#include "server/http/RequestLimits.h"

namespace RequestLimits {

namespace {
// A diagnostics log may hold 1 MB, which JSON escaping can grow.
constexpr std::uint64_t kMaxLogBodyBytes = 4 * 1024 * 1024;
// Everything else the service is sent is a small JSON object or form.
constexpr std::uint64_t kMaxBodyBytes = 256 * 1024;

bool startsWith(const std::string &text, const char *prefix)
{
    return text.rfind(prefix, 0) == 0;
}
} // namespace

bool isUpload(const std::string &method, const std::string &path)
{
    return method == "PUT" && startsWith(path, "/blobs/");
}

std::optional<std::uint64_t> maxBodyBytes(const std::string &method, const std::string &path)
{
    if (isUpload(method, path))
        return std::nullopt;
    if (path == "/api/support/desktop-logs")
        return kMaxLogBodyBytes;
    return kMaxBodyBytes;
}

} // namespace RequestLimits
