#include "support/LogRedaction.h"

#include <QRegularExpression>

namespace {

// Parameters and JSON fields whose values are credentials, in either spelling.
const QString kSecretNames = QStringLiteral(
    "access_token|accessToken|refresh_token|refreshToken|id_token|idToken|code_verifier|codeVerifier|"
    "client_secret|clientSecret|assertion|password|code|token");

const QRegularExpression &namedSecret()
{
    // name=value (query strings, forms), "name": "value" (JSON), name: value (plain text).
    // The value ends where a query string, JSON or sentence would end it.
    static const QRegularExpression pattern(
        QStringLiteral("(?<![A-Za-z0-9_])(") + kSecretNames
            + QStringLiteral(")(\"?\\s*[:=]\\s*\"?|%3D)([^\\s&\"',;()\\[\\]{}<>]+)"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression &authorizationValue()
{
    static const QRegularExpression pattern(QStringLiteral("\\b(Bearer|Basic)\\s+[A-Za-z0-9._~+/=-]+"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Signed tokens: three base64url parts, the first a JSON header ("eyJ").
const QRegularExpression &webToken()
{
    static const QRegularExpression pattern(QStringLiteral("eyJ[A-Za-z0-9_-]{4,}\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]*"));
    return pattern;
}

// Plain and percent-encoded ("%40") addresses.
const QRegularExpression &emailAddress()
{
    static const QRegularExpression pattern(
        QStringLiteral("[A-Za-z0-9._%+-]+(@|%40)[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*\\.[A-Za-z]{2,}"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

} // namespace

namespace LogRedaction {

QString redact(const QString &text)
{
    QString result = text;
    result.replace(webToken(), QStringLiteral("[masked]"));
    result.replace(authorizationValue(), QStringLiteral("\\1 [masked]"));
    result.replace(namedSecret(), QStringLiteral("\\1\\2[masked]"));
    result.replace(emailAddress(), QStringLiteral("[email]"));
    return result;
}

} // namespace LogRedaction
