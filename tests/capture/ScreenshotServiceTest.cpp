// Still screenshots: the crop rule, what every failure leaves behind, and real pictures of the
// test X server's two monitors compared pixel for pixel with the window they show.

#include "CaptureTestSupport.h"

#include "capture/CaptureError.h"
#include "capture/ScreenshotService.h"
#include "fakes/FakeScreenCapture.h"
#include "platform/linux/QtScreens.h"
#include "platform/linux/X11ScreenCapture.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QRandomGenerator>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

using CaptureTest::settle;

namespace {

// Each pixel is random with the alpha byte forced to 0xff; a fixed seed makes the picture
// repeatable, and different seeds tell pictures apart.
QImage noise(QSize size, quint32 seed)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, 0xff000000u | random.generate());
    return image;
}

// A frameless window showing `picture` pixel for pixel at `geometry`.
class PictureWindow final : public QWidget {
public:
    // Frameless, kept on top and refusing focus, the window shows its picture unframed above
    // everything else and leaves keyboard focus where it was.
    PictureWindow(const QImage &picture, const QRect &geometry) : m_picture(picture)
    {
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
        setGeometry(geometry);
        show();
    }
    // Set by the first paint; tests wait on it before capturing.
    bool painted = false;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).drawImage(0, 0, m_picture);
        painted = true;
    }

private:
    QImage m_picture;
};

} // namespace

// The scale comes from the image size against the point size; at 2x, (10.5, 20.5, 301, 201)
// becomes (21, 41, 602, 402).
TEST(ScreenshotCrop, PointsBecomePixelsClippedToThePicture)
{
    const QSize retina(3840, 2160);
    const QSizeF points(1920, 1080);
    const struct {
        const char *name;
        QSize image;
        QRectF rect;
        std::optional<QRect> expected;
    } cases[] = {
        // Origins round down, sizes to the nearest pixel, before clipping.
        {"2x, fractional points", retina, QRectF(10.5, 20.5, 301, 201), QRect(21, 41, 602, 402)},
        {"1x, halves round away from zero", QSize(1920, 1080), QRectF(0.6, 0.4, 10.5, 2.5), QRect(0, 0, 11, 3)},
        {"past the right and bottom edges", retina, QRectF(1800, 1000, 400, 300), QRect(3600, 2000, 240, 160)},
        {"starting left of the picture", retina, QRectF(-10, 5, 20, 20), QRect(0, 10, 20, 40)},
        {"wholly outside", retina, QRectF(1920, 0, 50, 50), std::nullopt},
        {"no area", retina, QRectF(100, 100, 0, 40), std::nullopt},
    };
    // Past the edges, (3600, 2000) with 800 × 600 is clipped to 240 × 160; starting at x = −20
    // with width 40 keeps 20; a rectangle starting at x = 3840 leaves nothing, and so does one
    // with zero width.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScreenshotService::cropRect(c.image, points, c.rect), c.expected);
    }
}

TEST(ScreenshotService, HalfPointsOnA2xDisplayCropAsTheRuleSays)
{
    QTemporaryDir dir;
    FakeScreenCapture capture;
    // The fake hands back a 3840 × 2160 noise picture for this 1920 × 1080 display, so cropping
    // works at 2 pixels per point.
    capture.setDisplays({ShareableDisplay{7, 1920, 1080, DisplayMode{1920, 3840}, 2.0}});
    capture.picture = noise(QSize(3840, 2160), 3);
    const QString file = dir.filePath(QStringLiteral("shot.png"));
    const std::optional<QRectF> area = QRectF(10.5, 20.5, 301, 201);
    ASSERT_EQ(settle(ScreenshotService::capture(capture, 7, area, file)).errorText(), QString());
    const QImage shot(file);
    ASSERT_EQ(shot.size(), QSize(602, 402));
    // The saved picture must be exactly the crop rule's rectangle of the fake's frame, compared as
    // RGB32 whatever format the PNG decodes to.
    EXPECT_EQ(shot.convertToFormat(QImage::Format_RGB32), capture.picture.copy(21, 41, 602, 402));
}

// Each failing step must leave no file in the folder, hidden ones included, so nothing partial
// stays behind.
TEST(ScreenshotService, FailuresLeaveNoFileBehind)
{
    QTemporaryDir dir;
    const QString destination = dir.filePath(QStringLiteral("shot.png"));
    struct Case {
        const char *name;
        std::function<void(FakeScreenCapture &)> arrange;
        std::optional<QRectF> rect;
        QString destination;
        QString error;
    };
    const QList<Case> cases = {
        {"refused picture",
         [](FakeScreenCapture &capture) {
             capture.imageError = PlatformError(ScreenCaptureErrors::domain(), ScreenCaptureErrors::captureRefused,
                                                QStringLiteral("The screen could not be captured: refused"));
         },
         QRectF(0, 0, 100, 100), destination, QStringLiteral("The screen could not be captured: refused")},
        {"crop outside", [](FakeScreenCapture &) {}, QRectF(5000, 0, 10, 10), destination,
         QStringLiteral("Could not crop the selected region.")},
        {"folder missing", [](FakeScreenCapture &) {}, QRectF(0, 0, 10, 10), dir.filePath(QStringLiteral("gone/shot.png")),
         QStringLiteral("Could not create the PNG file.")},
        {"display missing",
         [](FakeScreenCapture &capture) {
             // Only displays 8 and 9 remain, so the request for display 7 finds nothing.
             capture.setDisplays({ShareableDisplay{8, 800, 600, std::nullopt, 1.0}, ShareableDisplay{9, 800, 600, std::nullopt, 1.0}});
         },
         std::nullopt, destination, QStringLiteral("Could not find the selected display.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeScreenCapture capture;
        // Display 7 is set first; a case's arrange step may replace it.
        capture.setDisplays({ShareableDisplay{7, 800, 600, std::nullopt, 1.0}});
        c.arrange(capture);
        const auto outcome = settle(ScreenshotService::capture(capture, 7, c.rect, c.destination));
        ASSERT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.errorText(), c.error);
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}

// The requested still is sized in pixels: 1280 × 720 at a capture scale of 1.5 gives 1920 × 1080,
// and with no mode and scale 0 the 800 × 601 display is doubled to 1600 × 1202.
TEST(ScreenshotService, TheDisplaysPixelScaleSizesThePicture)
{
    QTemporaryDir dir;
    const QString destination = dir.filePath(QStringLiteral("shot.png"));
    const struct {
        const char *name;
        ShareableDisplay display;
        QSize requested;
    } cases[] = {
        {"mode known", ShareableDisplay{7, 1440, 900, DisplayMode{1440, 2880}, 1.0}, QSize(2880, 1800)},
        {"capture scale only", ShareableDisplay{7, 1280, 720, std::nullopt, 1.5}, QSize(1920, 1080)},
        {"nothing known", ShareableDisplay{7, 800, 601, std::nullopt, 0}, QSize(1600, 1202)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeScreenCapture capture;
        capture.setDisplays({c.display});
        // An empty area asks for the whole display, with no crop.
        const std::optional<QRectF> wholeDisplay;
        ASSERT_EQ(settle(ScreenshotService::capture(capture, 7, wholeDisplay, destination)).errorText(), QString());
        ASSERT_TRUE(capture.lastStill);
        EXPECT_EQ(QSize(capture.lastStill->second.width, capture.lastStill->second.height), c.requested);
        // Stills are requested without the cursor.
        EXPECT_FALSE(capture.lastStill->second.showsCursor);
        EXPECT_EQ(QImage(destination).size(), c.requested);
    }
}

TEST(ScreenshotService, RealPicturesOfBothMonitorsMatchWhatTheyShow)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QLatin1String("xcb")
        || QGuiApplication::screens().size() < 2)
        GTEST_SKIP() << "needs the test X server's two monitors (scripts/test-env.sh)";
    QTemporaryDir dir;
    X11ScreenCapture capture;
    for (const QScreen *screen : QGuiApplication::screens()) {
        SCOPED_TRACE(screen->name().toStdString());
        const QRect frame = screen->geometry();
        // The seed differs for each monitor, so a picture taken from the wrong monitor cannot
        // match.
        const QImage picture = noise(QSize(400, 300), quint32(frame.x() + 1));
        // The window sits 100 × 50 points in from the monitor's corner, so the area at (120, 60)
        // is (20, 10) inside the picture.
        PictureWindow window(picture, QRect(frame.topLeft() + QPoint(100, 50), picture.size()));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return window.painted; }));
        TestSupport::spin(200); // the X server has the window's pixels

        // The area is measured from the monitor's top-left corner, not the desktop's.
        const QString file = dir.filePath(screen->name() + QStringLiteral(".png"));
        const std::optional<QRectF> area = QRectF(120, 60, 250, 200);
        // Capture addresses monitors by the display ID derived from their output name.
        const quint32 displayID = QtScreens::displayIdForOutput(screen->name());
        ASSERT_EQ(settle(ScreenshotService::capture(capture, displayID, area, file)).errorText(), QString());
        const QImage shot(file);
        ASSERT_EQ(shot.size(), QSize(250, 200));
        EXPECT_EQ(shot.convertToFormat(QImage::Format_RGB32), picture.copy(20, 10, 250, 200));
    }
}
