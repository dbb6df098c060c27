// Diagnostics against the real reference service: the manual send with its notification and
// the log tail masked, one send at a time, the automatic send after repeated sign-in trouble
// (once a day at most), and a failed send.

#include "fakes/TestServiceAddresses.h"
#include "TestSupport.h"
#include "app/AccountActions.h"
#include "app/AppState.h"
#include "app/Diagnostics.h"
#include "auth/Keychain.h"
#include "fakes/FakeCaptureServices.h"
#include "fakes/FakePlatform.h"
#include "platform/SettingsStore.h"
#include "server/TestServer.h"
#include "support/Config.h"
#include "support/FileLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using TestSupport::waitUntil;

namespace {

class LiveDiagnostics : public ::testing::Test {
protected:
    LiveDiagnostics()
        : server({QStringLiteral("--test-hooks"), QStringLiteral("--auto-approve"), QLatin1String(ServerTest::kAna)})
    {
        addresses.pointAt(server);
        Keychain::write(QStringLiteral("refreshToken"), server.signIn().value(QStringLiteral("refresh_token")).toString());
        fake.settings.values[QStringLiteral("welcomeShown")] = true;
        CaptureServices services;
        services.recorder = std::make_unique<FakeRecorder>();
        services.overlays = std::make_unique<FakeOverlays>();
        app = std::make_unique<AppState>(fake.platform(), std::move(services));
        app->setClock([this] { return now; });
    }

    QJsonArray received() const { return server.state().value(QStringLiteral("diagnostics")).toArray(); }
    QList<qint64> troubleTimes() const
    {
        QList<qint64> times;
        const auto stored = fake.settings.dataValue(Diagnostics::troubleKey);
        for (const QJsonValue &value : QJsonDocument::fromJson(stored.value_or(QByteArray())).array())
            times << qint64(value.toDouble());
        return times;
    }
    // Writes a log line and waits until the diagnostics have seen it.
    void logLine(const QString &line)
    {
        FileLog::write(line);
        TestSupport::spin(50);
    }
    qint64 seconds() const { return now.toSecsSinceEpoch(); }

    TestServiceAddresses addresses;
    TestSupport::PrivateHome home;
    FakePlatform fake;
    ServerTest::TestServer server;
    QDateTime now = QDateTime::fromSecsSinceEpoch(1760000000, Qt::UTC);
    std::unique_ptr<AppState> app;
};

} // namespace

TEST_F(LiveDiagnostics, ManualSendDeliversTheTailWithSecretsMaskedOneSendAtATime)
{
    ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
    const QStringList secrets = {QStringLiteral("SECRETCODE123"), QStringLiteral("AT-SECRET-456"), QStringLiteral("RT-SECRET-789"),
                                 QStringLiteral("ana.ferreira@brisvale.example"), QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhbmEifQ.c2ln")};
    logLine(QStringLiteral("url: sign-in redirect tovrika://auth?code=SECRETCODE123&state=abc"));
    logLine(QStringLiteral("token reply {\"access_token\":\"AT-SECRET-456\",\"refresh_token\":\"RT-SECRET-789\"}"));
    logLine(QStringLiteral("sign-in hint: ana.ferreira@brisvale.example"));
    logLine(QStringLiteral("request: Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhbmEifQ.c2ln"));
    ASSERT_TRUE(home.readLog().contains(QStringLiteral("RT-SECRET-789"))); // the file itself keeps everything

    // A second send while the first runs is turned away at once.
    std::optional<std::optional<QString>> first;
    auto sending = [](Diagnostics &diagnostics, std::optional<std::optional<QString>> *answer) -> QCoro::Task<> {
        *answer = co_await diagnostics.send(false);
    }(app->diagnostics(), &first);
    EXPECT_TRUE(app->diagnostics().isSending());
    const auto second = TestSupport::run(app->diagnostics().send(false));
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, std::optional<QString>(QStringLiteral("Already sending diagnostics.")));
    ASSERT_TRUE(waitUntil([&] { return first.has_value(); }, 20000));
    EXPECT_EQ(*first, std::nullopt);

    const QJsonArray rows = received();
    ASSERT_EQ(rows.size(), 1);
    const QJsonObject row = rows[0].toObject();
    EXPECT_EQ(row.value(QStringLiteral("platform")).toString(), QStringLiteral("Linux"));
    EXPECT_FALSE(row.value(QStringLiteral("automatic")).toBool());
    const QString log = row.value(QStringLiteral("log")).toString();
    for (const QString &secret : secrets)
        EXPECT_FALSE(log.contains(secret)) << secret.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("tovrika://auth?code=[masked]&state=abc")));
    EXPECT_TRUE(log.contains(QStringLiteral("sign-in hint: [email]")));
    EXPECT_TRUE(home.readLog().contains(QStringLiteral("diagnostics sent (manual)")));

    // From the menu: sent again, with the notification.
    app->accountActions().sendDiagnostics();
    ASSERT_TRUE(waitUntil([&] { return !fake.notifications.posted.isEmpty(); }, 20000));
    EXPECT_EQ(fake.notifications.posted.last().title, QStringLiteral("Diagnostics sent"));
    EXPECT_EQ(fake.notifications.posted.last().body, QStringLiteral("We'll take a look at your log."));
    EXPECT_EQ(received().size(), 2);
}

TEST_F(LiveDiagnostics, RepeatedSignInTroubleSendsOnceADayOnItsOwn)
{
    ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
    // Trouble from more than a day ago is forgotten.
    fake.settings.setValue(Diagnostics::troubleKey, QJsonDocument(QJsonArray{seconds() - 90000, seconds() - 86400}).toJson());
    logLine(QStringLiteral("session needs interaction: refresh returned invalid_grant"));
    EXPECT_EQ(troubleTimes(), QList<qint64>{seconds()});

    // Letter case does not matter; ordinary lines do not count.
    now = now.addSecs(600);
    logLine(QStringLiteral("API SAID: SESSION EXPIRED"));
    logLine(QStringLiteral("publish reserved: https://share.brisvale.example/v/abc"));
    EXPECT_EQ(troubleTimes().size(), 2);
    EXPECT_TRUE(received().isEmpty());

    now = now.addSecs(600);
    logLine(QStringLiteral("token endpoint: interaction_required"));
    ASSERT_TRUE(waitUntil([&] { return home.readLog().contains(QStringLiteral("diagnostics sent (automatic)")); }, 20000));
    QJsonArray rows = received();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows[0].toObject().value(QStringLiteral("automatic")).toBool());
    EXPECT_EQ(fake.settings.intValue(Diagnostics::lastAutoKey), seconds());
    // Its own log line is no trouble.
    EXPECT_EQ(troubleTimes().size(), 3);
    EXPECT_TRUE(fake.notifications.posted.isEmpty());

    // A fourth within the day sends nothing more.
    now = now.addSecs(600);
    logLine(QStringLiteral("refresh: invalid_grant"));
    TestSupport::spin(300);
    EXPECT_EQ(troubleTimes().size(), 4);
    EXPECT_EQ(received().size(), 1);

    // A day later, a new burst sends again.
    now = now.addSecs(86400);
    for (int i = 0; i < 3; ++i)
        logLine(QStringLiteral("refresh: invalid_grant"));
    ASSERT_TRUE(waitUntil([&] { return received().size() == 2; }, 20000));
}

TEST_F(LiveDiagnostics, FailedSendIsLoggedAndAnnouncedWithTheServicesText)
{
    ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
    server.addFault(QJsonObject{{QStringLiteral("pathPrefix"), QStringLiteral("/api/support/desktop-logs")},
                                {QStringLiteral("status"), 413},
                                {QStringLiteral("body"), QStringLiteral("{\"title\":\"A diagnostics log can be at most 1 MB.\",\"code\":\"request_body_too_large\"}")}});
    logLine(QStringLiteral("something worth a look"));
    app->accountActions().sendDiagnostics();
    ASSERT_TRUE(waitUntil([&] { return !fake.notifications.posted.isEmpty(); }, 20000));
    const auto &posted = fake.notifications.posted.last();
    EXPECT_EQ(posted.title, QStringLiteral("Couldn't send diagnostics"));
    EXPECT_FALSE(posted.body.isEmpty());
    EXPECT_TRUE(home.readLog().contains(QStringLiteral("diagnostics send failed: ") + posted.body));
    EXPECT_TRUE(received().isEmpty());
    EXPECT_FALSE(app->diagnostics().isSending());
}
