#pragma once
// The program's service addresses pointed at a test server, and put back as they were when
// this goes.

#include "server/TestServer.h"
#include "support/Config.h"

#include <QUrl>

class TestServiceAddresses {
public:
    TestServiceAddresses() : m_saved(Config::service()) {}
    ~TestServiceAddresses() { Config::setService(m_saved); }
    TestServiceAddresses(const TestServiceAddresses &) = delete;
    TestServiceAddresses &operator=(const TestServiceAddresses &) = delete;

    void pointAt(const ServerTest::TestServer &server)
    {
        Config::Service service = m_saved;
        service.apiBase = QUrl(server.origin() + QStringLiteral("/api"));
        service.authority = QUrl(server.origin() + QLatin1Char('/') + QLatin1String(ServerTest::kTenant));
        Config::setService(service);
    }

private:
    Config::Service m_saved;
};
