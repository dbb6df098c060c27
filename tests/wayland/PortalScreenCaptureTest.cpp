// Capture in a real Wayland session (scripts/wayland-env.sh): headless sway, PipeWire and a
// ScreenCast portal sharing HEADLESS-2, 1280x720 pixels at scale 2. A window of four coloured
// quadrants fills that output; where the machine has no GPU the portal is a stand-in that
// shares the same four quadrants through PipeWire. Stills are judged by their pixels,
// recordings by ffprobe.

#include "../capture/MediaProbe.h"
#include "QuadrantPattern.h"
#include "TestSupport.h"
#include "fakes/FakePlatform.h"

#include "platform/linux/PortalScreenCapture.h"
#include "platform/linux/PortalScreenCastSession.h"
#include "platform/linux/QtScreens.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

using TestSupport::failureOf;
using TestSupport::waitUntil;

namespace {

bool inWaylandDesktop()
{
    return QGuiApplication::platformName() == QLatin1String("wayland") && !qEnvironmentVariableIsEmpty("TOVRIKA_WAYLAND_SHARED_OUTPUT");
}

const QScreen *sharedScreen()
{
    const QString name = qEnvironmentVariable("TOVRIKA_WAYLAND_SHARED_OUTPUT");
    for (const QScreen *screen : QGuiApplication::screens()) {
        if (screen->name() == name)
            return screen;
    }
    return nullptr;
}

ShareableDisplay sharedDisplay(PortalScreenCapture &capture)
{
    ShareableContent content;
    EXPECT_EQ(failureOf(capture.shareableContent(), &content), std::nullopt);
    const quint32 id = QtScreens::displayIdForOutput(qEnvironmentVariable("TOVRIKA_WAYLAND_SHARED_OUTPUT"));
    for (const ShareableDisplay &display : content.displays) {
        if (display.displayID == id)
            return display;
    }
    return {};
}

int moofCount(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return int(file.readAll().count("moof"));
}

// What the desktop's portal noted so far: the wlroots portal's chooser a line each time it asks
// which screen to share, the stand-in a line for each source selection.
QList<QByteArray> portalNotes()
{
    const QString path = qEnvironmentVariable("TOVRIKA_WAYLAND_SCREENCAST_LOG");
    QFile log(path);
    if (path.isEmpty() || !log.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = log.readAll().trimmed();
    return text.isEmpty() ? QList<QByteArray>() : text.split('\n');
}

bool near(QRgb pixel, const QColor &colour)
{
    return std::abs(qRed(pixel) - colour.red()) <= 8 && std::abs(qGreen(pixel) - colour.green()) <= 8 &&
           std::abs(qBlue(pixel) - colour.blue()) <= 8;
}

class PortalScreenCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!inWaylandDesktop())
            GTEST_SKIP() << "needs the Wayland desktop of scripts/wayland-env.sh";
        ASSERT_NE(sharedScreen(), nullptr);
        m_pattern = std::make_unique<QuadrantPattern>();
        // sway tiles the window over the whole focused output.
        ASSERT_TRUE(waitUntil([&] { return m_pattern->isVisible() && m_pattern->size() == sharedScreen()->geometry().size(); }, 10000))
            << "the pattern window did not fill " << sharedScreen()->name().toStdString();
    }

    FakeSettingsStore m_settings;
    std::unique_ptr<QuadrantPattern> m_pattern;
};

} // namespace

TEST_F(PortalScreenCaptureTest, ReportsTheScaledOutputInPointsAndPixels)
{
    PortalScreenCapture capture(m_settings);
    const ShareableDisplay display = sharedDisplay(capture);
    EXPECT_EQ(display.width, 640);
    EXPECT_EQ(display.height, 360);
    EXPECT_EQ(display.pointPixelScale, 2.0);
    ASSERT_TRUE(display.mode);
    EXPECT_EQ(display.mode->widthPixels, 1280);
}

TEST_F(PortalScreenCaptureTest, StillsMatchThePatternWholeAndCropped)
{
    PortalScreenCapture capture(m_settings);
    const ShareableDisplay display = sharedDisplay(capture);

    StillConfiguration whole;
    whole.width = 1280;
    whole.height = 720;
    QImage image;
    ASSERT_EQ(failureOf(capture.captureImage(display, whole), &image, 60000), std::nullopt);
    ASSERT_EQ(image.size(), QSize(1280, 720));
    // The middle of each quadrant, in pixels of the scaled output.
    const QPoint centres[4] = {{320, 180}, {960, 180}, {320, 540}, {960, 540}};
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(near(image.pixel(centres[i]), kQuadrants[i])) << "quadrant " << i << ": " << std::hex << image.pixel(centres[i]);

    // The bottom-right quadrant in points is 640x360 pixels of one colour.
    StillConfiguration corner;
    corner.sourceRect = QRectF(320, 180, 320, 180);
    corner.width = 640;
    corner.height = 360;
    QImage part;
    ASSERT_EQ(failureOf(capture.captureImage(display, corner), &part, 60000), std::nullopt);
    ASSERT_EQ(part.size(), QSize(640, 360));
    int wrong = 0;
    for (int y = 4; y < part.height() - 4; y += 7)
        for (int x = 4; x < part.width() - 4; x += 7)
            wrong += near(part.pixel(x, y), kQuadrants[3]) ? 0 : 1;
    EXPECT_EQ(wrong, 0);
}

TEST_F(PortalScreenCaptureTest, RecordsARegionAndRestoresTheChoice)
{
    const qsizetype earlierSelections = portalNotes().size();
    PortalScreenCapture capture(m_settings);
    const ShareableDisplay display = sharedDisplay(capture);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());

    const auto record = [&](const QString &path) {
        StreamConfiguration configuration;
        configuration.sourceRect = QRectF(0, 0, 320, 180); // the top-left quadrant: 640x360 pixels
        configuration.width = 640;
        configuration.height = 360;
        std::unique_ptr<CaptureStream> stream = capture.makeStream(display, configuration, path);
        bool finished = false;
        QObject::connect(stream.get(), &CaptureStream::finished, [&finished] { finished = true; });
        ASSERT_EQ(failureOf(stream->startCapture(), 60000), std::nullopt);
        // A fragment starts every second: three of them make about two seconds.
        ASSERT_TRUE(waitUntil([&] { return moofCount(path) >= 3; }, 60000)) << "the recording does not grow";
        ASSERT_EQ(failureOf(stream->stopCapture()), std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return finished; }, 30000));
    };

    const QString first = folder.filePath(QStringLiteral("first.mp4"));
    record(first);
    const std::optional<QString> token = m_settings.textValue(PortalScreenCastSession::restoreTokenKey());
    ASSERT_TRUE(token && !token->isEmpty()) << "no restore token stored";

    const MediaProbe::Result probed = MediaProbe::probe(first);
    ASSERT_TRUE(probed.ok) << probed.errors.toStdString();
    const QList<MediaProbe::Stream> video = probed.ofType(QStringLiteral("video"));
    ASSERT_EQ(video.size(), 1);
    EXPECT_EQ(video.first().width, 640);
    EXPECT_EQ(video.first().height, 360);
    EXPECT_EQ(video.first().codecName, QStringLiteral("h264"));
    EXPECT_EQ(video.first().pixelFormat, QStringLiteral("yuv420p"));
    EXPECT_GE(probed.durationSeconds, 1.5);
    // Frames keep coming at the frame clock's pace even when the picture does not change (a
    // compositor sends only changed pictures); how many depends on the machine's load.
    EXPECT_EQ(video.first().rFrameRate, QStringLiteral("30/1"));
    EXPECT_GE(video.first().frames, int(probed.durationSeconds * 10));

    // The second recording hands the token back, and the portal answers with the token for
    // the next one (the stand-in's are good once; the real portal may keep the same).
    const QString second = folder.filePath(QStringLiteral("second.mp4"));
    record(second);
    const std::optional<QString> next = m_settings.textValue(PortalScreenCastSession::restoreTokenKey());
    ASSERT_TRUE(next && !next->isEmpty());
    EXPECT_TRUE(MediaProbe::probe(second).ok);
    // Only the first recording had the screen chosen.
    const QList<QByteArray> ours = portalNotes().mid(earlierSelections);
    if (qEnvironmentVariable("TOVRIKA_WAYLAND_SCREENCAST") == QLatin1String("wlr")) {
        EXPECT_EQ(ours, QList<QByteArray>{"chooser"});
    } else {
        EXPECT_NE(*next, *token);
        EXPECT_EQ(ours, (QList<QByteArray>{"select restore=none", "select restore=valid"}));
    }
}

TEST_F(PortalScreenCaptureTest, RefusesADisplayTheDesktopDoesNotShare)
{
    PortalScreenCapture capture(m_settings);
    ShareableContent content;
    ASSERT_EQ(failureOf(capture.shareableContent(), &content), std::nullopt);
    const quint32 shared = QtScreens::displayIdForOutput(qEnvironmentVariable("TOVRIKA_WAYLAND_SHARED_OUTPUT"));
    const auto other = std::find_if(content.displays.begin(), content.displays.end(),
                                    [shared](const ShareableDisplay &d) { return d.displayID != shared; });
    ASSERT_NE(other, content.displays.end());
    StillConfiguration still;
    still.width = other->width;
    still.height = other->height;
    const std::optional<QString> failure = failureOf(capture.captureImage(*other, still), static_cast<QImage *>(nullptr), 60000);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->contains(QStringLiteral("another screen"))) << failure->toStdString();
}

TEST(PortalCropFraction, MapsPointsToFractionsOfTheDisplay)
{
    ShareableDisplay display;
    display.width = 640;
    display.height = 360;
    EXPECT_EQ(PortalScreenCapture::cropFraction(display, std::nullopt), QRectF());
    EXPECT_EQ(PortalScreenCapture::cropFraction(display, QRectF(320, 180, 320, 180)), QRectF(0.5, 0.5, 0.5, 0.5));
    // A rectangle reaching past the edge keeps only what lies on the display.
    EXPECT_EQ(PortalScreenCapture::cropFraction(display, QRectF(480, -90, 320, 180)), QRectF(0.75, 0, 0.25, 0.25));
}

TEST(PortalSharedScreen, TellsTheSharedMonitorFromEachDesktopsAnswer)
{
    using Placement = ScreenCastPortal::ScreenPlacement;
    // The test desktop's two outputs, and two monitors alike side by side.
    const QList<Placement> headless = {{QRect(0, 0, 1920, 1080), 1}, {QRect(1920, 0, 640, 360), 2}};
    const QList<Placement> twins = {{QRect(0, 0, 1920, 1080), 1}, {QRect(1920, 0, 1920, 1080), 1}};
    // A program on XWayland knows the outputs' places but not their scale.
    const QList<Placement> unscaled = {{QRect(0, 0, 1920, 1080), 0}, {QRect(1920, 0, 640, 360), 0}};
    const auto stream = [](std::optional<QPoint> position, std::optional<QSize> size) {
        PortalStream made;
        made.position = position;
        made.size = size;
        return made;
    };
    struct Case {
        const char *what;
        QList<Placement> screens;
        PortalStream stream;
        QList<int> possible;
    };
    const Case cases[] = {
        {"logical place and size", headless, stream(QPoint(1920, 0), QSize(640, 360)), {1}},
        {"size in pixels, position always 0,0", headless, stream(QPoint(0, 0), QSize(1280, 720)), {1}},
        {"the first output, either way", headless, stream(QPoint(0, 0), QSize(1920, 1080)), {0}},
        {"no size: the position decides", headless, stream(QPoint(1920, 0), std::nullopt), {1}},
        {"nothing told", headless, stream(std::nullopt, std::nullopt), {0, 1}},
        {"a size no monitor has", headless, stream(QPoint(0, 0), QSize(800, 600)), {}},
        {"alike monitors, the position tells them apart", twins, stream(QPoint(1920, 0), QSize(1920, 1080)), {1}},
        {"alike monitors, no position", twins, stream(std::nullopt, QSize(1920, 1080)), {0, 1}},
        {"alike monitors, a position neither has", twins, stream(QPoint(7, 7), QSize(1920, 1080)), {0, 1}},
        {"scale unknown: the shape, never smaller", unscaled, stream(QPoint(0, 0), QSize(1280, 720)), {1}},
        {"scale unknown: the shape, then the position", unscaled, stream(QPoint(0, 0), QSize(1920, 1080)), {0}},
        {"scale unknown: another shape", unscaled, stream(QPoint(0, 0), QSize(1280, 1024)), {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ScreenCastPortal::possibleScreens(c.stream, c.screens), c.possible) << c.what;
}
