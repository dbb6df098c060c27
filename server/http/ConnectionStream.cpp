/*
 * Implements the HTTP library's stream interface over one socket, with its own buffer, deadlines
 * and refusals. readHead reads until the head is complete and parses it with RequestHead. It then
 * rewrites m_input so the library rereads a normalised head followed by any body bytes already
 * received. read hands out the m_headLeft head bytes first, then only body bytes, counted by the
 * head's BodyFraming against a per-path limit. Every wait goes through waitFor, which also watches
 * the stop signal. refuse sends its own error response and sets m_refused; after that, reads fail
 * and the library's writes are swallowed.
 */
#include "server/http/ConnectionStream.h"

#include "server/StopSignal.h"
#include "server/http/HttpReply.h"
#include "server/http/RequestLimits.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Each recv reads at most this many bytes; it is also the size of the stack buffers in
// finishRequest and close.
constexpr std::size_t kReceiveBytes = 16 * 1024;
// How long a closing connection waits for a client that is still sending to stop, so that
// it reads the answer instead of a connection reset.
constexpr auto kLingerTime = std::chrono::seconds(2);
// Bounds how much close discards, so a fast sender cannot keep the thread reading for the whole
// linger time.
constexpr std::size_t kMaxLingerBytes = 4 * 1024 * 1024;

int millisecondsUntil(ConnectionStream::Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ConnectionStream::Clock::now()).count();
    // A past deadline becomes 0, an immediate poll, and a distant one is capped to fit poll's int
    // timeout.
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

void describe(const sockaddr_storage &address, std::string &ip, int &port)
{
    // For other address families this stays empty, so ip becomes "" and port is left unchanged.
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof(text));
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof(text));
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

const char *reasonPhrase(int status)
{
    // Covers the statuses this file refuses with directly; any other status is sent with the
    // phrase "Error".
    switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    default: return "Error";
    }
}

} // namespace

ConnectionStream::ConnectionStream(int socket, const StopSignal &stop, Timeouts timeouts)
    : m_socket(socket)
    , m_stop(stop)
    , m_timeouts(timeouts)
{
}

ConnectionStream::Wait ConnectionStream::waitFor(short events, Clock::time_point deadline) const
{
    for (;;) {
        // This is checked on every pass, so a stop raised while polling is seen on the next loop.
        if (m_stop.isRaised()) {
            // Stopping: reads end now; what can be written at once still goes out.
            if (events != POLLOUT)
                return Wait::Stopped;
            pollfd socket{m_socket, POLLOUT, 0};
            // This zero-timeout poll lets a write that can go out immediately still do so, without
            // waiting.
            return ::poll(&socket, 1, 0) == 1 && (socket.revents & POLLOUT) ? Wait::Ready : Wait::Stopped;
        }
        // The stop signal's descriptor is polled alongside the socket. When it reports readable,
        // the loop goes round and the check at the top decides.
        pollfd fds[2] = {{m_socket, events, 0}, {m_stop.descriptor(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, millisecondsUntil(deadline));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Wait::Closed;
        }
        if (fds[0].revents != 0)
            return fds[0].revents & (POLLERR | POLLNVAL) ? Wait::Closed : Wait::Ready;
        if (fds[1].revents & POLLIN)
            continue; // answered at the top
        // A poll that returns with no events before the deadline simply polls again.
        if (ready == 0 && Clock::now() >= deadline)
            return Wait::TimedOut;
    }
}

ConnectionStream::Wait ConnectionStream::receive(Clock::time_point deadline)
{
    for (;;) {
        const Wait wait = waitFor(POLLIN, deadline);
        if (wait != Wait::Ready)
            return wait;
        char buffer[kReceiveBytes];
        // MSG_DONTWAIT matters after a spurious wake: recv then gives EAGAIN and the loop waits
        // again, instead of blocking past the deadline.
        const ssize_t count = ::recv(m_socket, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (count > 0) {
            // Once every buffered byte has been consumed, the buffer is emptied before appending,
            // so it does not grow across a long body. m_scannedTo moves back by the same amount;
            // for example, position 100 of 100 becomes 0.
            if (m_inputPos > 0 && m_inputPos == m_input.size()) {
                m_input.clear();
                m_scannedTo = m_scannedTo > m_inputPos ? m_scannedTo - m_inputPos : 0;
                m_inputPos = 0;
            }
            m_input.append(buffer, static_cast<std::size_t>(count));
            return Wait::Ready;
        }
        if (count == 0)
            return Wait::Closed;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return Wait::Closed;
    }
}

std::optional<std::size_t> ConnectionStream::headEnd()
{
    // A head ends at its first empty line, whichever line ending the client uses.
    for (std::size_t i = std::max(m_scannedTo, m_inputPos); i < m_input.size(); ++i) {
        if (m_input[i] != '\n')
            continue;
        // "\n\n" ends a head written with bare LFs. "\n\r\n" ends one written with CRLF, since
        // each line's \r comes before the \n found here.
        if (i + 1 < m_input.size() && m_input[i + 1] == '\n')
            return i + 2;
        if (i + 2 < m_input.size() && m_input[i + 1] == '\r' && m_input[i + 2] == '\n')
            return i + 3;
        // Not decidable until the next bytes arrive.
        if (i + 2 >= m_input.size()) {
            // The next call resumes at this newline, once one or two more bytes have arrived.
            m_scannedTo = i;
            return std::nullopt;
        }
    }
    m_scannedTo = m_input.size();
    return std::nullopt;
}

bool ConnectionStream::readHead(Clock::time_point firstByteBy)
{
    m_head = RequestHead();
    m_bodyLimit.reset();
    m_bodyDeadline.reset();
    m_headLeft = 0;
    // Bytes of the previous request are dropped, while any pipelined bytes after its body remain
    // as the start of this head.
    m_input.erase(0, m_inputPos);
    m_inputPos = 0;
    m_scannedTo = 0;
    // A refused or broken connection serves no further requests.
    if (m_refused || m_broken)
        return false;

    // Only the first byte is held to firstByteBy. Once a byte has arrived, the whole head must end
    // within kHeadDeadline from now.
    if (available() == 0 && receive(firstByteBy) != Wait::Ready)
        return false;
    const Clock::time_point headDeadline = Clock::now() + RequestLimits::kHeadDeadline;
    std::optional<std::size_t> end;
    while (!(end = headEnd())) {
        // The size is checked before each receive, so a head with no end in sight is refused once
        // more than kMaxHeadBytes are buffered.
        if (available() > RequestLimits::kMaxHeadBytes) {
            refuse(HttpError(431, QStringLiteral("The request's header fields are too large."), QStringLiteral("header_fields_too_large")));
            return false;
        }
        switch (receive(headDeadline)) {
        case Wait::Ready:
            continue;
        case Wait::TimedOut:
            refuse(HttpError(408, QStringLiteral("The request took too long to arrive."), QStringLiteral("request_timeout")));
            return false;
        case Wait::Stopped:
        case Wait::Closed:
            return false;
        }
    }
    // A head that did end can still be over the limit if it arrived in one large read.
    if (*end - m_inputPos > RequestLimits::kMaxHeadBytes) {
        refuse(HttpError(431, QStringLiteral("The request's header fields are too large."), QStringLiteral("header_fields_too_large")));
        return false;
    }
    try {
        m_head = RequestHead::parse(m_input.substr(m_inputPos, *end - m_inputPos));
    } catch (const HttpError &error) {
        refuse(error);
        return false;
    }
    const std::string head = m_head.forLibrary();
    // Body bytes already received are kept after the normalised head, so read hands them out as
    // body.
    m_input = head + m_input.substr(*end);
    m_inputPos = 0;
    m_scannedTo = 0;
    // The library parses the head itself through read; m_headLeft marks how many of the next bytes
    // are head rather than body.
    m_headLeft = head.size();
    // An unset limit means read enforces none for this request.
    m_bodyLimit = RequestLimits::maxBodyBytes(m_head.method, m_head.path);
    if (!RequestLimits::isUpload(m_head.method, m_head.path))
        m_bodyDeadline = Clock::now() + RequestLimits::kBodyDeadline;
    return true;
}

bool ConnectionStream::finishRequest()
{
    // An ordinary request's unread body is drained so the next request starts at the right byte.
    // An upload's leftover body is not drained, so the result is false and the connection ends.
    if (!m_head.body.isComplete() && !RequestLimits::isUpload(m_head.method, m_head.path)) {
        char scratch[kReceiveBytes];
        while (!m_head.body.isComplete() && !m_head.body.isBroken() && read(scratch, sizeof(scratch)) > 0) {
        }
    }
    return !m_refused && !m_broken && m_head.body.isComplete();
}

ssize_t ConnectionStream::read(char *ptr, size_t size)
{
    if (m_refused || m_broken)
        return -1;
    if (m_headLeft > 0) {
        // Head bytes come only from the buffer, never from the socket, because readHead already
        // holds the whole head.
        const std::size_t count = std::min({size, m_headLeft, available()});
        std::memcpy(ptr, m_input.data() + m_inputPos, count);
        m_inputPos += count;
        m_headLeft -= count;
        return static_cast<ssize_t>(count);
    }
    // Answering 0 tells the library the body has ended, so read never runs into a pipelined next
    // request.
    if (m_head.body.isComplete())
        return 0;
    if (available() == 0) {
        const Clock::time_point idleDeadline = Clock::now() + m_timeouts.read;
        // The call waits for whichever comes first, the body deadline or the idle timeout. Only
        // the body deadline answers 408; an idle timeout just breaks the connection.
        const bool bodyDeadlineFirst = m_bodyDeadline && *m_bodyDeadline < idleDeadline;
        switch (receive(bodyDeadlineFirst ? *m_bodyDeadline : idleDeadline)) {
        case Wait::Ready:
            break;
        case Wait::TimedOut:
            if (bodyDeadlineFirst)
                refuse(HttpError(408, QStringLiteral("The request body took too long to arrive."), QStringLiteral("request_timeout")));
            else
                m_broken = true;
            return -1;
        case Wait::Stopped:
        case Wait::Closed:
            m_broken = true;
            return -1;
        }
    }
    const char *data = m_input.data() + m_inputPos;
    // When the body ends inside the buffer, take stops there, and the rest stays buffered for the
    // next head.
    const std::size_t count = m_head.body.take(data, std::min(size, available()));
    std::memcpy(ptr, data, count);
    m_inputPos += count;
    // announcedBytes includes the remainder a chunk size or Content-Length declares, so an
    // oversize body is refused before its bytes arrive. Example: with a 1 MiB limit,
    // Content-Length 2 MiB fails on the first body read.
    if (m_bodyLimit && m_head.body.announcedBytes() > *m_bodyLimit) {
        refuse(HttpError(413, QStringLiteral("The request body is too large."), QStringLiteral("request_body_too_large")));
        return -1;
    }
    return static_cast<ssize_t>(count);
}

bool ConnectionStream::sendAll(const char *data, size_t size)
{
    size_t sent = 0;
    while (sent < size) {
        // Each partial send gets a fresh write timeout, so a slow client that keeps accepting
        // bytes is not cut off.
        if (waitFor(POLLOUT, Clock::now() + m_timeouts.write) != Wait::Ready)
            return false;
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE signal.
        const ssize_t count = ::send(m_socket, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count > 0)
            sent += static_cast<size_t>(count);
        else if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
    }
    return true;
}

ssize_t ConnectionStream::write(const char *ptr, size_t size)
{
    // The library's own answer to a request refused here is not sent; the refusal was.
    if (m_refused)
        return static_cast<ssize_t>(size);
    if (m_broken)
        return -1;
    if (!sendAll(ptr, size)) {
        m_broken = true;
        return -1;
    }
    return static_cast<ssize_t>(size);
}

bool ConnectionStream::is_readable() const
{
    // Bytes already buffered count as readable even though a poll on the socket would not report
    // them.
    return available() > 0 || waitFor(POLLIN, Clock::now() + m_timeouts.read) == Wait::Ready;
}

bool ConnectionStream::is_writable() const
{
    // After a refusal the stream stays writable, so the library's writes reach write and are
    // swallowed there.
    if (m_refused)
        return true;
    return !m_broken && waitFor(POLLOUT, Clock::now() + m_timeouts.write) == Wait::Ready;
}

void ConnectionStream::get_remote_ip_and_port(std::string &ip, int &port) const
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getpeername(m_socket, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        describe(address, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string &ip, int &port) const
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        describe(address, ip, port);
}

void ConnectionStream::refuse(const HttpError &error)
{
    if (m_refused)
        return;
    // The error goes out directly, bypassing the library, with Connection: close because the rest
    // of the request is left unread.
    const std::string body = HttpReply::errorBody(error);
    char head[256];
    std::snprintf(head, sizeof(head), "HTTP/1.1 %d %s\r\nContent-Type: application/json\r\nX-Content-Type-Options: nosniff\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n", error.status(),
                  reasonPhrase(error.status()), body.size());
    const std::string what = m_head.method.empty() ? std::string("request") : m_head.method + " " + m_head.path;
    // The log line names the method and path once a head was parsed, and otherwise just says
    // "request".
    std::fprintf(stderr, "tovrika-server: %s -> %d (refused: %s)\n", what.c_str(), error.status(), error.what());
    // Nothing is sent on an already broken connection, and a failed send marks it broken so close
    // does not linger.
    if (!m_broken && !(sendAll(head, std::strlen(head)) && sendAll(body.data(), body.size())))
        m_broken = true;
    // This is set even when sending failed, so later reads fail and the library's writes are
    // swallowed.
    m_refused = true;
}

void ConnectionStream::close()
{
    // Closing with unread bytes makes the kernel reset the connection, and a client still
    // sending would lose the answer before reading it.
    const bool mayBeSending = m_refused || !m_head.body.isComplete() || available() > 0;
    ::shutdown(m_socket, SHUT_WR);
    if (mayBeSending && !m_broken) {
        const Clock::time_point deadline = Clock::now() + kLingerTime;
        std::size_t discarded = 0;
        char buffer[kReceiveBytes];
        // Bytes are discarded until the client closes, the linger time passes or kMaxLingerBytes
        // are read, whichever comes first.
        while (discarded < kMaxLingerBytes && waitFor(POLLIN, deadline) == Wait::Ready) {
            const ssize_t count = ::recv(m_socket, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR))
                break;
            // A negative count after EAGAIN or EINTR adds nothing, and the loop waits again.
            discarded += static_cast<std::size_t>(std::max<ssize_t>(count, 0));
        }
    }
    ::close(m_socket);
    // The descriptor is marked closed with -1 once the socket has been closed.
    m_socket = -1;
}
