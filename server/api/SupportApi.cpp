/*
 * Records diagnostics that the desktop program sends: full logs from signed-in users and sign-in
 * events from anyone. Each handler stores one row stamped with the service clock in milliseconds.
 */
#include "server/api/SupportApi.h"

#include "server/Clock.h"
#include "server/api/ApiRouter.h"
#include "server/http/JsonBody.h"
#include "server/storage/Database.h"

SupportApi::SupportApi(ServiceContext &context)
    : m_context(context)
{
}

void SupportApi::registerRoutes(ApiRouter &router)
{
    router.post("/support/desktop-logs", [this](const QString &userId, const httplib::Request &req, httplib::Response &res) {
        const JsonBody body = JsonBody::parse(req.body);
        // The short fields are capped by JsonBody; the log has no length cap there and is measured
        // in bytes below.
        const QString platform = body.text("platform", kMaxPlatformLength);
        const QString version = body.text("version", kMaxVersionLength);
        const QString log = body.text("log");
        const bool automatic = body.boolean("automatic");
        // The limit counts UTF-8 bytes, not characters: 1024 × 1024 = 1,048,576, so about 350,000
        // three-byte characters already exceed it.
        if (log.toUtf8().size() > kMaxLogBytes)
            throw HttpError(413, QStringLiteral("A diagnostics log can be at most 1 MB."), QStringLiteral("request_body_too_large"));
        m_context.db.transaction([&] {
            m_context.db.run("INSERT INTO diagnostics (user_id, platform, version, log, automatic, received_at) VALUES (?, ?, ?, ?, ?, ?)", userId, platform, version, log,
                             automatic, m_context.clock.nowMs());
        });
        HttpReply::noContent(res);
    });
    // No user id exists on this route; the caller's address is stored instead.
    router.postWithoutSignIn("/support/desktop-auth", [this](const httplib::Request &req, httplib::Response &res) {
        const JsonBody body = JsonBody::parse(req.body);
        const QString platform = body.text("platform", kMaxPlatformLength);
        const QString version = body.text("version", kMaxVersionLength);
        const QString event = body.text("event", kMaxEventLength);
        const QString code = body.text("code", kMaxCodeLength);
        const QString hint = body.text("hint", kMaxHintLength);
        m_context.db.transaction([&] {
            m_context.db.run("INSERT INTO auth_events (platform, version, event, code, hint, received_at, remote_addr) VALUES (?, ?, ?, ?, ?, ?, ?)", platform, version,
                             event, code, hint, m_context.clock.nowMs(), QString::fromStdString(req.remote_addr));
        });
        HttpReply::noContent(res);
    });
}
