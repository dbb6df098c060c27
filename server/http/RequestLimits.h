#pragma once
// How much of a client the service puts up with before it answers "no": how long a request
// head and body may take to arrive, how large they may be, and how many connections and
// uploads it serves at once. One table, so the limits are read and changed in one place.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace RequestLimits {

// A request head, from its first byte to its blank line. Trickling it longer ends the
// connection with a 408.
inline constexpr std::chrono::seconds kHeadDeadline{10};
// The body of a request other than an upload, from the end of its head.
inline constexpr std::chrono::seconds kBodyDeadline{30};
inline constexpr int kMaxHeaderFields = 100;
inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;

// Every connection has a thread while it lasts; uploads may hold only some of them, so the
// rest always serve the API, the sign-in and /healthz however slowly uploads trickle in.
inline constexpr int kMaxConnections = 256;
inline constexpr int kMaxConcurrentUploads = 64;

// A PUT of a blob's bytes, which streams to disk and has the blob store's own limit.
bool isUpload(const std::string &method, const std::string &path);
// The most payload bytes a request body may carry; nothing for uploads.
std::optional<std::uint64_t> maxBodyBytes(const std::string &method, const std::string &path);

} // namespace RequestLimits
