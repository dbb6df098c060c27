#include "TestSupport.h"
#include "support/LogRedaction.h"

#include <gtest/gtest.h>

TEST(LogRedaction, MasksCredentialsAndAddressesAndKeepsTheRest)
{
    struct Case {
        QString line;
        QString expected;
    };
    const QList<Case> cases = {
        {QStringLiteral("url: tovrika://auth?code=0.AbCdE-fg_h&state=s1"), QStringLiteral("url: tovrika://auth?code=[masked]&state=s1")},
        {QStringLiteral("token reply {\"access_token\":\"at-123.x\",\"refresh_token\": \"rt-456\",\"expires_in\":3600}"),
         QStringLiteral("token reply {\"access_token\":\"[masked]\",\"refresh_token\": \"[masked]\",\"expires_in\":3600}")},
        {QStringLiteral("grant_type=refresh_token&refresh_token=rt%2F456&client_id=b7e4"),
         QStringLiteral("grant_type=refresh_token&refresh_token=[masked]&client_id=b7e4")},
        {QStringLiteral("request failed: Authorization: Bearer eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln"),
         QStringLiteral("request failed: Authorization: Bearer [masked]")},
        {QStringLiteral("id token eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl in reply"), QStringLiteral("id token [masked] in reply")},
        {QStringLiteral("code_verifier=abcDEF123-._~ sent"), QStringLiteral("code_verifier=[masked] sent")},
        {QStringLiteral("accessToken: q1w2e3"), QStringLiteral("accessToken: [masked]")},
        {QStringLiteral("signed in as Ana.Ferreira@brisvale.example (hint ana%40brisvale.example)"),
         QStringLiteral("signed in as [email] (hint [email])")},
        {QStringLiteral("login_hint=ben.okafor%40brisvale.example&prompt=login"), QStringLiteral("login_hint=[email]&prompt=login")},
        // What is not a secret stays as it was.
        {QStringLiteral("session expired: API rejected a freshly refreshed token"),
         QStringLiteral("session expired: API rejected a freshly refreshed token")},
        {QStringLiteral("transient network error (attempt 1/3): -1004 Connection refused"),
         QStringLiteral("transient network error (attempt 1/3): -1004 Connection refused")},
        {QStringLiteral("hotkey ⌥⇧6 for Record Selected Area could not be registered (status 10)"),
         QStringLiteral("hotkey ⌥⇧6 for Record Selected Area could not be registered (status 10)")},
        {QStringLiteral("publish reserved: https://share.brisvale.example/v/abc123"),
         QStringLiteral("publish reserved: https://share.brisvale.example/v/abc123")},
        {QStringLiteral("keychain write refreshToken failed: no Secret Service"),
         QStringLiteral("keychain write refreshToken failed: no Secret Service")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LogRedaction::redact(c.line), c.expected) << c.line.toStdString();
}
