/*
 * Enforces the two API checks, both by throwing HttpError 401. requireCurrentClient does nothing
 * without a minimum. Otherwise it reads the "Tovrika/x" version from User-Agent, treats an agent
 * without one as too old, and compares normalised versions: 1.3.9 against a minimum of 1.4 fails
 * with "update_required". requireUser accepts the "Bearer " prefix in any letter case, trims the
 * rest, and asks TokenService for the user. No prefix, or an unknown token, fails with
 * "invalid_token".
 */
#include "server/api/ApiGate.h"

#include "server/api/ClientVersion.h"
#include "server/authority/TokenService.h"
#include "server/http/HttpError.h"

ApiGate::ApiGate(const TokenService &tokens, std::optional<QVersionNumber> minClientVersion)
    : m_tokens(tokens)
    , m_minClientVersion(std::move(minClientVersion))
{
}

void ApiGate::requireCurrentClient(const httplib::Request &req) const
{
    if (!m_minClientVersion)
        return;
    const auto version = ClientVersion::fromUserAgent(QString::fromStdString(req.get_header_value("User-Agent")));
    // Trailing zeros do not count: 2.1 and 2.1.0 are the same version.
    if (!version || version->normalized() < m_minClientVersion->normalized())
        throw HttpError(401, QStringLiteral("This version of Tovrika is out of date; version %1 or later is required.").arg(m_minClientVersion->toString()),
                        QStringLiteral("update_required"));
}

QString ApiGate::requireUser(const httplib::Request &req) const
{
    const QString header = QString::fromStdString(req.get_header_value("Authorization"));
    const QLatin1String scheme("Bearer ");
    if (!header.startsWith(scheme, Qt::CaseInsensitive))
        throw HttpError(401, QStringLiteral("Sign in to Tovrika: the request carries no bearer access token."), QStringLiteral("invalid_token"));
    // mid() removes exactly the seven characters of "Bearer ". trimmed() drops any extra spaces
    // before the token is looked up.
    const auto user = m_tokens.userForAccessToken(header.mid(scheme.size()).trimmed());
    if (!user)
        throw HttpError(401, QStringLiteral("The access token is not valid or has expired."), QStringLiteral("invalid_token"));
    return *user;
}
