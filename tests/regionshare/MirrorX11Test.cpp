// The mirror under the test X server: what it shows is read back from the server and compared
// with the framed pixels.

#include "RegionShareTestSupport.h"
#include "SyntheticInput.h"
#include "regionshare/CaptureStream.h"
#include "regionshare/FrameGeometry.h"
#include "regionshare/FrameWindow.h"
#include "regionshare/MirrorSurface.h"
#include "regionshare/RegionShareApp.h"
#include "regionshare/RegionShareSettings.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QWindow>
#include <gtest/gtest.h>

namespace {
using RegionShareTest::differingShare;
using RegionShareTest::grabScreen;
using RegionShareTest::PrivateXdg;
using RegionShareTest::waitUntil;

// Each link in the chain can be missing: a widget not yet shown has no native window, so this
// gives false until the server reports the window exposed, and only then can its pixels be read
// back.
bool exposed(const QWidget *window)
{
    return window && window->windowHandle() && window->windowHandle()->isExposed();
}

// A picture whose every part differs from every other: red grows to the right, green
// downwards, with a checker in blue that stays far from the band's blue.
class Pattern : public QWidget {
public:
    // The frameless hint keeps any window-manager decoration off the picture, and the opaque-paint
    // attribute stops Qt clearing the background first, since paintEvent covers every pixel
    // itself.
    Pattern()
        : QWidget(nullptr, Qt::FramelessWindowHint)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The whole image is rebuilt on each paint; for the 1000 × 760 window red runs from 0 at x
        // 0 to 999 * 255 / 1000 = 254 at the right edge, and blue is 0 or 120 in 20-pixel squares,
        // e.g. x 25, y 5 gives (1 + 0) % 2 = 1, so blue 120.
        QImage image(size(), QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                row[x] = qRgb(x * 255 / image.width(), y * 255 / image.height(), ((x / 20 + y / 20) % 2) * 120);
        }
        QPainter(this).drawImage(0, 0, image);
    }
};

class MirrorX11Test : public testing::Test {
protected:
    void SetUp() override
    {
        // Every test here reads pixels back from an X server, so without DISPLAY the whole fixture
        // is skipped instead of failing.
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X display (run under scripts/test-env.sh)";
        // The pointer is drawn into the mirror: keep it out of the region.
        SyntheticInput::moveTo(QPoint(3190, 1070));
        // At 0,0 and 1000 × 760 the pattern lies under both the first region (100,100 to 740,460)
        // and the moved one (250,170 to 890,530), so every compared pixel comes from the pattern.
        pattern.setGeometry(0, 0, 1000, 760);
        pattern.show();
        ASSERT_TRUE(waitUntil([&] { return exposed(&pattern); }));
    }

    // The mirror's picture as the server has it.
    QImage mirrorPixels() const
    {
        // The mirror is grabbed by its place on the root, so anything lying over the mirror window
        // on screen would show up in the result.
        const QWidget *window = app->mirror().window();
        return grabScreen(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()));
    }

    // When the mirror has been resized, the grabbed region is scaled smoothly to the mirror's size
    // before comparing; with tolerance 0 and share 0.0 every pixel must match exactly.
    bool mirrorShows(const QRect &region, int tolerance, double share) const
    {
        const QImage expected = grabScreen(region);
        const QImage shown = mirrorPixels();
        const QImage compared = shown.size() == expected.size()
            ? expected
            : expected.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return differingShare(shown, compared, tolerance) <= share;
    }

    // Members are destroyed in reverse order, so the app goes first, then home puts back the XDG
    // variables, and the pattern window is closed last.
    Pattern pattern;
    PrivateXdg home;
    // Stays null in the tests that build their own MirrorController or CaptureStream.
    std::unique_ptr<RegionShareApp> app;
};

TEST_F(MirrorX11Test, showsTheFramedPixelsAndFollowsTheFrame)
{
    // A 640 × 360 region at 100,100 of the left screen.
    RegionShareSettings(home.settingsPath()).setRegionFrame(QRectF(94, 94, 652, 372));
    app = std::make_unique<RegionShareApp>(home.settingsPath());
    app->start();
    MirrorWindow *window = app->mirror().window();
    // More than two frames shown means the stream is running, not just its first picture.
    ASSERT_TRUE(waitUntil([&] { return exposed(window) && app->mirror().framesShown() > 2; }));

    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tovrika Region Share — pick this window when sharing"));
    EXPECT_EQ(window->size(), QSize(640, 360));
    // Moved off the region so it does not show itself.
    EXPECT_FALSE(window->frameGeometry().intersects(QRect(100, 100, 640, 360)));
    EXPECT_FALSE(window->surface()->smoothMinification());
    // The test desktop offers shared memory, so the stream is expected to use it here.
    EXPECT_EQ(app->mirror().stream()->usesSharedMemory(), true);

    const QRect region(100, 100, 640, 360);
    EXPECT_TRUE(waitUntil([&] { return mirrorShows(region, 0, 0.0); }))
        << "share of differing pixels: " << differingShare(mirrorPixels(), grabScreen(region), 0);
    // Neither the band nor the bar appears in the picture.
    const QImage shown = mirrorPixels();
    // Pixels are compared on their low 24 bits only, because the byte above RGB in a grabbed RGB32
    // pixel need not match the colour's alpha.
    const QRgb band = FrameWindow::bandColor().rgb();
    int bandPixels = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x)
            bandPixels += (shown.pixel(x, y) & 0xffffff) == (band & 0xffffff);
    }
    EXPECT_EQ(bandPixels, 0);

    // Drag the frame by its bar: the stream follows without starting again.
    const QRect bar = app->frame().barWindow()->geometry();
    // The grab point is 60,17 from the bar's top left; the drag passes an intermediate point, and
    // the frame should end up moved by 150,70 like the region built below.
    const QPoint from = bar.topLeft() + QPoint(60, 17);
    ASSERT_TRUE(SyntheticInput::drag(from, {from + QPoint(30, 10), from + QPoint(150, 70)}));
    // The pointer is parked again because the drag left it over the region, and it is drawn into
    // the mirror.
    SyntheticInput::moveTo(QPoint(3190, 1070));
    QElapsedTimer following;
    following.start();
    const QRect moved = region.translated(150, 70);
    // Waiting first for the frame's own region to arrive at the moved rectangle separates a slow
    // frame from a slow mirror.
    ASSERT_TRUE(waitUntil([&] { return app->frame().region() && app->frame().region()->rect == QRectF(moved); }));
    EXPECT_TRUE(waitUntil([&] { return mirrorShows(moved, 0, 0.0); }));
    // Measured, not asserted: a loaded machine decides how long it takes.
    RecordProperty("mirror_follow_ms", int(following.elapsed()));
    std::cout << "the mirror followed the moved frame in " << following.elapsed() << " ms\n";
    // One stream started in all means the move was handled by reconfiguring the running stream.
    EXPECT_EQ(app->mirror().streamsStarted(), 1);

    // Resized smaller by hand: the picture is scaled down to the window.
    window->surface()->setSmoothMinification(true);
    window->resize(320, 180);
    EXPECT_TRUE(waitUntil([&] { return mirrorShows(moved, 24, 0.02); }))
        << "share of differing pixels: "
        << differingShare(mirrorPixels(), grabScreen(moved).scaled(320, 180, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 24);
}

TEST_F(MirrorX11Test, aRegionOnAnotherDisplayRestartsTheStream)
{
    RegionShareSettings(home.settingsPath()).setRegionFrame(QRectF(94, 94, 652, 372));
    app = std::make_unique<RegionShareApp>(home.settingsPath());
    app->start();
    ASSERT_TRUE(waitUntil([&] { return app->mirror().framesShown() > 0; }));
    const quint32 first = app->mirror().stream()->display().displayID;

    // Onto the right-hand screen, by the bar's menu-free path: move and release.
    app->frame().moveBy(QPointF(2000, 0));
    app->frame().frameChanged(false);
    // A second stream started shows the mirror restarted instead of reconfiguring, as the display
    // differs.
    ASSERT_TRUE(waitUntil([&] {
        return app->mirror().isSettled() && app->mirror().stream() && app->mirror().streamsStarted() == 2;
    }));
    EXPECT_NE(app->mirror().stream()->display().displayID, first);
    const QRectF frame = app->frame().frameRect();
    // The region is derived from where the frame actually landed, not from the requested move.
    const QRect region = FrameGeometry::regionRect(frame).toRect();
    EXPECT_TRUE(waitUntil([&] { return mirrorShows(region, 0, 0.0); }));
}

TEST_F(MirrorX11Test, anUnknownDisplayShowsItsMessageAndKeepsTheWindow)
{
    // A MirrorController on its own, without the app, so only its handling of the region is under
    // test.
    MirrorController mirror;
    mirror.show();
    ASSERT_TRUE(waitUntil([&] { return exposed(mirror.window()); }));
    // The display id matches none of the shareable displays, which the test expects to end in the
    // message, a hidden surface and no stream.
    mirror.update(Region{12345, QRectF(0, 0, 640, 360)});
    ASSERT_TRUE(waitUntil([&] { return mirror.isSettled(); }));
    EXPECT_TRUE(mirror.window()->isVisible());
    EXPECT_TRUE(mirror.window()->messageLabel()->isVisible());
    EXPECT_EQ(mirror.window()->messageLabel()->text(), QStringLiteral("Could not find the framed display."));
    EXPECT_FALSE(mirror.window()->surface()->isVisible());
    EXPECT_EQ(mirror.stream(), nullptr);
}

TEST_F(MirrorX11Test, aCaptureTheServerRefusesShowsTheReasonInTheWindow)
{
    // No X server answers on this display: the capture cannot start.
    MirrorController mirror(QByteArrayLiteral(":4242"));
    mirror.show();
    ASSERT_TRUE(waitUntil([&] { return exposed(mirror.window()); }));
    mirror.update(Region{ShareScreen::primary()->displayID, QRectF(0, 0, 640, 360)});
    ASSERT_TRUE(waitUntil([&] { return mirror.isSettled(); }));
    EXPECT_TRUE(mirror.window()->isVisible());
    const QString text = mirror.window()->messageLabel()->text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Could not start screen capture.\n"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("(cannot connect to the X display \":4242\")"))) << text.toStdString();
    EXPECT_EQ(mirror.stream(), nullptr);
}

TEST_F(MirrorX11Test, reconfiguringOntoPixelsOffTheScreenIsRefused)
{
    // The stream is built straight on the first shareable display for a 64 × 64 area at the origin
    // and scale 1.0.
    auto displays = ShareableDisplay::all();
    ASSERT_FALSE(displays.isEmpty());
    CaptureStream stream(displays.first(), StreamConfiguration::forRegion(QRectF(0, 0, 64, 64), 1.0),
                         QStringLiteral("test.samples"));
    int frames = 0;
    std::optional<StreamError> stopped;
    QObject::connect(&stream, &CaptureStream::frameArrived, [&](const std::shared_ptr<FrameBuffer> &) { ++frames; });
    QObject::connect(&stream, &CaptureStream::stoppedOnItsOwn, [&](const StreamError &error) { stopped = error; });
    bool started = false;
    // The coroutine lambdas get references to locals; they stay valid because waitUntil keeps this
    // test running until the flag is set, and the tasks advance as it pumps the event loop.
    [](CaptureStream &stream, bool &started) -> QCoro::Task<> {
        co_await stream.startCapture();
        started = true;
    }(stream, started);
    ASSERT_TRUE(waitUntil([&] { return started && frames > 0; }));

    // Pointed at pixels beyond the X screen, the reconfiguration is refused.
    std::optional<QString> failure;
    bool done = false;
    StreamConfiguration outside = StreamConfiguration::forRegion(QRectF(5000, 5000, 64, 64), 1.0);
    // The configuration is taken by value so the coroutine keeps its own copy across the
    // suspension.
    [](CaptureStream &stream, StreamConfiguration configuration, std::optional<QString> &failure, bool &done) -> QCoro::Task<> {
        try {
            co_await stream.updateConfiguration(configuration);
        } catch (const StreamError &error) {
            failure = error.description();
        }
        done = true;
    }(stream, outside, failure, done);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, QStringLiteral("the framed area lies outside the X screen"));
    // A refused reconfiguration is reported only to its caller; the stream must not announce that
    // it stopped.
    EXPECT_FALSE(stopped);
}
} // namespace
