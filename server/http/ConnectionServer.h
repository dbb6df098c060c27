#pragma once
// The HTTP library's server with its connections handled here (see ConnectionStream and
// ConnectionThreads): a thread per connection, request heads and bodies under deadlines and
// limits, a listening port that is never shared with another process, and a stop that ends
// every connection at once instead of waiting out slow clients.

#include <httplib.h>
#include <string>

class StopSignal;

class ConnectionServer : public httplib::Server {
public:
    explicit ConnectionServer(StopSignal &stop);

    // Binds `host`:`port` (0 picks a free port) and answers the port; throws
    // std::runtime_error saying why it could not, such as the port being in use.
    int bindPort(const std::string &host, int port);
    // Raises the stop signal and stops accepting; the serving call returns once every
    // connection has ended.
    void shutdown();

private:
    bool process_and_close_socket(socket_t sock) override;

    StopSignal &m_stop;
};
