/*
 * Splits a raw request head into its request line and field lines, takes method and path from the
 * first, and frames the body from Content-Length or Transfer-Encoding. Anything it cannot frame,
 * or whose announced size passes the route's limit, is refused with an HttpError. forLibrary
 * rebuilds the head, passing a client's Range on only under kRangeField and dropping any field the
 * client sent under that name.
 */
#include "server/http/RequestHead.h"

#include "server/http/HttpError.h"
#include "server/http/RequestLimits.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace {

std::string lowered(std::string text)
{
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The field's name in lower case, and its value.
std::pair<std::string, std::string> split(const std::string &field)
{
    const auto colon = field.find(':');
    if (colon == std::string::npos)
        return {lowered(field), {}};
    return {lowered(field.substr(0, colon)), trimmed(field.substr(colon + 1))};
}

} // namespace

RequestHead RequestHead::parse(const std::string &head)
{
    RequestHead parsed;
    std::size_t start = 0;
    while (start < head.size()) {
        std::size_t end = head.find('\n', start);
        if (end == std::string::npos)
            end = head.size();
        std::string line = head.substr(start, end - start);
        // Lines may end in LF or CRLF; the CR is stripped so both read alike.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        start = end + 1;
        // The first empty line ends the head; anything after it is ignored.
        if (line.empty())
            break;
        if (parsed.m_requestLine.empty())
            parsed.m_requestLine = line;
        else
            parsed.m_fields.push_back(line);
    }
    parsed.fieldCount = static_cast<int>(parsed.m_fields.size());
    if (parsed.fieldCount > RequestLimits::kMaxHeaderFields)
        throw HttpError(431, QStringLiteral("The request has more than %1 header fields.").arg(RequestLimits::kMaxHeaderFields), QStringLiteral("too_many_header_fields"));

    const auto firstSpace = parsed.m_requestLine.find(' ');
    const auto secondSpace = firstSpace == std::string::npos ? std::string::npos : parsed.m_requestLine.find(' ', firstSpace + 1);
    if (secondSpace == std::string::npos)
        throw HttpError::badRequest(QStringLiteral("The request line is not valid HTTP."));
    parsed.method = parsed.m_requestLine.substr(0, firstSpace);
    const std::string target = parsed.m_requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    // The query is cut off, so /items?x=1 looks up its body limit as /items.
    parsed.path = target.substr(0, target.find('?'));

    std::optional<std::string> contentLength;
    std::optional<std::string> transferEncoding;
    for (const std::string &field : parsed.m_fields) {
        const auto [name, value] = split(field);
        if (name == "content-length") {
            // Repeated values are allowed only when they agree; otherwise the body's end
            // depends on who reads it.
            if (contentLength && *contentLength != value)
                throw HttpError::badRequest(QStringLiteral("The request gives two different Content-Length values."));
            contentLength = value;
        } else if (name == "transfer-encoding") {
            // Repeated Transfer-Encoding fields join as one list, so chunked sent twice becomes
            // "chunked, chunked" and is refused below.
            transferEncoding = transferEncoding ? *transferEncoding + ", " + value : value;
        }
    }
    if (transferEncoding) {
        if (contentLength)
            throw HttpError::badRequest(QStringLiteral("The request gives both Content-Length and Transfer-Encoding."));
        if (lowered(*transferEncoding) != "chunked")
            throw HttpError(501, QStringLiteral("Only the chunked transfer coding is supported."), QStringLiteral("unsupported_transfer_coding"));
        parsed.body = BodyFraming::chunked();
        parsed.hasBody = true;
    } else if (contentLength) {
        // At most 19 digits keeps the value within the range of stoull, so it cannot throw; a
        // sign, a space or an empty value is refused.
        if (contentLength->empty() || contentLength->size() > 19 || !std::all_of(contentLength->begin(), contentLength->end(), [](unsigned char c) { return std::isdigit(c); }))
            throw HttpError::badRequest(QStringLiteral("The Content-Length of the request is not a number."));
        const std::uint64_t length = std::stoull(*contentLength);
        parsed.body = BodyFraming::fixed(length);
        parsed.hasBody = length > 0;
    }
    if (const auto limit = RequestLimits::maxBodyBytes(parsed.method, parsed.path); limit && parsed.body.announcedBytes() > *limit)
        throw HttpError(413, QStringLiteral("The request body is too large."), QStringLiteral("request_body_too_large"));
    return parsed;
}

std::string RequestHead::forLibrary() const
{
    std::string head = m_requestLine + "\r\n";
    for (const std::string &field : m_fields) {
        const auto [name, value] = split(field);
        // split lowers names, so the client's own field under kRangeField is dropped whatever its
        // case.
        if (name == lowered(kRangeField))
            continue; // only the service sets it
        if (name == "range")
            head += std::string(kRangeField) + ": " + value + "\r\n";
        else
            head += field + "\r\n";
    }
    return head + "\r\n";
}
