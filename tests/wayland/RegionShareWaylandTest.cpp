// Tovrika Region Share in the Wayland desktop of scripts/wayland-env.sh: its frame, bar and
// mirror run through XWayland, its pictures come from the ScreenCast portal. A window of four
// coloured quadrants fills HEADLESS-2 (scaled 2x); the frame covers most of it, and the mirror,
// on HEADLESS-1, must show the quadrants where they lie in the framed part. The compositor's
// own screenshots (grim) judge what a person sees.

#include "QuadrantPattern.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

using TestSupport::waitUntil;

namespace {

bool near(QRgb pixel, const QColor &colour)
{
    return std::abs(qRed(pixel) - colour.red()) <= 12 && std::abs(qGreen(pixel) - colour.green()) <= 12
        && std::abs(qBlue(pixel) - colour.blue()) <= 12;
}

QByteArray run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

// The global rectangle of the window titled `prefix...`, as the compositor has it.
std::optional<QRect> windowRect(const QString &prefix)
{
    const QJsonDocument tree = QJsonDocument::fromJson(run(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_tree")}));
    std::optional<QRect> found;
    std::function<void(const QJsonObject &)> walk = [&](const QJsonObject &node) {
        if (node.value(QStringLiteral("name")).toString().startsWith(prefix)) {
            const QJsonObject rect = node.value(QStringLiteral("rect")).toObject();
            found = QRect(rect.value(QStringLiteral("x")).toInt(), rect.value(QStringLiteral("y")).toInt(),
                          rect.value(QStringLiteral("width")).toInt(), rect.value(QStringLiteral("height")).toInt());
        }
        for (const QString &key : {QStringLiteral("nodes"), QStringLiteral("floating_nodes")}) {
            for (const QJsonValue child : node.value(key).toArray())
                walk(child.toObject());
        }
    };
    walk(tree.object());
    return found;
}

// What the compositor shows in a global rectangle (logical), at the outputs' pixel scale.
QImage screenshot(const QRect &rect, const QString &folder)
{
    const QString path = folder + QStringLiteral("/shot.png");
    QFile::remove(path);
    run(QStringLiteral("grim"), {QStringLiteral("-g"),
                                 QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height()), path});
    return QImage(path);
}

QString logText()
{
    QFile log(qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/Tovrika/Tovrika.log"));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

int chooserQuestions()
{
    QFile log(qEnvironmentVariable("TOVRIKA_WAYLAND_SCREENCAST_LOG"));
    return log.open(QIODevice::ReadOnly) ? int(log.readAll().count("chooser")) : -1;
}

class RegionShareWaylandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("wayland") || qEnvironmentVariable("TOVRIKA_WAYLAND_SHARED_OUTPUT") != QLatin1String("HEADLESS-2"))
            GTEST_SKIP() << "needs the Wayland desktop of scripts/wayland-env.sh sharing HEADLESS-2";
        if (qEnvironmentVariable("TOVRIKA_WAYLAND_SCREENCAST") != QLatin1String("wlr"))
            GTEST_SKIP() << "needs the wlroots portal: the stand-in shares no screen of the compositor";
        if (qEnvironmentVariableIsEmpty("TOVRIKA_WAYLAND_XDISPLAY") || QStandardPaths::findExecutable(QStringLiteral("grim")).isEmpty())
            GTEST_SKIP() << "needs Xwayland and grim";
        m_program = qEnvironmentVariable("TOVRIKA_BIN_DIR") + QStringLiteral("/tovrika-region-share");
        ASSERT_TRUE(QFile::exists(m_program)) << m_program.toStdString();
        ASSERT_TRUE(m_folder.isValid());
        m_quadrants = std::make_unique<QuadrantPattern>(20);
        ASSERT_TRUE(waitUntil([&] { return m_quadrants->isVisible() && m_quadrants->size() == QSize(640, 360); }, 10000));
        // The mirror window opens on the other output, clear of the picture.
        run(QStringLiteral("swaymsg"), {QStringLiteral("focus"), QStringLiteral("output"), QStringLiteral("HEADLESS-1")});
    }

    void TearDown() override
    {
        stopProgram();
        run(QStringLiteral("swaymsg"), {QStringLiteral("focus"), QStringLiteral("output"), QStringLiteral("HEADLESS-2")});
    }

    // Region Share, its frame saved over most of HEADLESS-2 (XWayland's coordinates are the
    // compositor's logical ones: HEADLESS-2 is 640x360 at 1920,0).
    void startProgram()
    {
        const QString settingsFolder = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Tovrika");
        QDir().mkpath(settingsFolder);
        QFile settings(settingsFolder + QStringLiteral("/region-share.json"));
        QJsonObject values;
        if (settings.open(QIODevice::ReadOnly))
            values = QJsonDocument::fromJson(settings.readAll()).object();
        settings.close();
        values.insert(QStringLiteral("regionFrame"), QStringLiteral("{{1930, 10}, {620, 340}}"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        settings.write(QJsonDocument(values).toJson());
        settings.close();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("TOVRIKA_WAYLAND_XDISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM")); // the program picks XWayland itself
        m_regionShare.setProcessEnvironment(environment);
        m_regionShare.setProcessChannelMode(QProcess::ForwardedChannels);
        m_logBefore = logText().size();
        m_regionShare.start(m_program, {});
        ASSERT_TRUE(m_regionShare.waitForStarted(30000));
        ASSERT_TRUE(waitUntil([&] { return newLog().contains(QStringLiteral("mirror: capturing")); }, 60000))
            << newLog().toStdString();
    }

    void stopProgram()
    {
        if (m_regionShare.state() == QProcess::NotRunning)
            return;
        m_regionShare.terminate();
        if (!m_regionShare.waitForFinished(30000))
            m_regionShare.kill();
        m_regionShare.waitForFinished(30000);
    }

    QString newLog() const { return logText().mid(m_logBefore); }

    // The mirror's picture, once it shows the four quadrants where they lie in the region.
    bool mirrorShowsTheQuadrants(QString &seen)
    {
        const std::optional<QRect> mirror = windowRect(QStringLiteral("Tovrika Region Share —"));
        if (!mirror)
            return false;
        const QImage shot = screenshot(*mirror, m_folder.path());
        if (shot.isNull())
            return false;
        // The frame snaps to the largest standard size that fits the 640x360 output, so the
        // region is about 618x348 points from 16,6, and the quadrants meet near its middle:
        // sample well inside each one's part, away from the moving square.
        const QPointF samples[4] = {{0.2, 0.3}, {0.8, 0.3}, {0.2, 0.8}, {0.8, 0.8}};
        const int picture = int(shot.height() * 0.9); // the mirror's own bar lies below the picture
        seen.clear();
        bool all = true;
        for (int i = 0; i < 4; ++i) {
            const QRgb pixel = shot.pixel(int(samples[i].x() * shot.width()), int(samples[i].y() * picture));
            seen += QStringLiteral("%1 ").arg(pixel, 8, 16);
            all = all && near(pixel, kQuadrants[i]);
        }
        return all;
    }

    QString m_program;
    QTemporaryDir m_folder;
    std::unique_ptr<QuadrantPattern> m_quadrants;
    QProcess m_regionShare;
    qsizetype m_logBefore = 0;
};

} // namespace

TEST_F(RegionShareWaylandTest, MirrorsTheFramedPartOfTheScaledOutputAndAsksForTheScreenOnce)
{
    const int questionsBefore = chooserQuestions();
    startProgram();
    QString seen;
    ASSERT_TRUE(waitUntil([&] { return mirrorShowsTheQuadrants(seen); }, 30000)) << "the mirror shows " << seen.toStdString();

    // The frame lies where the program put it, not where the compositor would place a window
    // of its own: its band just left of the region it logged, the picture seen through it (in
    // the scaled output's pixels).
    const QRegularExpressionMatch logged =
        QRegularExpression(QStringLiteral("capturing (\\d+)x(\\d+) points at (\\d+),(\\d+)")).match(newLog());
    ASSERT_TRUE(logged.hasMatch()) << newLog().toStdString();
    const QRect region(logged.captured(3).toInt(), logged.captured(4).toInt(), logged.captured(1).toInt(), logged.captured(2).toInt());
    const QImage output = screenshot(QRect(1920, 0, 640, 360), m_folder.path());
    ASSERT_EQ(output.size(), QSize(1280, 720));
    const QPoint band = 2 * QPoint(region.left() - 3, region.center().y());
    const QPoint inside = 2 * QPoint(region.left() + 20, region.bottom() - 20);
    EXPECT_TRUE(near(output.pixel(band), QColor(7, 112, 252))) << std::hex << output.pixel(band);
    EXPECT_TRUE(near(output.pixel(inside), kQuadrants[2])) << std::hex << output.pixel(inside);

    EXPECT_EQ(chooserQuestions(), questionsBefore + 1);
    stopProgram();

    // The next start shares the same screen without asking: the token is in its settings file.
    startProgram();
    EXPECT_TRUE(newLog().contains(QStringLiteral("(restored)"))) << newLog().toStdString();
    ASSERT_TRUE(waitUntil([&] { return mirrorShowsTheQuadrants(seen); }, 30000)) << "the mirror shows " << seen.toStdString();
    EXPECT_EQ(chooserQuestions(), questionsBefore + 1);
}
