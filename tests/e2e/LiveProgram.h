#pragma once
// A fixture for whole-program tests: the real `tovrika` under the test desktop against a fresh
// reference service, signed in already (the refresh token in the test desktop's keyring), with
// a private home; nothing it starts outlives the test.

#include "DesktopWindows.h"
#include "TestSupport.h"
#include "platform/linux/SecretServiceCredentialStore.h"
#include "server/TestServer.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>
#include <memory>
#include <signal.h>
#include <utility>

class LiveProgram : public ::testing::Test {
protected:
    // The service is started before the private home, so that its processes are not taken
    // for the program's.
    explicit LiveProgram(const QStringList &serverArguments) : server(serverArguments) {}

    void SetUp() override
    {
        if (qEnvironmentVariable("TOVRIKA_TEST_ENV").isEmpty())
            GTEST_SKIP() << "needs the test environment (scripts/test-env.sh)";
        ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
        const QString token = server.signIn().value(QStringLiteral("refresh_token")).toString();
        ASSERT_FALSE(token.isEmpty());
        ASSERT_FALSE(keyring.write(QStringLiteral("refreshToken"), token.toUtf8()).has_value());
        home = std::make_unique<TestSupport::PrivateHome>();
        captures = qEnvironmentVariable("TOVRIKA_CAPTURES_DIR");
        QDir().mkpath(captures);
        marker = "TOVRIKA_CAPTURES_DIR=" + captures.toUtf8();
    }

    void TearDown() override
    {
        if (tovrika.state() != QProcess::NotRunning) {
            tovrika.kill();
            tovrika.waitForFinished(5000);
        }
        if (!marker.isEmpty())
            for (const qint64 pid : DesktopWindows::processesWith(marker))
                ::kill(pid_t(pid), SIGKILL);
        keyring.remove(QStringLiteral("refreshToken"));
    }

    // Starts the program with these settings on top of an earlier session's (welcome seen, no
    // microphone) and this environment; answers once the process runs.
    void startProgram(const QJsonObject &settings, const QList<std::pair<QString, QString>> &environment = {})
    {
        QJsonObject stored{{QStringLiteral("welcomeShown"), true}, {QStringLiteral("micEnabled"), false}};
        for (auto it = settings.begin(); it != settings.end(); ++it)
            stored.insert(it.key(), it.value());
        TestSupport::writeFile(settingsPath(), QJsonDocument(stored).toJson());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString runtime = home->path() + QStringLiteral("/run");
        QDir().mkpath(runtime);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("TOVRIKA_API_BASE"), server.origin() + QStringLiteral("/api"));
        env.insert(QStringLiteral("TOVRIKA_AUTHORITY"), server.origin() + QLatin1Char('/') + QLatin1String(ServerTest::kTenant));
        for (const auto &[name, value] : environment)
            env.insert(name, value);
        tovrika.setProcessEnvironment(env);
        tovrika.setProcessChannelMode(QProcess::MergedChannels);
        tovrika.start(ServerTest::binaryPath("tovrika"), {});
        ASSERT_TRUE(tovrika.waitForStarted(10000)) << tovrika.errorString().toStdString();
    }

    QString settingsPath() const { return home->path() + QStringLiteral("/config/Tovrika/settings.json"); }
    QString log() const { return home->readLog(); }
    std::string context()
    {
        return "windows: " + DesktopWindows::describe(DesktopWindows::visibleWindows(tovrika.processId())).toStdString() + "\nlog:\n"
               + log().toStdString() + "\noutput:\n" + QString::fromUtf8(tovrika.readAll()).toStdString();
    }

    ServerTest::TestServer server;
    SecretServiceCredentialStore keyring;
    std::unique_ptr<TestSupport::PrivateHome> home;
    QString captures;
    QByteArray marker;
    QProcess tovrika;
};
