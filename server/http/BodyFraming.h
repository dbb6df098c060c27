#pragma once
// Where a request body ends, found as its bytes go by: after Content-Length bytes, or after
// the last chunk of a chunked body and its trailer fields. Counts the payload either way, so
// that one limit holds however a client frames its body.

#include <cstddef>
#include <cstdint>

class BodyFraming {
public:
    static BodyFraming none() { return BodyFraming(Kind::None, 0); }
    static BodyFraming fixed(std::uint64_t length) { return BodyFraming(Kind::Fixed, length); }
    static BodyFraming chunked() { return BodyFraming(Kind::Chunked, 0); }

    // Takes the next bytes read from the connection; answers how many of them belong to the
    // body. The rest, if any, belong to whatever follows it.
    std::size_t take(const char *data, std::size_t size);

    bool isComplete() const { return m_state == State::Done; }
    // The chunk framing is malformed; the body's end cannot be known.
    bool isBroken() const { return m_state == State::Broken; }
    // Payload received so far plus what the current chunk or Content-Length still announces.
    std::uint64_t announcedBytes() const { return m_payload + m_remaining; }

private:
    enum class Kind { None, Fixed, Chunked };
    enum class State { Data, SizeDigits, SizeExtension, SizeLineFeed, DataCarriageReturn, DataLineFeed, TrailerStart, Trailer, TrailerLineFeed, Done, Broken };

    BodyFraming(Kind kind, std::uint64_t length);
    void endSizeLine();
    void step(char byte);

    Kind m_kind;
    State m_state;
    std::uint64_t m_payload = 0;
    std::uint64_t m_remaining = 0;
    std::size_t m_lineBytes = 0;
    int m_digits = 0;
};
