/*
 * Acts as an OAuth 2.0 authorization-code sign-in service with PKCE, for one registered client and
 * redirect address, under per-tenant paths. A GET to authorize validates the request. It then
 * approves at once (auto-approve option, prompt=none, or a reusable browser session) or stores the
 * request and shows a sign-in page. That page posts back to the same path with the stored request
 * id, and approve issues a code through TokenService and redirects. Stored requests in
 * authorization_requests expire after ten minutes. The token endpoint redeems a code or a refresh
 * token for tokens.
 */
#include "server/authority/Authority.h"

#include "server/Clock.h"
#include "server/Crypto.h"
#include "server/ServerOptions.h"
#include "server/authority/SignInPage.h"
#include "server/http/HttpReply.h"
#include "server/storage/Database.h"
#include "server/storage/Directory.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace {

// 600 seconds becomes an expiry of now + 600,000 ms.
constexpr int kRequestLifetimeSeconds = 600;
// Capture group 1 is the tenant; it must look like a UUID.
const char *kAuthorizePattern = R"(/([^/]+)/oauth2/v2\.0/authorize)";
const char *kTokenPattern = R"(/([^/]+)/oauth2/v2\.0/token)";

bool isUuid(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return pattern.match(text).hasMatch();
}

QString param(const httplib::Request &req, const char *name)
{
    return QString::fromStdString(req.get_param_value(name));
}

// Answers the name of a parameter given more than once, which OAuth forbids.
std::optional<QString> repeatedParam(const httplib::Request &req)
{
    // Each name is reported on its first occurrence, so with "scope" given twice the answer is
    // "scope".
    for (const auto &[name, value] : req.params) {
        if (req.get_param_value_count(name) > 1)
            return QString::fromStdString(name);
    }
    return std::nullopt;
}

QString percentEncoded(const QString &value)
{
    // Everything but unreserved characters is escaped: "a b&c" becomes "a%20b%26c".
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// Sends the OAuth error JSON with status 400 and caching forbidden.
void oauthError(httplib::Response &res, const OAuthError &error)
{
    res.set_header("Cache-Control", "no-store");
    res.set_header("Pragma", "no-cache");
    HttpReply::json(res, 400, QJsonObject{{QStringLiteral("error"), error.error()}, {QStringLiteral("error_description"), error.description()}});
}

void errorPage(httplib::Response &res, int status, const QString &title, const QString &detail)
{
    HttpReply::html(res, status, SignInPage::errorPage(title, detail));
}

} // namespace

Authority::Authority(ServiceContext &context, TokenService &tokens)
    : m_context(context)
    , m_tokens(tokens)
{
}

// The sign-in form posts back to the same authorize path that showed it.
void Authority::registerRoutes(httplib::Server &server)
{
    server.Get(kAuthorizePattern, HttpReply::guarded([this](const auto &req, auto &res) { authorize(req, res); }));
    server.Post(kAuthorizePattern, HttpReply::guarded([this](const auto &req, auto &res) { answerSignInForm(req, res); }));
    server.Post(kTokenPattern, HttpReply::guarded([this](const auto &req, auto &res) { token(req, res); }));
}

void Authority::authorize(const httplib::Request &req, httplib::Response &res)
{
    const QString tenant = HttpReply::capture(req, 1);
    // Before the redirect address is checked, errors go on a page in the browser and not back to
    // the client.
    if (!isUuid(tenant))
        return errorPage(res, 404, QStringLiteral("Unknown organisation"), QStringLiteral("The address names no organisation this service signs in to."));
    // Duplicate parameters are refused before any of them is read.
    if (const auto repeated = repeatedParam(req))
        return errorPage(res, 400, QStringLiteral("Sign-in request not valid"), QStringLiteral("The parameter \"%1\" was given more than once.").arg(*repeated));

    AuthorizationRequest request;
    request.tenant = tenant;
    request.clientId = param(req, "client_id");
    request.redirectUri = param(req, "redirect_uri");
    request.scope = param(req, "scope");
    // state is kept only if the parameter is present; an empty state is still echoed back.
    if (req.has_param("state"))
        request.state = param(req, "state");
    request.codeChallenge = param(req, "code_challenge");
    request.loginHint = param(req, "login_hint").trimmed();
    request.prompt = param(req, "prompt");

    // Without a known client and its registered redirect there is nowhere safe to send errors.
    if (request.clientId != QLatin1String(kClientId))
        return errorPage(res, 400, QStringLiteral("Unknown application"), QStringLiteral("The client_id \"%1\" is not registered with this sign-in service.").arg(request.clientId));
    // Both must match the registered values exactly, so every redirect below goes only to the
    // registered address.
    if (request.redirectUri != QLatin1String(kRedirectUri))
        return errorPage(res, 400, QStringLiteral("Sign-in request not valid"), QStringLiteral("The redirect_uri \"%1\" is not registered for this application.").arg(request.redirectUri));

    // A base64url SHA-256 digest without padding: 32 bytes encode to exactly 43 characters.
    static const QRegularExpression challengePattern(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    const QStringList scopes = request.scope.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A missing response_mode counts as "query".
    const QString responseMode = param(req, "response_mode");
    if (param(req, "response_type") != QLatin1String("code"))
        return redirectWithError(request, QStringLiteral("unsupported_response_type"), QStringLiteral("Only response_type=code is supported."), res);
    if (!responseMode.isEmpty() && responseMode != QLatin1String("query"))
        return redirectWithError(request, QStringLiteral("invalid_request"), QStringLiteral("Only response_mode=query is supported."), res);
    if (request.codeChallenge.isEmpty())
        return redirectWithError(request, QStringLiteral("invalid_request"), QStringLiteral("A code_challenge is required (PKCE)."), res);
    if (param(req, "code_challenge_method") != QLatin1String("S256"))
        return redirectWithError(request, QStringLiteral("invalid_request"), QStringLiteral("The code_challenge_method must be S256."), res);
    if (!challengePattern.match(request.codeChallenge).hasMatch())
        return redirectWithError(request, QStringLiteral("invalid_request"), QStringLiteral("The code_challenge must be a base64url SHA-256 digest (43 characters)."), res);
    // Scopes split on spaces, so "openid profile" passes and "openidprofile" does not.
    if (!scopes.contains(QLatin1String("openid")))
        return redirectWithError(request, QStringLiteral("invalid_scope"), QStringLiteral("The scope must include openid."), res);
    // The empty string is listed so that a request without prompt is accepted.
    static const QStringList prompts{QString(), QStringLiteral("login"), QStringLiteral("select_account"), QStringLiteral("none"), QStringLiteral("consent")};
    if (!prompts.contains(request.prompt))
        return redirectWithError(request, QStringLiteral("invalid_request"), QStringLiteral("The prompt \"%1\" is not supported.").arg(request.prompt), res);

    // With the auto-approve option set, every request that passes the checks above is approved as
    // that login, without a page or a session.
    if (!m_context.options.autoApproveUser.isEmpty()) {
        const auto person = m_context.directory.findByLogin(m_context.options.autoApproveUser);
        if (!person)
            return redirectWithError(request, QStringLiteral("server_error"), QStringLiteral("The automatically approved user is not in the directory."), res);
        return approve(request, person->id, res, false);
    }

    // The browser's earlier sign-in is reused unless the program asked for an account
    // choice or a fresh login, or hinted at somebody else.
    const std::optional<QString> session = sessionUser(req);
    // prompt=none never shows a page: without a session it fails with login_required, and
    // otherwise approve still applies its own checks.
    if (request.prompt == QLatin1String("none")) {
        if (!session)
            return redirectWithError(request, QStringLiteral("login_required"), QStringLiteral("Nobody is signed in in this browser."), res);
        return approve(request, *session, res, false);
    }
    // A session is reused only when no prompt was given and there is either no hint or a hint that
    // resolves to the session's own user. Any other prompt, or a hint for someone else, shows the
    // page.
    if (session && request.prompt.isEmpty()) {
        const auto hinted = m_context.directory.findByLogin(request.loginHint);
        if (request.loginHint.isEmpty() || (hinted && hinted->id == *session))
            return approve(request, *session, res, false);
    }
    // The page carries the stored request's id, and answerSignInForm needs that id.
    showSignInPage(storeRequest(request), request, request.loginHint, QString(), session, res);
}

void Authority::answerSignInForm(const httplib::Request &req, httplib::Response &res)
{
    const QString requestId = param(req, "request");
    const std::optional<AuthorizationRequest> request = loadRequest(requestId);
    // The stored request must not have expired and must belong to the tenant in the posted path.
    if (!request || request->tenant != HttpReply::capture(req, 1))
        return errorPage(res, 400, QStringLiteral("This sign-in page has expired"), QStringLiteral("Start signing in again from Tovrika."));
    if (param(req, "action") == QLatin1String("cancel")) {
        // The stored request is deleted before redirecting, so the same page cannot be submitted
        // again.
        forgetRequest(requestId);
        return redirectWithError(*request, QStringLiteral("access_denied"), QStringLiteral("Sign-in was cancelled at the sign-in page."), res);
    }
    // A chosen account ("login") wins over typed text; only the typed text is trimmed.
    const QString login = req.has_param("login") ? param(req, "login") : param(req, "typed").trimmed();
    if (login.isEmpty())
        return showSignInPage(requestId, *request, login, QStringLiteral("Type your work e-mail or user name, or choose your account."), sessionUser(req), res);
    const auto person = m_context.directory.findByLogin(login);
    if (!person)
        return showSignInPage(requestId, *request, login, QStringLiteral("Nobody in your organisation signs in as \u201C%1\u201D.").arg(login), sessionUser(req), res);
    // Deleted before approving, so each stored request yields at most one code.
    forgetRequest(requestId);
    approve(*request, person->id, res, true);
}

// Only the sign-in form passes startSession = true; the other paths reuse or skip the browser
// session.
void Authority::approve(const AuthorizationRequest &request, const QString &userId, httplib::Response &res, bool startSession)
{
    // The directory is asked again, so an account removed since the session began is refused.
    const auto person = m_context.directory.person(userId);
    if (!person)
        return redirectWithError(request, QStringLiteral("access_denied"), QStringLiteral("The account is no longer in the directory."), res);
    // A password change ends earlier sign-in sessions; only a forced fresh login gets through.
    if (person->stalePassword && request.prompt != QLatin1String("login"))
        return redirectWithError(request, QStringLiteral("interaction_required"),
                                 QStringLiteral("Your session ended because your password expired or was changed. Sign in again with your current password."), res);
    // The code is tied to the user, tenant, client, redirect address, scope and PKCE challenge
    // that the token call must present again.
    const QString code = m_tokens.issueCode({userId, request.tenant, request.clientId, request.redirectUri, request.scope, request.codeChallenge});
    if (startSession) {
        // The cookie lasts kSessionLifetimeSeconds and is unreadable from page scripts.
        const QString cookie = QStringLiteral("%1=%2; Path=/; HttpOnly; SameSite=Lax; Max-Age=%3")
                                   .arg(QLatin1String(TokenService::kSessionCookie), m_tokens.startSession(userId))
                                   .arg(TokenService::kSessionLifetimeSeconds);
        res.set_header("Set-Cookie", cookie.toStdString());
    }
    // The code and state are percent-encoded, so characters such as "&" cannot break the query
    // string.
    QString location = request.redirectUri + QStringLiteral("?code=") + percentEncoded(code);
    if (request.state)
        location += QStringLiteral("&state=") + percentEncoded(*request.state);
    res.set_header("Cache-Control", "no-store");
    res.set_redirect(location.toStdString(), 302);
}

void Authority::redirectWithError(const AuthorizationRequest &request, const QString &error, const QString &description, httplib::Response &res)
{
    // The error and description are both percent-encoded: "invalid_scope" stays as is, and spaces
    // in the description become %20.
    QString location = request.redirectUri + QStringLiteral("?error=") + percentEncoded(error) + QStringLiteral("&error_description=") + percentEncoded(description);
    if (request.state)
        location += QStringLiteral("&state=") + percentEncoded(*request.state);
    res.set_header("Cache-Control", "no-store");
    res.set_redirect(location.toStdString(), 302);
}

void Authority::showSignInPage(const QString &requestId, const AuthorizationRequest &request, const QString &typed, const QString &message,
                               const std::optional<QString> &sessionUser, httplib::Response &res)
{
    SignInPage::Content content;
    // The form posts to the tenant's authorize path, which answerSignInForm handles.
    content.formAction = QStringLiteral("/%1/oauth2/v2.0/authorize").arg(request.tenant);
    content.requestId = requestId;
    // The whole directory is given to the page for choosing an account.
    content.people = m_context.directory.everyone();
    content.typedLogin = typed;
    content.message = message;
    content.signedInUserId = sessionUser.value_or(QString());
    // Marks the page when prompt=login, the only prompt that gets past a stale password in
    // approve.
    content.forcedLogin = request.prompt == QLatin1String("login");
    HttpReply::html(res, 200, SignInPage::render(content));
}

QString Authority::storeRequest(const AuthorizationRequest &request)
{
    // The id is random and is handed to the browser inside the page; it is the only key to the
    // stored request.
    const QString id = Crypto::randomToken(18);
    const qint64 now = m_context.clock.nowMs();
    m_context.db.transaction([&] {
        // Expired requests are removed each time a new one is stored.
        m_context.db.run("DELETE FROM authorization_requests WHERE expires_at <= ?", now);
        m_context.db.run("INSERT INTO authorization_requests (id, tenant, client_id, redirect_uri, scope, state, code_challenge, login_hint, prompt, expires_at) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         id, request.tenant, request.clientId, request.redirectUri, request.scope, request.state, request.codeChallenge, request.loginHint,
                         request.prompt, now + kRequestLifetimeSeconds * 1000LL);
    });
    return id;
}

std::optional<Authority::AuthorizationRequest> Authority::loadRequest(const QString &id)
{
    return m_context.db.transaction([&]() -> std::optional<AuthorizationRequest> {
        // The expiry is compared again here, so a request that has expired but is not yet deleted
        // is still refused.
        SqlStatement row = m_context.db.query("SELECT tenant, client_id, redirect_uri, scope, state, code_challenge, login_hint, prompt "
                                              "FROM authorization_requests WHERE id = ? AND expires_at > ?",
                                              id, m_context.clock.nowMs());
        if (!row.next())
            return std::nullopt;
        // The fields are in the same order as the SELECT columns; state may be NULL and is read as
        // optional.
        return AuthorizationRequest{row.text(0), row.text(1), row.text(2), row.text(3), row.optionalText(4), row.text(5), row.text(6), row.text(7)};
    });
}

void Authority::forgetRequest(const QString &id)
{
    m_context.db.transaction([&] { m_context.db.run("DELETE FROM authorization_requests WHERE id = ?", id); });
}

std::optional<QString> Authority::sessionUser(const httplib::Request &req) const
{
    // TokenService reads the session from the raw Cookie header; no cookie gives no user.
    return m_tokens.sessionUserFromCookies(QString::fromStdString(req.get_header_value("Cookie")));
}

void Authority::token(const httplib::Request &req, httplib::Response &res)
{
    // Only OAuthError is turned into a 400 JSON reply here.
    try {
        const QString tenant = HttpReply::capture(req, 1);
        if (!isUuid(tenant))
            throw OAuthError::invalidRequest(QStringLiteral("The address names no organisation this service signs in to."));
        // Only the media type's prefix is compared, so "application/x-www-form-urlencoded;
        // charset=UTF-8" passes.
        if (!QString::fromStdString(req.get_header_value("Content-Type")).startsWith(QLatin1String("application/x-www-form-urlencoded")))
            throw OAuthError::invalidRequest(QStringLiteral("The token request must be sent as application/x-www-form-urlencoded."));
        // Form encoding writes a blank as "+"; QUrlQuery would keep it literally.
        const QUrlQuery form(QString::fromUtf8(QByteArray::fromStdString(req.body)).replace(QLatin1Char('+'), QLatin1String("%20")));
        // QUrlQuery keeps repeated keys, so duplicates are found by comparing with the keys seen
        // so far.
        QStringList seen;
        for (const auto &[key, value] : form.queryItems()) {
            if (seen.contains(key))
                throw OAuthError::invalidRequest(QStringLiteral("The parameter \"%1\" was given more than once.").arg(key));
            seen << key;
        }
        // Fully decoded values: with the "+" replaced above, "a+b" arrives as "a%20b" and reads "a
        // b", while a literal plus sent as %2B stays a plus.
        const auto field = [&](const char *name) { return form.queryItemValue(QLatin1String(name), QUrl::FullyDecoded); };
        const auto required = [&](const char *name) {
            const QString value = field(name);
            // An empty value counts as missing, so "code=" is refused just like an absent code.
            if (value.isEmpty())
                throw OAuthError::invalidRequest(QStringLiteral("The parameter \"%1\" is missing.").arg(QLatin1String(name)));
            return value;
        };

        const QString grantType = required("grant_type");
        const QString clientId = required("client_id");
        // The client is checked before the grant type, so an unknown client gets invalid_client
        // even when the grant type is also unsupported.
        if (clientId != QLatin1String(kClientId))
            throw OAuthError::invalidClient(QStringLiteral("The client_id \"%1\" is not registered with this sign-in service.").arg(clientId));
        IssuedTokens tokens;
        if (grantType == QLatin1String("authorization_code")) {
            const QString code = required("code");
            const QString redirectUri = required("redirect_uri");
            // TokenService compares the code with what approve bound to it and checks the verifier
            // against the stored challenge.
            tokens = m_tokens.redeemCode(code, tenant, clientId, redirectUri, required("code_verifier"));
        } else if (grantType == QLatin1String("refresh_token")) {
            tokens = m_tokens.refresh(required("refresh_token"), tenant, clientId);
        } else {
            // Any other grant type, including client_credentials, gets unsupported_grant_type.
            throw OAuthError(QStringLiteral("unsupported_grant_type"), QStringLiteral("The grant_type \"%1\" is not supported.").arg(grantType));
        }
        // Token replies must not be cached, the same as error replies.
        res.set_header("Cache-Control", "no-store");
        res.set_header("Pragma", "no-cache");
        HttpReply::json(res, 200,
                        QJsonObject{{QStringLiteral("token_type"), QStringLiteral("Bearer")},
                                    {QStringLiteral("scope"), tokens.scope},
                                    {QStringLiteral("expires_in"), tokens.expiresInSeconds},
                                    {QStringLiteral("access_token"), tokens.accessToken},
                                    {QStringLiteral("refresh_token"), tokens.refreshToken},
                                    {QStringLiteral("id_token"), tokens.idToken}});
    } catch (const OAuthError &error) {
        oauthError(res, error);
    }
}
