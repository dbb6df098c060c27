/*
 * Keeps every credential of the sign-in authority in the database only as a SHA-256 hex hash and
 * hands the plain value to the caller once. issueCode stores a code, and redeemCode exchanges it
 * for an access, refresh and ID token that share a new family id. refresh rotates the refresh
 * token within that family, and a replayed code or a refresh token reused after the grace period
 * revokes the whole family. Each grant runs in one database transaction and reports refusals as
 * OAuthError. Browser sign-in sessions live in their own table and are looked up from the cookie.
 */
#include "server/authority/TokenService.h"

#include "server/Clock.h"
#include "server/Crypto.h"
#include "server/storage/Database.h"
#include "server/storage/Directory.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

TokenService::TokenService(Database &db, const Clock &clock, const Directory &directory, QByteArray signingKey, QString issuerOrigin)
    : m_db(db)
    , m_clock(clock)
    , m_directory(directory)
    , m_signingKey(std::move(signingKey))
    , m_issuerOrigin(std::move(issuerOrigin))
{
}

bool TokenService::isWellFormedVerifier(const QString &verifier)
{
    // The pattern is static, so it is compiled once. The anchors make it cover the whole string: a
    // 42-character verifier, or one containing "+", fails, and a 43-character one passes.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._~-]{43,128}$"));
    return pattern.match(verifier).hasMatch();
}

QString TokenService::challengeFor(const QString &verifier)
{
    // The S256 transform: SHA-256 over the verifier's UTF-8 bytes, then base64url. redeemCode
    // compares the result with the stored code_challenge as plain strings.
    return Crypto::base64Url(Crypto::sha256(verifier.toUtf8()));
}

QString TokenService::issueCode(const CodeGrant &grant)
{
    // Only the hash is stored, so the code can be checked later but not read back from the table.
    // It expires 300 000 ms after nowMs.
    const QString code = Crypto::randomToken();
    m_db.transaction([&] {
        m_db.run("INSERT INTO authorization_codes (code_hash, user_id, tenant, client_id, redirect_uri, scope, code_challenge, expires_at) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                 Crypto::sha256Hex(code), grant.userId, grant.tenant, grant.clientId, grant.redirectUri, grant.scope, grant.codeChallenge,
                 m_clock.nowMs() + kCodeLifetimeSeconds * 1000LL);
    });
    return code;
}

IssuedTokens TokenService::redeemCode(const QString &code, const QString &tenant, const QString &clientId, const QString &redirectUri, const QString &codeVerifier)
{
    // This check runs before the transaction, so a malformed verifier leaves the code unused and
    // redeemable.
    if (!isWellFormedVerifier(codeVerifier))
        throw OAuthError::invalidRequest(QStringLiteral("The code_verifier must be 43 to 128 characters of letters, digits, \"-\", \".\", \"_\" and \"~\"."));
    const qint64 now = m_clock.nowMs();
    // Each outcome is committed, even a refusal: a refused attempt also uses the code up.
    std::optional<OAuthError> refusal;
    IssuedTokens tokens = m_db.transaction([&]() -> IssuedTokens {
        SqlStatement row = m_db.query("SELECT user_id, tenant, client_id, redirect_uri, scope, code_challenge, expires_at, used_at, family_id "
                                      "FROM authorization_codes WHERE code_hash = ?",
                                      Crypto::sha256Hex(code));
        if (!row.next()) {
            refusal = OAuthError::invalidGrant(QStringLiteral("The authorization code is not valid."));
            return {};
        }
        const QString userId = row.text(0), issuedTenant = row.text(1), scope = row.text(4), challenge = row.text(5);
        if (row.optionalInteger(7)) {
            // A replayed code may have been stolen: withdraw what it was exchanged for.
            if (const auto family = row.optionalText(8))
                revokeFamily(*family);
            refusal = OAuthError::invalidGrant(QStringLiteral("The authorization code has already been used."));
            return {};
        }
        // The code is marked used before any of the checks below. An expired or mismatched attempt
        // therefore also spends it, and any later try reports "already been used".
        m_db.run("UPDATE authorization_codes SET used_at = ? WHERE code_hash = ?", now, Crypto::sha256Hex(code));
        // The checks run in this order and the first failure wins. The tenant is compared
        // case-insensitively, while the client id and the redirect URI must match exactly.
        if (row.integer(6) <= now)
            refusal = OAuthError::invalidGrant(QStringLiteral("The authorization code has expired."));
        else if (issuedTenant.compare(tenant, Qt::CaseInsensitive) != 0)
            refusal = OAuthError::invalidGrant(QStringLiteral("The authorization code was issued for another organisation."));
        else if (row.text(2) != clientId)
            refusal = OAuthError::invalidGrant(QStringLiteral("The authorization code was issued to another client."));
        else if (row.text(3) != redirectUri)
            refusal = OAuthError::invalidGrant(QStringLiteral("The redirect_uri does not match the one of the authorization request."));
        else if (challengeFor(codeVerifier) != challenge)
            refusal = OAuthError::invalidGrant(QStringLiteral("The code_verifier does not match the code_challenge."));
        // A refused code keeps a null family_id, so replaying it later finds no family to revoke.
        if (refusal)
            return {};
        // The new family id links the code to every token issued from it and from later refreshes.
        // Storing it on the code row lets a replay of this code find those tokens and revoke them.
        const QString familyId = Crypto::randomToken(16);
        m_db.run("UPDATE authorization_codes SET family_id = ? WHERE code_hash = ?", familyId, Crypto::sha256Hex(code));
        return issueTokens(userId, issuedTenant, clientId, scope, familyId);
    });
    // The refusal is thrown only after the transaction lambda has returned normally, so the
    // used_at mark and any revocation are part of the committed outcome.
    if (refusal)
        throw *refusal;
    return tokens;
}

IssuedTokens TokenService::refresh(const QString &refreshToken, const QString &tenant, const QString &clientId)
{
    const qint64 now = m_clock.nowMs();
    std::optional<OAuthError> refusal;
    IssuedTokens tokens = m_db.transaction([&]() -> IssuedTokens {
        const QString hash = Crypto::sha256Hex(refreshToken);
        SqlStatement row = m_db.query("SELECT family_id, user_id, tenant, client_id, scope, expires_at, used_at, revoked_at "
                                      "FROM refresh_tokens WHERE token_hash = ?",
                                      hash);
        if (!row.next()) {
            refusal = OAuthError::invalidGrant(QStringLiteral("The refresh token is not valid."));
            return {};
        }
        const QString familyId = row.text(0);
        // Tenant and client are checked before revocation and expiry. A token presented at the
        // wrong tenant or by another client is therefore refused without touching its family.
        if (row.text(2).compare(tenant, Qt::CaseInsensitive) != 0)
            refusal = OAuthError::invalidGrant(QStringLiteral("The refresh token was issued for another organisation."));
        else if (row.text(3) != clientId)
            refusal = OAuthError::invalidGrant(QStringLiteral("The refresh token was issued to another client."));
        else if (row.optionalInteger(7))
            refusal = OAuthError::invalidGrant(QStringLiteral("The refresh token has been revoked. Sign in again."));
        else if (row.integer(5) <= now)
            refusal = OAuthError::invalidGrant(QStringLiteral("The refresh token has expired. Sign in again."));
        else if (const auto usedAt = row.optionalInteger(6); usedAt && now - *usedAt > kRefreshReuseGraceSeconds * 1000LL) {
            // Replayed long after rotation: treat the whole chain as compromised.
            revokeFamily(familyId);
            refusal = OAuthError::invalidGrant(QStringLiteral("The refresh token has already been used. Sign in again."));
        }
        if (refusal)
            return {};
        // coalesce keeps the first use time, so the grace window counts from the first rotation. A
        // token used at t still yields new tokens at t+10 s, and at t+11 s its family is revoked.
        m_db.run("UPDATE refresh_tokens SET used_at = coalesce(used_at, ?) WHERE token_hash = ?", now, hash);
        // The new pair keeps the old token's family, user, scope and stored tenant; the tenant
        // passed in only had to match the stored one case-insensitively.
        return issueTokens(row.text(1), row.text(2), clientId, row.text(4), familyId);
    });
    if (refusal)
        throw *refusal;
    return tokens;
}

IssuedTokens TokenService::issueTokens(const QString &userId, const QString &tenant, const QString &clientId, const QString &scope, const QString &familyId)
{
    // Both grants call this from inside their transaction lambdas, so the cleanup and the inserts
    // commit together with the grant.
    const qint64 now = m_clock.nowMs();
    // Expired secrets serve nobody; used codes stay a day so that replays are recognised.
    m_db.run("DELETE FROM access_tokens WHERE expires_at <= ?", now);
    // A code issued at T has a 300 s lifetime and stays in the table until T + 300 s + 24 h.
    m_db.run("DELETE FROM authorization_codes WHERE expires_at <= ?", now - 24 * 3600 * 1000LL);
    IssuedTokens tokens;
    tokens.accessToken = Crypto::randomToken();
    tokens.refreshToken = Crypto::randomToken();
    tokens.scope = scope;
    tokens.expiresInSeconds = kAccessTokenLifetimeSeconds;
    // Access rows carry the family id so revokeFamily can delete them. Refresh rows also carry the
    // tenant and client that refresh() checks. Refresh tokens last 90 days, which is 7 776 000 000
    // ms.
    m_db.run("INSERT INTO access_tokens (token_hash, user_id, family_id, issued_at, expires_at) VALUES (?, ?, ?, ?, ?)",
             Crypto::sha256Hex(tokens.accessToken), userId, familyId, now, now + kAccessTokenLifetimeSeconds * 1000LL);
    m_db.run("INSERT INTO refresh_tokens (token_hash, family_id, user_id, tenant, client_id, scope, issued_at, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
             Crypto::sha256Hex(tokens.refreshToken), familyId, userId, tenant, clientId, scope, now, now + kRefreshTokenLifetimeSeconds * 1000);
    // The ID token is built from the directory at issue time, so each refresh picks up changed
    // names.
    tokens.idToken = idToken(userId, tenant, clientId);
    return tokens;
}

QString TokenService::idToken(const QString &userId, const QString &tenant, const QString &clientId) const
{
    // A user missing from the directory still gets a token with iss, aud, sub and the times. The
    // name, preferred_username and email claims are added only when the person is found.
    const std::optional<DirectoryPerson> person = m_directory.person(userId);
    const qint64 issuedAt = m_clock.nowSeconds();
    const QJsonObject header{{QStringLiteral("alg"), QStringLiteral("HS256")}, {QStringLiteral("typ"), QStringLiteral("JWT")}};
    // iss is the issuer origin followed by the tenant as a path segment, and exp is one
    // access-token lifetime after iat.
    QJsonObject payload{
        {QStringLiteral("iss"), QStringLiteral("%1/%2").arg(m_issuerOrigin, tenant)},
        {QStringLiteral("aud"), clientId},
        {QStringLiteral("sub"), userId},
        {QStringLiteral("iat"), issuedAt},
        {QStringLiteral("nbf"), issuedAt},
        {QStringLiteral("exp"), issuedAt + kAccessTokenLifetimeSeconds},
    };
    if (person) {
        payload.insert(QStringLiteral("name"), person->displayName);
        payload.insert(QStringLiteral("preferred_username"), person->userName);
        payload.insert(QStringLiteral("email"), person->email);
    }
    // The compact JSON of the header and of the payload, each base64url-encoded and joined by a
    // dot, is the HS256 signing input. The HMAC of it with m_signingKey becomes the third segment.
    // toLatin1 loses nothing because base64url output is ASCII.
    const QString signingInput = Crypto::base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + QLatin1Char('.')
                                 + Crypto::base64Url(QJsonDocument(payload).toJson(QJsonDocument::Compact));
    return signingInput + QLatin1Char('.') + Crypto::base64Url(Crypto::hmacSha256(m_signingKey, signingInput.toLatin1()));
}

void TokenService::revokeFamily(const QString &familyId)
{
    // coalesce keeps an earlier revocation time. Access tokens are deleted outright, so
    // userForAccessToken stops finding them at once.
    m_db.run("UPDATE refresh_tokens SET revoked_at = coalesce(revoked_at, ?) WHERE family_id = ?", m_clock.nowMs(), familyId);
    m_db.run("DELETE FROM access_tokens WHERE family_id = ?", familyId);
}

std::optional<QString> TokenService::userForAccessToken(const QString &accessToken) const
{
    return m_db.transaction([&]() -> std::optional<QString> {
        // Revoked access tokens are deleted rows, so expiry is the only condition checked; an
        // unknown or expired token gives nullopt.
        SqlStatement row = m_db.query("SELECT user_id FROM access_tokens WHERE token_hash = ? AND expires_at > ?", Crypto::sha256Hex(accessToken), m_clock.nowMs());
        return row.next() ? std::optional(row.text(0)) : std::nullopt;
    });
}

QString TokenService::startSession(const QString &userId)
{
    // The plain token becomes the cookie value. Only its hash is stored, valid for 12 hours.
    const QString token = Crypto::randomToken();
    const qint64 now = m_clock.nowMs();
    m_db.transaction([&] {
        m_db.run("INSERT INTO sign_in_sessions (id_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)", Crypto::sha256Hex(token), userId, now,
                 now + kSessionLifetimeSeconds * 1000LL);
    });
    return token;
}

std::optional<QString> TokenService::sessionUser(const QString &sessionToken) const
{
    if (sessionToken.isEmpty())
        return std::nullopt;
    return m_db.transaction([&]() -> std::optional<QString> {
        SqlStatement row = m_db.query("SELECT user_id FROM sign_in_sessions WHERE id_hash = ? AND expires_at > ?", Crypto::sha256Hex(sessionToken), m_clock.nowMs());
        return row.next() ? std::optional(row.text(0)) : std::nullopt;
    });
}

std::optional<QString> TokenService::sessionUserFromCookies(const QString &cookieHeader) const
{
    const QString prefix = QLatin1String(kSessionCookie) + QLatin1Char('=');
    // The header is split on ";" and each cookie is trimmed. The prefix includes "=", so only a
    // cookie whose name is exactly the session name matches. For "theme=dark; tovrika_session=abc"
    // the value "abc" is looked up. The first match decides: an invalid value gives nullopt
    // without checking later cookies.
    for (const QString &cookie : cookieHeader.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString pair = cookie.trimmed();
        if (pair.startsWith(prefix))
            return sessionUser(pair.mid(prefix.size()));
    }
    return std::nullopt;
}
