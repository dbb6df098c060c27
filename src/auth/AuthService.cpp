/*
 * Signs in with an OAuth authorization-code flow with PKCE through a web sheet, and exchanges
 * codes and refresh tokens at the token endpoint. The refresh token lives in the keychain, the
 * access token and its expiry in memory, and the display name and sign-in hint in settings. signIn
 * lets concurrent callers share one attempt. signInWithRetry retries once with a forced login
 * after a changed-password failure. validToken returns the cached token or refreshes it, and
 * verifySession reduces its errors to a yes or no.
 */
#include "auth/AuthService.h"

#include "support/Config.h"
#include "auth/AuthError.h"
#include "auth/Keychain.h"
#include "auth/Pkce.h"
#include "platform/SettingsStore.h"
#include "platform/WebAuthSheet.h"
#include "support/TransportError.h"
#include "support/FileLog.h"
#include "support/L10n.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrlQuery>
#include <qcoronetworkreply.h>
#include <qcorosignal.h>

namespace {
const QString kRedirectUri = QStringLiteral("tovrika://auth");
const QString kRefreshTokenAccount = QStringLiteral("refreshToken");
const QString kDisplayNameKey = QStringLiteral("displayName");
const QString kSignInHintKey = QStringLiteral("signInHint");
// Set while the sign-in of this run could not be kept (no refresh token), so the next start
// can say why the user is signed out.
const QString kSessionNotKeptKey = QStringLiteral("signInNotKept");
// A cached access token is reused only while more than 120 seconds of it remain.
constexpr qint64 kRefreshMarginSeconds = 120;

// Refusals of a refresh that only the user can clear by signing in again.
bool isInteractionCode(const QString &code)
{
    // validToken turns these refusal codes into needsInteraction; any other code becomes a flow
    // error.
    return code == QLatin1String("invalid_grant") || code == QLatin1String("interaction_required")
           || code == QLatin1String("login_required") || code == QLatin1String("consent_required");
}

QDateTime distantPast()
{
    // The epoch serves as "no token": it is always earlier than now, so the expiry checks fail.
    return QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
}

QString percentDecoded(const QString &text)
{
    // Invalid escapes are kept as they are, which is what "unchanged when decoding fails" needs.
    return QUrl::fromPercentEncoding(text.toUtf8());
}

std::optional<QString> queryValue(const QUrlQuery &query, const QString &key)
{
    // A missing key gives nothing, while a key present with an empty value gives an empty string.
    if (!query.hasQueryItem(key))
        return std::nullopt;
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

// A value of the authority's form-encoded answer, where "+" stands for a blank.
std::optional<QString> formValue(const QUrlQuery &query, const QString &key)
{
    if (!query.hasQueryItem(key))
        return std::nullopt;
    // The still-encoded value is taken so that a literal '+' can become a blank before decoding:
    // "a+b%2Bc" gives "a b+c".
    QString encoded = query.queryItemValue(key, QUrl::FullyEncoded);
    return QUrl::fromPercentEncoding(encoded.replace(QLatin1Char('+'), QLatin1Char(' ')).toUtf8());
}
} // namespace

AuthService::AuthService(SettingsStore &settings, WebAuthSheet &sheet, QNetworkAccessManager &network, QObject *parent)
    : QObject(parent)
    , expiresAt(distantPast())
    , m_settings(settings)
    , m_sheet(sheet)
    , m_network(network)
    , m_displayName(settings.textValue(kDisplayNameKey))
{
}

QString AuthService::scope()
{
    // offline_access is the standard scope under which the authority may issue a refresh token.
    return QStringLiteral("openid profile offline_access api://%1/access_as_user").arg(Config::service().apiAppId);
}

QUrl AuthService::authorizationUrl(const QString &challenge, const QString &state, bool forceLogin,
                                   const std::optional<QString> &signInHint)
{
    QUrlQuery query;
    const auto add = [&](const QString &key, const QString &value) {
        query.addQueryItem(key, QString::fromUtf8(QUrl::toPercentEncoding(value)));
    };
    add(QStringLiteral("client_id"), Config::service().clientId);
    add(QStringLiteral("response_type"), QStringLiteral("code"));
    add(QStringLiteral("redirect_uri"), kRedirectUri);
    add(QStringLiteral("response_mode"), QStringLiteral("query"));
    add(QStringLiteral("scope"), scope());
    add(QStringLiteral("code_challenge"), challenge);
    add(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    add(QStringLiteral("state"), state);
    // Exactly one of the three is added: prompt=login when forced, else login_hint for a stored
    // non-GUID hint, else prompt=select_account.
    if (forceLogin)
        add(QStringLiteral("prompt"), QStringLiteral("login"));
    else if (signInHint && !isOpaqueGuidUsername(*signInHint))
        add(QStringLiteral("login_hint"), *signInHint);
    else
        add(QStringLiteral("prompt"), QStringLiteral("select_account"));

    QUrl url = Config::authorizeUrl();
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

QByteArray AuthService::formBody(const Form &form)
{
    QByteArrayList pairs;
    for (const auto &[key, value] : form)
        pairs << key.toUtf8() + '=' + QUrl::toPercentEncoding(value);
    return pairs.join('&');
}

std::optional<QString> AuthService::claim(const QString &idToken, const QString &name)
{
    // A JWT is header.payload.signature; the payload is base64url without padding.
    const QStringList pieces = idToken.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return std::nullopt;
    QString payload = pieces[1];
    payload.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    // Padding to a multiple of 4: a 10-character payload gets two '=' signs.
    while (payload.size() % 4 != 0)
        payload.append(QLatin1Char('='));
    const auto decoded = QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*decoded);
    const QJsonValue value = document.object().value(name);
    if (!document.isObject() || !value.isString())
        return std::nullopt;
    return value.toString();
}

bool AuthService::isOpaqueGuidUsername(const QString &text)
{
    static const QRegularExpression guid(QStringLiteral(
        "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    // Only the part before the first '@' is tested, so "<guid>@tenant" counts as opaque. Text
    // without '@' is tested whole.
    return guid.match(text.section(QLatin1Char('@'), 0, 0)).hasMatch();
}

bool AuthService::isStalePasswordSession(const QString &text)
{
    const QString upper = percentDecoded(text).toUpper();
    // Both spellings are checked because a form-encoded description may keep '+' for the blank.
    return upper.contains(QLatin1String("AADSTS50133")) || upper.contains(QLatin1String("PASSWORD+EXPIR"))
           || upper.contains(QLatin1String("PASSWORD EXPIR"));
}

std::optional<QString> AuthService::friendlyAuthError(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    const QString decoded = percentDecoded(*text);
    if (isStalePasswordSession(decoded))
        return L10n::tr(QStringLiteral("Your work password was changed or expired. Sign in again with your current password."));
    return decoded;
}

QCoro::Task<std::optional<QString>> AuthService::exchange(Form form)
{
    form << std::pair(QStringLiteral("client_id"), Config::service().clientId) << std::pair(QStringLiteral("scope"), scope());
    // Precondition: the form's first pair is grant_type, since the grant kind is read from it.
    // This decides whether errors are returned or thrown.
    const bool codeGrant = form.first().second == QLatin1String("authorization_code");

    QNetworkRequest request(Config::tokenUrl());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(tokenTimeoutMs);
    QElapsedTimer clock;
    clock.start();
    QNetworkReply *reply = co_await m_network.post(request, formBody(form));
    reply->deleteLater();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No HTTP status means the request itself failed or timed out, and this is reported as a
    // transport error.
    if (!status.isValid())
        throw TransportError::fromReply(*reply, clock.elapsed(), tokenTimeoutMs);
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
    if (!document.isObject())
        throw AuthError::flow(L10n::tr(QStringLiteral("The sign-in service returned an unexpected response.")));
    const QJsonObject object = document.object();

    const QJsonValue accessToken = object.value(QStringLiteral("access_token"));
    if (status.toInt() == 200 && accessToken.isString()) {
        m_accessToken = accessToken.toString();
        const QJsonValue expiresIn = object.value(QStringLiteral("expires_in"));
        // A missing expires_in counts as 3600 seconds. expires_in 3599 sets the expiry 3,599,000
        // ms from now.
        expiresAt = QDateTime::currentDateTimeUtc().addMSecs(qint64((expiresIn.isDouble() ? expiresIn.toDouble() : 3600) * 1000));
        // A refresh grant without a new refresh token keeps the stored one. Only a code grant
        // without one removes it and sets the not-kept flag.
        if (const QJsonValue refresh = object.value(QStringLiteral("refresh_token")); refresh.isString()) {
            Keychain::write(kRefreshTokenAccount, refresh.toString());
            m_settings.remove(kSessionNotKeptKey);
        } else if (codeGrant) {
            // Without a refresh token the sign-in lasts as long as its access token and this run.
            FileLog::write(QStringLiteral("sign-in: no refresh token in the reply; signed in for this run only"));
            Keychain::remove(kRefreshTokenAccount); // an older session's, not this one's
            m_settings.setValue(kSessionNotKeptKey, true);
        }
        if (const QJsonValue idToken = object.value(QStringLiteral("id_token")); idToken.isString()) {
            const auto userName = claim(idToken.toString(), QStringLiteral("preferred_username"));
            std::optional<QString> name = claim(idToken.toString(), QStringLiteral("name"));
            // The name claim is preferred, with preferred_username as the fallback. The hint is
            // stored only when the username is not GUID-shaped.
            if (!name)
                name = userName;
            if (name) {
                m_displayName = name;
                m_settings.setValue(kDisplayNameKey, *name);
            }
            if (userName && !isOpaqueGuidUsername(*userName))
                m_settings.setValue(kSignInHintKey, *userName);
        }
        co_return std::nullopt;
    }

    if (const QJsonValue error = object.value(QStringLiteral("error")); error.isString()) {
        // Refresh errors are returned as their code for validToken to classify. Code-grant errors
        // are thrown with the authority's description as both the message and the detail.
        if (!codeGrant)
            co_return error.toString();
        const QJsonValue description = object.value(QStringLiteral("error_description"));
        const QString text = description.isString() ? description.toString() : error.toString();
        throw AuthError::flow(text, text);
    }
    // For example a 500 reply with no error field gives "Sign-in failed (HTTP 500).".
    throw AuthError::flow(L10n::tr(QStringLiteral("Sign-in failed (HTTP {status}).")).replace(QStringLiteral("{status}"), QString::number(status.toInt())));
}

QCoro::Task<QString> AuthService::validToken()
{
    // co_return of an lvalue moves from it (QCoro 0.8), so the member is returned as a copy.
    if (m_accessToken && QDateTime::currentDateTimeUtc().secsTo(expiresAt) > kRefreshMarginSeconds)
        co_return QString(*m_accessToken);

    const auto refreshToken = Keychain::read(kRefreshTokenAccount);
    if (!refreshToken)
        throw AuthError::notSignedIn();

    Form refresh;
    refresh << std::pair(QStringLiteral("grant_type"), QStringLiteral("refresh_token"))
            << std::pair(QStringLiteral("refresh_token"), *refreshToken);
    // On success exchange returns nothing and has already set m_accessToken and expiresAt.
    const auto code = co_await exchange(refresh);
    if (code) {
        if (isInteractionCode(*code)) {
            FileLog::write(QStringLiteral("session needs interaction: refresh returned %1").arg(*code));
            reportEvent(QStringLiteral("needs_interaction"), *code);
            throw AuthError::needsInteraction();
        }
        throw AuthError::flow(L10n::tr(QStringLiteral("Could not refresh your session ({error}).")).replace(QStringLiteral("{error}"), *code));
    }
    if (!m_accessToken)
        throw AuthError::notSignedIn();
    co_return QString(*m_accessToken);
}

QCoro::Task<> AuthService::signInOnce(bool forceLogin)
{
    // The verifier stays local and is sent only with the code exchange; the authority sees only
    // its challenge. The state ties the redirect to this attempt.
    const QString verifier = Pkce::randomUrlSafe(32);
    const QString state = Pkce::randomUrlSafe(16);
    const QUrl url = authorizationUrl(Pkce::challenge(verifier), state, forceLogin, m_settings.textValue(kSignInHintKey));

    QUrl redirect;
    try {
        redirect = co_await m_sheet.present(url);
    } catch (const PlatformError &error) {
        // Marked as a cancellation so that signInWithRetry reports sign_in_cancelled rather than a
        // failure.
        if (error.domain() == WebAuthSheetErrors::domain() && error.code() == WebAuthSheetErrors::cancelled)
            throw AuthError::cancelled(error.description());
        throw AuthError::flow(error.description());
    }

    const QUrlQuery query(redirect);
    const auto returnedState = queryValue(query, QStringLiteral("state"));
    const auto code = queryValue(query, QStringLiteral("code"));
    // A mismatched or missing state rejects the code, and the redirect is treated as an error.
    if (returnedState == state && code && !code->isEmpty()) {
        Form form;
        form << std::pair(QStringLiteral("grant_type"), QStringLiteral("authorization_code"))
             << std::pair(QStringLiteral("code"), *code) << std::pair(QStringLiteral("code_verifier"), verifier)
             << std::pair(QStringLiteral("redirect_uri"), kRedirectUri);
        co_await exchange(form);
        co_return;
    }

    // The reason is error_description, else error; an empty value in either counts as none.
    std::optional<QString> reason = formValue(query, QStringLiteral("error_description"));
    if (!reason || reason->isEmpty())
        reason = formValue(query, QStringLiteral("error"));
    if (reason && reason->isEmpty())
        reason.reset();
    // The raw reason goes along as the detail, so isStalePasswordSession can still find its
    // markers after friendlyAuthError has replaced the message.
    throw AuthError::flow(friendlyAuthError(reason).value_or(L10n::tr(QStringLiteral("No authorization code was returned."))),
                          reason.value_or(QString()));
}

QCoro::Task<> AuthService::signIn()
{
    // A second caller waits for the running attempt and gets the same outcome: the stored
    // exception is rethrown to every caller that joined.
    if (m_signingIn) {
        // Join the sign-in that is already waiting for the user.
        co_await qCoro(this, &AuthService::signInFinished);
        if (m_signInFailure)
            std::rethrow_exception(m_signInFailure);
        co_return;
    }

    m_signingIn = true;
    // Cleared before the attempt, so callers that join it do not see an earlier failure.
    m_signInFailure = nullptr;
    try {
        co_await signInWithRetry();
    } catch (...) {
        m_signInFailure = std::current_exception();
    }
    // The flag is cleared before the signal, so a caller woken by it can start a fresh sign-in.
    m_signingIn = false;
    emit signInFinished();
    if (m_signInFailure)
        std::rethrow_exception(m_signInFailure);
}

QCoro::Task<> AuthService::signInWithRetry()
{
    try {
        co_await signInOnce(false);
        reportEvent(QStringLiteral("sign_in_ok"), QString());
        co_return;
    } catch (const AuthError &error) {
        // Errors of other kinds propagate without an event report.
        if (error.kind() != AuthError::Kind::flow)
            throw;
        // The authority's own text tells a session ended by a changed password; the message
        // shown to the user no longer carries its markers.
        if (!isStalePasswordSession(error.detail())) {
            reportEvent(error.isCancellation() ? QStringLiteral("sign_in_cancelled") : QStringLiteral("sign_in_fail"),
                        error.description().left(80));
            throw;
        }
    }
    FileLog::write(QStringLiteral("sign-in retry after stale password session"));
    // The second attempt forces a fresh login; a failure here propagates with no event reported.
    co_await signInOnce(true);
    reportEvent(QStringLiteral("sign_in_ok"), QStringLiteral("retry"));
}

void AuthService::cancelSignIn()
{
    m_sheet.cancel();
}

bool AuthService::deliverRedirect(const QUrl &url)
{
    return m_sheet.deliverRedirect(url);
}

bool AuthService::hasSession() const
{
    // A stored refresh token counts as a session even when the access token has expired.
    if (Keychain::read(kRefreshTokenAccount))
        return true;
    return m_accessToken && QDateTime::currentDateTimeUtc() < expiresAt;
}

bool AuthService::takeSessionNotKeptNotice()
{
    // The flag is removed on first read. The notice holds only if no refresh token has been stored
    // since.
    if (m_settings.boolValue(kSessionNotKeptKey) != true)
        return false;
    m_settings.remove(kSessionNotKeptKey);
    return !Keychain::read(kRefreshTokenAccount);
}

// The hint is removed too, so the next sign-in asks for the e-mail again.
void AuthService::signOut()
{
    Keychain::remove(kRefreshTokenAccount);
    m_settings.remove(kSessionNotKeptKey);
    m_accessToken.reset();
    expiresAt = distantPast();
    m_displayName.reset();
    m_settings.remove(kDisplayNameKey);
    m_settings.remove(kSignInHintKey);
}

QCoro::Task<bool> AuthService::verifySession()
{
    if (!hasSession())
        co_return false;
    try {
        co_await validToken();
        co_return true;
    } catch (const AuthError &error) {
        // A missing or expired session counts as signed out. needsInteraction keeps the sign-in,
        // and the service's expiry callback is not called here.
        switch (error.kind()) {
        case AuthError::Kind::notSignedIn:
        case AuthError::Kind::sessionExpired:
            co_return false;
        case AuthError::Kind::needsInteraction:
            FileLog::write(QStringLiteral("session check: interaction required, keeping sign-in"));
            co_return true;
        case AuthError::Kind::flow:
            break;
        }
        FileLog::write(QStringLiteral("session check inconclusive: %1").arg(error.description()));
    } catch (const UserFacingError &error) {
        FileLog::write(QStringLiteral("session check inconclusive: %1").arg(error.description()));
    }
    // Inconclusive checks, such as transport failures or other flow errors, keep the session, so a
    // failed network check does not sign the user out.
    co_return true;
}

void AuthService::reportEvent(const QString &event, const QString &code)
{
    if (onAuthEvent)
        onAuthEvent(event, code);
}
