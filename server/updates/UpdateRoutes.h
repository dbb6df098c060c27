#pragma once
// The update feed and its package, for the program's updater:
//   GET /updates/feed.json  -> the feed of the published update (404 when none is published)
//   GET /updates/<file>     -> the package, with range requests so a cut download can resume
// Test faults under /updates/ apply here; "dropAfterBytes" cuts the package's reply after
// that many bytes of it.

#include "server/updates/UpdatePublication.h"

#include <httplib.h>
#include <optional>

class FaultInjector;
struct ServiceContext;

class UpdateRoutes {
public:
    UpdateRoutes(ServiceContext &context, std::optional<UpdatePublication> publication, FaultInjector *faults);
    void registerRoutes(httplib::Server &server);

private:
    void feed(const httplib::Request &req, httplib::Response &res);
    void package(const httplib::Request &req, httplib::Response &res);

    ServiceContext &m_context;
    std::optional<UpdatePublication> m_publication;
    FaultInjector *m_faults;
};
