/*
 * Tracks a request body's framing as its bytes go by, so the server knows where the body ends and
 * how large it claims to be. take passes whole runs of payload through the Data state at once and
 * feeds each framing byte to step. step is a state machine over chunk-size lines, chunk
 * extensions, the CRLF after each chunk, and trailer lines. endSizeLine chooses between another
 * chunk and the trailer. Done and Broken are final: once either is reached, take consumes nothing
 * more.
 */
#include "server/http/BodyFraming.h"

#include <algorithm>

namespace {
// A chunk-size line (with extensions) or one trailer field longer than this is not a body.
constexpr std::size_t kMaxLineBytes = 4096;
// Sizes are read 4 bits at a time; this many hex digits already exceed any real body.
constexpr int kMaxSizeDigits = 15;

int hexValue(char byte)
{
    if (byte >= '0' && byte <= '9')
        return byte - '0';
    if (byte >= 'a' && byte <= 'f')
        return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F')
        return byte - 'A' + 10;
    return -1;
}
} // namespace

BodyFraming::BodyFraming(Kind kind, std::uint64_t length)
    : m_kind(kind)
    , m_state(State::Done)
{
    // A None body and a Fixed body of length 0 both start Done, so take answers 0 at once.
    if (kind == Kind::Fixed && length > 0) {
        m_state = State::Data;
        m_remaining = length;
    } else if (kind == Kind::Chunked) {
        m_state = State::SizeDigits;
    }
}

std::size_t BodyFraming::take(const char *data, std::size_t size)
{
    std::size_t used = 0;
    while (used < size && m_state != State::Done && m_state != State::Broken) {
        if (m_state == State::Data) {
            // A run of payload is counted in one step, limited by both what remains and what was
            // given.
            const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(m_remaining, size - used));
            m_payload += count;
            m_remaining -= count;
            used += count;
            if (m_remaining == 0)
                m_state = m_kind == Kind::Chunked ? State::DataCarriageReturn : State::Done;
            continue;
        }
        step(data[used++]);
    }
    return used;
}

void BodyFraming::endSizeLine()
{
    m_lineBytes = 0;
    // A size line with no digits, such as a bare CRLF, is malformed.
    if (m_digits == 0) {
        m_state = State::Broken;
        return;
    }
    // Size 0 is the last chunk, which is followed by trailer fields. Example: "1a\r\n" leaves 26
    // in m_remaining and enters Data.
    m_state = m_remaining == 0 ? State::TrailerStart : State::Data;
}

void BodyFraming::step(char byte)
{
    // m_lineBytes restarts at each new line, so this bounds every size line, extensions included,
    // and every trailer line.
    if (++m_lineBytes > kMaxLineBytes) {
        m_state = State::Broken;
        return;
    }
    switch (m_state) {
    case State::SizeDigits:
        if (const int digit = hexValue(byte); digit >= 0) {
            if (++m_digits > kMaxSizeDigits) {
                m_state = State::Broken;
                return;
            }
            // With at most 15 hex digits, the largest value is 16^15 - 1, so multiplying by 16
            // never overflows 64 bits.
            m_remaining = m_remaining * 16 + static_cast<std::uint64_t>(digit);
        } else if (byte == ';' || byte == ' ' || byte == '\t') {
            m_state = State::SizeExtension;
        } else if (byte == '\r') {
            m_state = State::SizeLineFeed;
        } else if (byte == '\n') {
            endSizeLine();
        } else {
            m_state = State::Broken;
        }
        return;
    case State::SizeExtension:
        // Extension text is skipped unparsed, and a carriage return inside it is simply skipped.
        if (byte == '\n')
            endSizeLine();
        return;
    case State::SizeLineFeed:
        if (byte == '\n')
            endSizeLine();
        else
            m_state = State::Broken;
        return;
    case State::DataCarriageReturn:
        m_state = byte == '\r' ? State::DataLineFeed : State::Broken;
        return;
    case State::DataLineFeed:
        if (byte != '\n') {
            m_state = State::Broken;
            return;
        }
        m_state = State::SizeDigits;
        m_digits = 0;
        m_lineBytes = 0;
        return;
    case State::TrailerStart:
        // The count restarts at 1, for the byte just read, as the first of a new line.
        m_lineBytes = 1;
        if (byte == '\r')
            m_state = State::TrailerLineFeed;
        else if (byte == '\n')
            m_state = State::Done;
        else
            m_state = State::Trailer;
        return;
    case State::Trailer:
        if (byte == '\n')
            m_state = State::TrailerStart;
        return;
    case State::TrailerLineFeed:
        m_state = byte == '\n' ? State::Done : State::Broken;
        return;
    case State::Data:
    case State::Done:
    case State::Broken:
        return;
    }
}
