#pragma once
// One client connection as the HTTP library reads and writes it. Each request head is read
// whole, within a deadline and size limits, before the library sees a byte of it; the body
// that follows is counted against its route's limit and, except for uploads, must arrive
// within a deadline too. What this stream refuses it answers itself, and the connection then
// ends. Every wait also watches the service's stop signal.

#include "server/http/RequestHead.h"

#include <chrono>
#include <httplib.h>
#include <optional>
#include <string>

class HttpError;
class StopSignal;

class ConnectionStream : public httplib::Stream {
public:
    using Clock = std::chrono::steady_clock;

    struct Timeouts {
        std::chrono::seconds read;  // without a byte arriving
        std::chrono::seconds write; // without a byte leaving
    };

    ConnectionStream(int socket, const StopSignal &stop, Timeouts timeouts);

    // Reads the next request's head, whose first byte must arrive by `firstByteBy`. False
    // when there is none: the client left or stayed silent, or the head was refused (and
    // answered).
    bool readHead(Clock::time_point firstByteBy);
    // After the library has answered: reads what the handler left of a body other than an
    // upload's (within its limits), and answers whether the connection can carry the next
    // request. An upload's unread body ends the connection instead.
    bool finishRequest();
    // Closes the socket, first letting a client that is still sending take in the answer.
    void close();

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char *ptr, size_t size) override;
    ssize_t write(const char *ptr, size_t size) override;
    void get_remote_ip_and_port(std::string &ip, int &port) const override;
    void get_local_ip_and_port(std::string &ip, int &port) const override;
    socket_t socket() const override { return m_socket; }

private:
    enum class Wait { Ready, TimedOut, Stopped, Closed };

    Wait waitFor(short events, Clock::time_point deadline) const;
    // Receives what has arrived into the input, waiting until `deadline` for something.
    Wait receive(Clock::time_point deadline);
    bool sendAll(const char *data, size_t size);
    std::size_t available() const { return m_input.size() - m_inputPos; }
    // The end of the head (just past its blank line) in the input, if it has arrived.
    std::optional<std::size_t> headEnd();
    void refuse(const HttpError &error);

    int m_socket;
    const StopSignal &m_stop;
    Timeouts m_timeouts;
    std::string m_input;
    std::size_t m_inputPos = 0;
    std::size_t m_scannedTo = 0;
    // Bytes of the head that the library has still to read, before the body starts.
    std::size_t m_headLeft = 0;
    RequestHead m_head;
    std::optional<std::uint64_t> m_bodyLimit;
    std::optional<Clock::time_point> m_bodyDeadline;
    bool m_refused = false;
    bool m_broken = false; // a read or write failed; nothing more is sent or received
};
