#pragma once
// What the program reports about itself; both are kept for the people who support it.
//   POST /api/support/desktop-logs {"platform", "version", "log", "automatic"} -> 204
//   POST /api/support/desktop-auth {"platform", "version", "event", "code", "hint"} -> 204
//        (sent without signing in, and taken from any version: it is how sign-in trouble,
//         including that of outdated programs, becomes visible)

#include "server/ServiceContext.h"

#include <httplib.h>

class ApiRouter;

class SupportApi {
public:
    static constexpr int kMaxLogBytes = 1024 * 1024;
    // The program sends "Linux", its version label, an event name, at most 80 characters of
    // an error message and the name it shows; these leave room and nothing more.
    static constexpr int kMaxPlatformLength = 32;
    static constexpr int kMaxVersionLength = 64;
    static constexpr int kMaxEventLength = 64;
    static constexpr int kMaxCodeLength = 200;
    static constexpr int kMaxHintLength = 320;

    explicit SupportApi(ServiceContext &context);
    void registerRoutes(ApiRouter &router);

private:
    ServiceContext &m_context;
};
