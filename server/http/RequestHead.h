#pragma once
// A request head as it arrived, read whole before the HTTP library parses it: what the
// connection needs to know first (the route's kind, the body's framing) and the refusals
// that must come before any body is read.

#include "server/http/BodyFraming.h"

#include <string>
#include <vector>

struct RequestHead {
    // The library answers Range on its own and gets RFC 9110 wrong (416 for ranges it cannot
    // parse, lengths that do not match the body), so it is handed the client's Range under
    // this name, which only the handlers that serve files read.
    static constexpr const char *kRangeField = "Tovrika-Range";

    std::string method;
    std::string path; // the request target up to "?", as sent
    BodyFraming body = BodyFraming::none();
    bool hasBody = false;
    int fieldCount = 0;

    // Parses a complete head, blank line included. Throws HttpError for heads that are refused
    // before the library sees them.
    static RequestHead parse(const std::string &head);
    // The head the library reads: the same, with Range moved to kRangeField.
    std::string forLibrary() const;

private:
    std::string m_requestLine;
    std::vector<std::string> m_fields;
};
