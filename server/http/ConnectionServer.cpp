#include "server/http/ConnectionServer.h"

#include "server/StopSignal.h"
#include "server/http/ConnectionStream.h"
#include "server/http/ConnectionThreads.h"
#include "server/http/RequestLimits.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>

ConnectionServer::ConnectionServer(StopSignal &stop)
    : m_stop(stop)
{
    new_task_queue = [] { return new ConnectionThreads(RequestLimits::kMaxConnections); };
    // The library's default lets another process bind the same port (SO_REUSEPORT), and the
    // kernel then splits connections between two services with different data. Only quick
    // rebinding after a restart is wanted.
    set_socket_options([](socket_t socket) {
        const int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
}

int ConnectionServer::bindPort(const std::string &host, int port)
{
    errno = 0;
    const int bound = port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
    if (bound > 0)
        return bound;
    const int failure = errno;
    const std::string address = host + ":" + std::to_string(port);
    if (failure == EADDRINUSE)
        throw std::runtime_error("cannot listen on " + address + ": the port is already in use, perhaps by another tovrika-server. Stop that one, or choose another port with --port.");
    throw std::runtime_error("cannot listen on " + address + (failure ? ": " + std::string(std::strerror(failure)) : std::string()));
}

void ConnectionServer::shutdown()
{
    m_stop.raise();
    stop();
}

bool ConnectionServer::process_and_close_socket(socket_t sock)
{
    using Clock = ConnectionStream::Clock;
    // A reply goes out in several writes (head, then body). Without this, the kernel holds the
    // body back until the client acknowledges the head, which a client on a kept-alive
    // connection delays by up to 40 ms: every request after the first took that long.
    const int yes = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    ConnectionStream stream(sock, m_stop, {std::chrono::seconds(read_timeout_sec_), std::chrono::seconds(write_timeout_sec_)});
    // A new connection's first request must begin as promptly as its head must end; later
    // ones may follow within the keep-alive time.
    Clock::time_point firstByteBy = Clock::now() + RequestLimits::kHeadDeadline;
    bool served = true;
    for (size_t count = 1; count <= keep_alive_max_count_ && !m_stop.isRaised(); ++count) {
        if (!stream.readHead(firstByteBy))
            break;
        const bool last = count == keep_alive_max_count_ || m_stop.isRaised();
        bool clientCloses = false;
        served = process_request(stream, last, clientCloses, nullptr);
        if (!served || clientCloses || last || !stream.finishRequest())
            break;
        firstByteBy = Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
    }
    stream.close();
    return served;
}
