/*
 * Tests the sign-in service against a fake HTTP server standing in for the token endpoint and a
 * fake web sheet standing in for the sign-in page. Pure helpers are checked first: PKCE values,
 * the authorization URL, form encoding, claim reading and error wording. The fixture then drives
 * the authorization-code exchange, refreshes near expiry, refused refreshes and sign-out. Across
 * them it checks what is kept in the keychain and settings, which events are reported, and what
 * must never reach the log. Each test points the service configuration at the fake server and
 * restores the saved configuration when it ends.
 */
#include "TestSupport.h"
#include "support/Config.h"
#include "auth/AuthError.h"
#include "auth/AuthService.h"
#include "auth/Keychain.h"
#include "auth/Pkce.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakePlatform.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace {
// Builds an unsigned token from three dot-separated pieces: a fixed first piece, the claims as
// base64url without padding, and a dummy signature. Only the middle piece carries data for
// `claim`.
QString idToken(const QJsonObject &claims)
{
    return QStringLiteral("eyJhbGciOiJub25lIn0.") + Pkce::base64UrlNoPadding(QJsonDocument(claims).toJson()) + QStringLiteral(".sig");
}

// A token-endpoint reply holding `access_token` plus any extra fields. An `access_token` in
// `extra` is overwritten by the argument.
QByteArray tokenReply(const QString &accessToken, const QJsonObject &extra = {})
{
    QJsonObject reply = extra;
    reply.insert(QStringLiteral("access_token"), accessToken);
    return QJsonDocument(reply).toJson();
}

// Decoded fully, so percent-escapes and plus signs in the value come back as plain text before
// comparing.
QString queryItem(const QUrl &url, const QString &key)
{
    return QUrlQuery(url).queryItemValue(key, QUrl::FullyDecoded);
}

// Token requests are form-encoded, so their body parses as a query string.
QUrlQuery form(const FakeHttpServer::Request &request)
{
    return QUrlQuery(QString::fromUtf8(request.body));
}

// The service against a scripted token endpoint and a scripted sign-in page.
struct AuthFixture : ::testing::Test {
    // `saved` is a member initialised before this body runs, so it holds the configuration from
    // before the authority is pointed at the fake server under `/tenant`.
    AuthFixture()
    {
        Config::Service service = Config::service();
        service.authority = server.url(QStringLiteral("/tenant"));
        Config::setService(service);
        auth.onAuthEvent = [this](const QString &event, const QString &code) { events << event + QLatin1Char('/') + code; };
    }
    ~AuthFixture() override { Config::setService(saved); }

    // The sign-in page approves with a code and the state it was given.
    void approveSignIns()
    {
        // The returned redirect echoes the `state` from the presented URL. The service rejects a
        // redirect whose state differs (see the forged case), so this is what makes the sign-in
        // succeed.
        fake.webAuth.respond = [](const QUrl &url) {
            return QUrl(QStringLiteral("tovrika://auth?code=the-code&state=") + queryItem(url, QStringLiteral("state")));
        };
    }
    // Folds success and failure into one comparable value; failures get an "error: " prefix so
    // they cannot be mistaken for a token.
    std::optional<QString> tokenOrError()
    {
        QString token;
        const auto failure = TestSupport::failureOf(auth.validToken(), &token);
        return failure ? QStringLiteral("error: ") + *failure : token;
    }
    std::optional<QString> signInError() { return TestSupport::failureOf(auth.signIn()); }

    Config::Service saved = Config::service();
    TestSupport::PrivateHome home;
    FakePlatform fake;
    FakeHttpServer server;
    QNetworkAccessManager network;
    AuthService auth{fake.settings, fake.webAuth, network};
    QStringList events;
};
} // namespace

// A fixed verifier with a known challenge checks the SHA-256 plus base64url step. Random values
// are base64url without padding: 32 bytes give ceil(32·4/3) = 43 characters, and 16 give 22.
TEST(Pkce, ChallengeOfTheRfc7636Example)
{
    EXPECT_EQ(Pkce::challenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    static const QRegularExpression urlSafe(QStringLiteral("^[A-Za-z0-9_-]+$"));
    EXPECT_EQ(Pkce::randomUrlSafe(32).size(), 43);
    EXPECT_EQ(Pkce::randomUrlSafe(16).size(), 22);
    EXPECT_TRUE(urlSafe.match(Pkce::randomUrlSafe(32)).hasMatch());
    EXPECT_NE(Pkce::randomUrlSafe(32), Pkce::randomUrlSafe(32));
}

TEST(AuthService, AuthorizationUrlItemsInOrder)
{
    // The item order is checked as well as the values, so any new item must be added at the
    // expected position.
    const QUrl url = AuthService::authorizationUrl(QStringLiteral("chal"), QStringLiteral("st"), false, QStringLiteral("ana@example.com"));
    EXPECT_TRUE(url.path().endsWith(QStringLiteral("/oauth2/v2.0/authorize")));
    QStringList keys;
    for (const auto &[key, value] : QUrlQuery(url).queryItems())
        keys << key;
    EXPECT_EQ(keys, (QStringList{"client_id", "response_type", "redirect_uri", "response_mode", "scope", "code_challenge",
                                 "code_challenge_method", "state", "login_hint"}));
    EXPECT_EQ(queryItem(url, QStringLiteral("redirect_uri")), QStringLiteral("tovrika://auth"));
    EXPECT_TRUE(queryItem(url, QStringLiteral("scope")).startsWith(QStringLiteral("openid profile offline_access api://")));
    EXPECT_EQ(queryItem(url, QStringLiteral("login_hint")), QStringLiteral("ana@example.com"));

    struct Case {
        bool force;
        std::optional<QString> hint;
        QString key;
        QString value;
    };
    // Forcing a sign-in gives `prompt=login`, otherwise `select_account`. In all three cases no
    // `login_hint` is sent: not when forced, not when none is given, and not for a username that
    // is a bare GUID.
    for (const Case &c : {Case{true, QStringLiteral("ana@example.com"), QStringLiteral("prompt"), QStringLiteral("login")},
                          Case{false, std::nullopt, QStringLiteral("prompt"), QStringLiteral("select_account")},
                          Case{false, QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e@example.com"), QStringLiteral("prompt"),
                               QStringLiteral("select_account")}}) {
        const QUrl other = AuthService::authorizationUrl(QStringLiteral("c"), QStringLiteral("s"), c.force, c.hint);
        EXPECT_EQ(queryItem(other, c.key), c.value);
        EXPECT_FALSE(QUrlQuery(other).hasQueryItem(QStringLiteral("login_hint")));
    }
}

TEST(AuthService, HelperRules)
{
    // Space becomes %20 rather than "+", "+" and "/" are escaped, "é" becomes its two UTF-8 bytes,
    // and "~._-" stay as they are.
    EXPECT_EQ(AuthService::formBody({{"grant_type", "refresh_token"}, {"refresh_token", "a b+c/é~._-"}}),
              QByteArray("grant_type=refresh_token&refresh_token=a%20b%2Bc%2F%C3%A9~._-"));

    const QString token = idToken({{"name", "Ana Lima"}, {"preferred_username", "ana@example.com"}, {"n", 3}});
    EXPECT_EQ(AuthService::claim(token, QStringLiteral("name")), QStringLiteral("Ana Lima"));
    // Only string claims are returned; the numeric `n` yields nothing, as does a token without
    // three pieces or with an undecodable middle.
    EXPECT_EQ(AuthService::claim(token, QStringLiteral("n")), std::nullopt);
    EXPECT_EQ(AuthService::claim(QStringLiteral("only-one-piece"), QStringLiteral("name")), std::nullopt);
    EXPECT_EQ(AuthService::claim(QStringLiteral("a.!!!.c"), QStringLiteral("name")), std::nullopt);

    EXPECT_TRUE(AuthService::isOpaqueGuidUsername(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E@contoso.com")));
    EXPECT_TRUE(AuthService::isOpaqueGuidUsername(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e")));
    // A GUID counts as opaque only as the whole name or as the part before "@", in either letter
    // case; a GUID after the "@" does not.
    EXPECT_FALSE(AuthService::isOpaqueGuidUsername(QStringLiteral("ana@0f8fad5b-d9cb-469f-a165-70867728950e")));

    // The description may arrive still encoded (%3A, "+" for blanks), and it is matched either
    // way.
    EXPECT_TRUE(AuthService::isStalePasswordSession(QStringLiteral("AADSTS50133%3A+Session+is+invalid")));
    EXPECT_TRUE(AuthService::isStalePasswordSession(QStringLiteral("your password+expired")));
    EXPECT_FALSE(AuthService::isStalePasswordSession(QStringLiteral("access_denied")));
    EXPECT_EQ(AuthService::friendlyAuthError(QStringLiteral("User%20declined")), QStringLiteral("User declined"));
    // An empty description gives no message, so callers fall back to their own wording.
    EXPECT_EQ(AuthService::friendlyAuthError(QStringLiteral("")), std::nullopt);
    EXPECT_EQ(AuthService::friendlyAuthError(QStringLiteral("AADSTS50133")),
              QStringLiteral("Your work password was changed or expired. Sign in again with your current password."));
}

// The first call has no access token yet and must refresh. The reply's new refresh token replaces
// the stored one, and the request carries no authorization header.
TEST_F(AuthFixture, RefreshesOnlyWithinTwoMinutesOfExpiry)
{
    Keychain::write(QStringLiteral("refreshToken"), QStringLiteral("r1"));
    server.enqueue(200, tokenReply(QStringLiteral("a1"), {{"expires_in", 3600}, {"refresh_token", "r2"}}));
    EXPECT_EQ(tokenOrError(), QStringLiteral("a1"));
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests[0].path, QByteArray("/tenant/oauth2/v2.0/token"));
    EXPECT_EQ(server.requests[0].headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
    EXPECT_FALSE(server.requests[0].headers.contains("authorization"));
    EXPECT_EQ(form(server.requests[0]).queryItemValue(QStringLiteral("refresh_token")), QStringLiteral("r1"));
    EXPECT_EQ(Keychain::read(QStringLiteral("refreshToken")), QStringLiteral("r2"));

    // 122 s before expiry is outside the 120 s window, so the cached "a1" comes back and no
    // request is made.
    auth.expiresAt = QDateTime::currentDateTimeUtc().addSecs(122);
    EXPECT_EQ(tokenOrError(), QStringLiteral("a1"));
    EXPECT_EQ(server.requests.size(), 1);

    // No "expires_in": an hour. No "refresh_token": the stored one stays.
    server.enqueue(200, tokenReply(QStringLiteral("a2")));
    // At 119 s the window is entered and a refresh is sent. The reply lacks `expires_in`, so the
    // new expiry is about 3600 s ahead, within 5 s of test slack.
    auth.expiresAt = QDateTime::currentDateTimeUtc().addSecs(119);
    EXPECT_EQ(tokenOrError(), QStringLiteral("a2"));
    EXPECT_EQ(server.requests.size(), 2);
    EXPECT_NEAR(QDateTime::currentDateTimeUtc().secsTo(auth.expiresAt), 3600, 5);
    EXPECT_EQ(Keychain::read(QStringLiteral("refreshToken")), QStringLiteral("r2"));
    // The refresh token value must never be written to the log.
    EXPECT_FALSE(home.readLog().contains(QStringLiteral("r2")));
}

TEST_F(AuthFixture, RefusedRefreshes)
{
    Keychain::write(QStringLiteral("refreshToken"), QStringLiteral("r1"));
    // Each of these four codes means the user must sign in again. Each gives the same
    // expired-session message, a log line and a `needs_interaction` event carrying the code.
    for (const char *code : {"invalid_grant", "interaction_required", "login_required", "consent_required"}) {
        server.enqueue(400, QByteArray(R"({"error": ")") + code + "\"}");
        EXPECT_EQ(tokenOrError(), QStringLiteral("error: Your Tovrika sign-in has expired. Sign in again to keep sharing."));
        EXPECT_TRUE(home.readLog().contains(QStringLiteral("session needs interaction: refresh returned ") + QLatin1String(code)));
        EXPECT_EQ(events.last(), QStringLiteral("needs_interaction/") + QLatin1String(code));
    }
    // Three other failure shapes: an unknown error code is quoted, a non-JSON body gives a generic
    // message, and JSON without an `error` field reports the HTTP status.
    server.enqueue(400, R"({"error": "temporarily_unavailable"})");
    EXPECT_EQ(tokenOrError(), QStringLiteral("error: Could not refresh your session (temporarily_unavailable)."));
    server.enqueue(502, "<html>bad gateway</html>");
    EXPECT_EQ(tokenOrError(), QStringLiteral("error: The sign-in service returned an unexpected response."));
    server.enqueue(503, "{}");
    EXPECT_EQ(tokenOrError(), QStringLiteral("error: Sign-in failed (HTTP 503)."));
    // A refused refresh keeps the refresh token; only sign-out removes it.
    EXPECT_EQ(Keychain::read(QStringLiteral("refreshToken")), QStringLiteral("r1"));

    // After sign-out there is no refresh token left, so no request is made and the user is told to
    // sign in.
    auth.signOut();
    EXPECT_EQ(tokenOrError(), QStringLiteral("error: You need to sign in to Tovrika first."));
}

// One full sign-in: the code is exchanged, then the display name and hint are read from the ID
// token and stored.
TEST_F(AuthFixture, SignInExchangesTheCodeAndRemembersTheUser)
{
    approveSignIns();
    server.enqueue(200, tokenReply(QStringLiteral("a1"), {{"refresh_token", "r1"},
                                                          {"id_token", idToken({{"name", "Ana Lima"},
                                                                                {"preferred_username", "ana@example.com"}})}}));
    EXPECT_EQ(signInError(), std::nullopt);
    EXPECT_EQ(events, QStringList{QStringLiteral("sign_in_ok/")});
    EXPECT_EQ(auth.displayName(), QStringLiteral("Ana Lima"));
    EXPECT_EQ(fake.settings.textValue(QStringLiteral("displayName")), QStringLiteral("Ana Lima"));
    EXPECT_EQ(fake.settings.textValue(QStringLiteral("signInHint")), QStringLiteral("ana@example.com"));
    EXPECT_EQ(Keychain::read(QStringLiteral("refreshToken")), QStringLiteral("r1"));

    const QUrl page = fake.webAuth.presented.first();
    const QUrlQuery exchange = form(server.requests.first());
    EXPECT_EQ(exchange.queryItemValue(QStringLiteral("grant_type")), QStringLiteral("authorization_code"));
    EXPECT_EQ(exchange.queryItemValue(QStringLiteral("code")), QStringLiteral("the-code"));
    EXPECT_EQ(exchange.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded), QStringLiteral("tovrika://auth"));
    // Hashing the verifier sent to the token endpoint must give the challenge shown on the sign-in
    // page, which proves both came from one PKCE pair.
    EXPECT_EQ(Pkce::challenge(exchange.queryItemValue(QStringLiteral("code_verifier"), QUrl::FullyDecoded)),
              queryItem(page, QStringLiteral("code_challenge")));
    // The authorization code must not be logged.
    EXPECT_FALSE(home.readLog().contains(QStringLiteral("the-code")));

    // Sign-out clears the display name, the stored hint and the keychain entry.
    auth.signOut();
    EXPECT_EQ(auth.displayName(), std::nullopt);
    EXPECT_FALSE(fake.settings.value(QStringLiteral("signInHint")).has_value());
    EXPECT_FALSE(Keychain::read(QStringLiteral("refreshToken")).has_value());
}

// A reply without a refresh token signs in for this run only, and the next start knows why
// the user is signed out.
TEST_F(AuthFixture, WithoutARefreshTokenTheSignInLastsThisRunOnly)
{
    // A refresh token from an earlier session exists before this sign-in; the reply without one
    // removes it instead of keeping it.
    Keychain::write(QStringLiteral("refreshToken"), QStringLiteral("an older session's"));
    approveSignIns();
    server.enqueue(200, tokenReply(QStringLiteral("a1"), {{"expires_in", 3600}}));
    EXPECT_EQ(signInError(), std::nullopt);
    EXPECT_TRUE(auth.hasSession());
    EXPECT_FALSE(Keychain::read(QStringLiteral("refreshToken")).has_value());
    EXPECT_TRUE(home.readLog().contains(QStringLiteral("sign-in: no refresh token in the reply; signed in for this run only")));

    // A fresh service on the same settings stands for the next start. It has no session, and its
    // notice is given once, then consumed.
    AuthService nextRun(fake.settings, fake.webAuth, network);
    EXPECT_FALSE(nextRun.hasSession());
    EXPECT_TRUE(nextRun.takeSessionNotKeptNotice());
    EXPECT_FALSE(nextRun.takeSessionNotKeptNotice()); // said once

    // A full sign-in later clears it.
    server.enqueue(200, tokenReply(QStringLiteral("a2"), {{"refresh_token", "r2"}}));
    EXPECT_EQ(signInError(), std::nullopt);
    // A sign-in that stores a refresh token clears the notice for later starts.
    EXPECT_FALSE(AuthService(fake.settings, fake.webAuth, network).takeSessionNotKeptNotice());
}

TEST_F(AuthFixture, OpaqueUserNameIsNoHintForTheNextSignIn)
{
    approveSignIns();
    // The username is a GUID before "@", so it is not stored as a hint. The next sign-in then asks
    // to pick an account.
    server.enqueue(200, tokenReply(QStringLiteral("a1"), {{"id_token", idToken({{"name", "Bo Reyes"},
                                                                                 {"preferred_username", "0f8fad5b-d9cb-469f-a165-70867728950e@example.com"}})}}));
    EXPECT_EQ(signInError(), std::nullopt);
    EXPECT_EQ(auth.displayName(), QStringLiteral("Bo Reyes"));
    EXPECT_FALSE(fake.settings.value(QStringLiteral("signInHint")).has_value());

    server.enqueue(200, tokenReply(QStringLiteral("a2")));
    EXPECT_EQ(signInError(), std::nullopt);
    EXPECT_EQ(queryItem(fake.webAuth.presented.last(), QStringLiteral("prompt")), QStringLiteral("select_account"));
}

TEST_F(AuthFixture, StalePasswordGetsOneForcedRetry)
{
    int pages = 0;
    // The first page fails with a description that is encoded twice (%253A), as a redirect carries
    // it. The second page approves, so the stale-password case should lead to exactly one forced
    // retry.
    fake.webAuth.respond = [&](const QUrl &url) {
        if (++pages == 1)
            return QUrl(QStringLiteral("tovrika://auth?error=invalid_grant&error_description=AADSTS50133%253A%2BSession%2Binvalid"));
        return QUrl(QStringLiteral("tovrika://auth?code=c2&state=") + queryItem(url, QStringLiteral("state")));
    };
    server.enqueue(200, tokenReply(QStringLiteral("a1")));
    EXPECT_EQ(signInError(), std::nullopt);
    EXPECT_EQ(pages, 2);
    // The retry page was opened with `prompt=login`, and the single success event names the retry.
    EXPECT_EQ(queryItem(fake.webAuth.presented.last(), QStringLiteral("prompt")), QStringLiteral("login"));
    EXPECT_EQ(events, QStringList{QStringLiteral("sign_in_ok/retry")});
    EXPECT_TRUE(home.readLog().contains(QStringLiteral("sign-in retry after stale password session")));
}

TEST_F(AuthFixture, FailedSignInsReportTheirEvent)
{
    // A different state and no error items.
    fake.webAuth.respond = [](const QUrl &) { return QUrl(QStringLiteral("tovrika://auth?code=c&state=forged")); };
    EXPECT_EQ(signInError(), QStringLiteral("No authorization code was returned."));
    EXPECT_EQ(events.last(), QStringLiteral("sign_in_fail/No authorization code was returned."));

    // Cancelling the sheet is a thrown platform error. It gets its own `sign_in_cancelled` event,
    // and its message is passed on unchanged.
    fake.webAuth.respond = [](const QUrl &) -> QUrl {
        throw PlatformError(WebAuthSheetErrors::domain(), WebAuthSheetErrors::cancelled, QStringLiteral("Sign-in was cancelled."));
    };
    EXPECT_EQ(signInError(), QStringLiteral("Sign-in was cancelled."));
    EXPECT_EQ(events.last(), QStringLiteral("sign_in_cancelled/Sign-in was cancelled."));

    // The authority's answer is form-encoded: "+" is a blank, "%2B" a plus.
    fake.webAuth.respond = [](const QUrl &) {
        return QUrl(QStringLiteral("tovrika://auth?error=invalid_request&error_description=unsupported+prompt+value+requested%2B1"));
    };
    EXPECT_EQ(signInError(), QStringLiteral("unsupported prompt value requested+1"));

    approveSignIns();
    // A refused code exchange reports the endpoint's `error_description`. Afterwards no sign-in
    // may stay marked as in progress.
    server.enqueue(400, R"({"error": "invalid_grant", "error_description": "The code has expired."})");
    EXPECT_EQ(signInError(), QStringLiteral("The code has expired."));
    EXPECT_EQ(events.last(), QStringLiteral("sign_in_fail/The code has expired."));
    EXPECT_FALSE(auth.signInInProgress());
}

TEST_F(AuthFixture, VerifySessionKeepsTheUserWhenInDoubt)
{
    bool valid = true;
    // `verifySession` is a coroutine, so it is awaited inside a task that `TestSupport::run`
    // drives to completion.
    const auto verify = [&] {
        EXPECT_TRUE(TestSupport::run([](AuthService *auth, bool *valid) -> QCoro::Task<> {
            *valid = co_await auth->verifySession();
        }(&auth, &valid)));
    };

    verify();
    // Without a stored refresh token there is nothing to verify, so the session is reported
    // invalid.
    EXPECT_FALSE(valid); // no refresh token at all

    Keychain::write(QStringLiteral("refreshToken"), QStringLiteral("r1"));
    server.enqueue(400, R"({"error": "interaction_required"})");
    verify();
    // Unlike `validToken`, a check that needs interaction keeps the user signed in.
    EXPECT_TRUE(valid);
    EXPECT_TRUE(home.readLog().contains(QStringLiteral("session check: interaction required, keeping sign-in")));

    // No network: the token endpoint is a closed port.
    Config::Service unreachable = Config::service();
    // Port 9 on loopback is expected to refuse connections, so the check cannot reach the
    // endpoint. It cannot decide, and it keeps the session. The fixture's destructor restores the
    // configuration.
    unreachable.authority = QUrl(QStringLiteral("http://127.0.0.1:9/tenant"));
    Config::setService(unreachable);
    verify();
    EXPECT_TRUE(valid);
    EXPECT_TRUE(home.readLog().contains(QStringLiteral("session check inconclusive: ")));
}
