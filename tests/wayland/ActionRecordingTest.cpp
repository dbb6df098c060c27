// The whole program in the Wayland desktop, driven the way a user of a desktop without a
// global-shortcut service drives it: `tovrika --action record-full-screen` bound in the
// desktop's settings, pressed once to start and once to stop. Runs when the ScreenCast portal
// shares the primary output (the `wayland_action` test); the recording is judged by ffprobe.

#include "../capture/MediaProbe.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using TestSupport::waitUntil;

namespace {

QString logText()
{
    QFile log(qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/Tovrika/Tovrika.log"));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

int moofCount(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? int(file.readAll().count("moof")) : 0;
}

QStringList recordings(const QString &folder)
{
    QStringList found;
    for (const QFileInfo &info : QDir(folder).entryInfoList({QStringLiteral("*.mp4")}, QDir::Files))
        found << info.absoluteFilePath();
    return found;
}

bool runAction(const QString &program, const QString &name)
{
    QProcess action;
    action.start(program, {QStringLiteral("--action"), name});
    return action.waitForFinished(30000) && action.exitStatus() == QProcess::NormalExit && action.exitCode() == 0;
}

} // namespace

TEST(WaylandAction, AFullScreenRecordingStartedAndStoppedFromTheCommandLine)
{
    const QScreen *primary = QGuiApplication::primaryScreen();
    if (QGuiApplication::platformName() != QLatin1String("wayland") || !primary
        || primary->name() != qEnvironmentVariable("TOVRIKA_WAYLAND_SHARED_OUTPUT"))
        GTEST_SKIP() << "needs scripts/wayland-env.sh sharing the primary output (TOVRIKA_WAYLAND_SHARE=HEADLESS-1)";
    const QString program = qEnvironmentVariable("TOVRIKA_BIN_DIR") + QStringLiteral("/tovrika");
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();

    QTemporaryDir captures;
    ASSERT_TRUE(captures.isValid());
    // This desktop has no sound server: record the picture only.
    const QString settingsFolder = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Tovrika");
    ASSERT_TRUE(QDir().mkpath(settingsFolder));
    QFile settings(settingsFolder + QStringLiteral("/settings.json"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
    settings.write(R"({"micEnabled": false})");
    settings.close();
    QProcess tovrika;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TOVRIKA_CAPTURES_DIR"), captures.path());
    environment.insert(QStringLiteral("TOVRIKA_NULL_BACKENDS"), QStringLiteral("keychain,notifications"));
    tovrika.setProcessEnvironment(environment);
    tovrika.setProcessChannelMode(QProcess::ForwardedChannels);
    tovrika.start(program, {});
    ASSERT_TRUE(tovrika.waitForStarted(30000));
    const auto stop = qScopeGuard([&tovrika] {
        tovrika.terminate();
        if (!tovrika.waitForFinished(30000))
            tovrika.kill();
    });
    ASSERT_TRUE(waitUntil([] { return logText().contains(QStringLiteral("hotkeys:")); }, 30000));

    ASSERT_TRUE(runAction(program, QStringLiteral("record-full-screen")));
    ASSERT_TRUE(waitUntil([&] { return recordings(captures.path()).size() == 1 && moofCount(recordings(captures.path()).first()) >= 3; }, 60000))
        << logText().right(2000).toStdString();
    ASSERT_TRUE(runAction(program, QStringLiteral("record-full-screen")));
    // The recorder's file is finished and given its name; nobody is signed in, so nothing more.
    const auto named = [&] {
        const QStringList files = recordings(captures.path());
        return files.size() == 1 && QFileInfo(files.first()).fileName().startsWith(QStringLiteral("Screen Recording ")) ? files.first() : QString();
    };
    ASSERT_TRUE(waitUntil([&] { return !named().isEmpty(); }, 60000)) << logText().right(2000).toStdString();

    const QString file = named();
    const MediaProbe::Result probed = MediaProbe::probe(file);
    ASSERT_TRUE(probed.ok) << probed.errors.toStdString();
    const QList<MediaProbe::Stream> video = probed.ofType(QStringLiteral("video"));
    ASSERT_EQ(video.size(), 1);
    EXPECT_EQ(video.first().width, 1920);
    EXPECT_EQ(video.first().height, 1080);
    EXPECT_GE(probed.durationSeconds, 1.5);
    // Frames keep coming at the frame clock's pace even when the picture does not change (a
    // compositor sends only changed pictures); how many depends on the machine's load.
    EXPECT_EQ(video.first().rFrameRate, QStringLiteral("30/1"));
    EXPECT_GE(video.first().frames, int(probed.durationSeconds * 10));
}
