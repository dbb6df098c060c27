// The real tovrika-region-share program: how it ends, and how it mirrors on an X server that
// refuses shared memory.

#include "RegionShareTestSupport.h"
#include "SyntheticInput.h"
#include "regionshare/MirrorWindow.h"
#include "regionshare/RegionShareSettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <xcb/xcb.h>

namespace {
using RegionShareTest::findWindow;
using RegionShareTest::grabScreen;
using RegionShareTest::waitUntil;

// TOVRIKA_BIN_DIR wins when set; otherwise the program is looked for next to the test binary.
QString programPath()
{
    const QString dir = qEnvironmentVariable("TOVRIKA_BIN_DIR");
    return (dir.isEmpty() ? QCoreApplication::applicationDirPath() : dir) + QStringLiteral("/tovrika-region-share");
}

// The program in a private home, on `display` (the test desktop when empty).
class Program {
public:
    // Config and state go to a temporary home so settings and log are private to this run; DISPLAY
    // is overridden only when a display is given, and a saved frame is written to the settings
    // file before the start so the program reads it at launch.
    explicit Program(const QByteArray &display = {}, const std::optional<QRectF> &savedFrame = std::nullopt)
        : m_display(display)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), m_home.path() + QStringLiteral("/state"));
        if (!display.isEmpty())
            environment.insert(QStringLiteral("DISPLAY"), QString::fromLocal8Bit(display));
        if (savedFrame)
            RegionShareSettings(m_home.path() + QStringLiteral("/config/Tovrika/region-share.json"))
                .setRegionFrame(*savedFrame);
        m_process.setProcessEnvironment(environment);
        // With forwarded channels the program's output appears in the test's own output, and
        // nothing is left to read from the process.
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(programPath(), QStringList());
    }
    // A program still running when the test ends is killed, with up to 5 s for it to go.
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Gives 0 while no top-level window with the mirror's title exists on the program's display.
    quint32 mirrorWindow() const { return findWindow(MirrorWindow::title(), m_display); }
    bool finished(int timeoutMs)
    {
        return waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
    }
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    // Gives an empty string while the program has written no log yet.
    QString log() const
    {
        QFile file(m_home.path() + QStringLiteral("/state/Tovrika/Tovrika.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    QByteArray m_display;
    // Declared before the process, so the process is destroyed first and the home directory is
    // removed afterwards.
    QTemporaryDir m_home;
    QProcess m_process;
};

// The window's place on the root, from the server.
QRect windowGeometry(quint32 window, const QByteArray &display)
{
    xcb_connection_t *c = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
    QRect result;
    if (!xcb_connection_has_error(c)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
        xcb_translate_coordinates_reply_t *place =
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
        if (geometry && place)
            result = QRect(place->dst_x, place->dst_y, geometry->width, geometry->height);
        std::free(geometry);
        std::free(place);
    }
    xcb_disconnect(c);
    return result;
}

// Solid rectangles drawn as windows of their own on `display`, kept while this lives.
class Blocks {
public:
    // The connection is kept open for this object's life because the server destroys a client's
    // windows when it disconnects, which is what removes the blocks.
    explicit Blocks(const QByteArray &display)
        : m_connection(xcb_connect(display.constData(), nullptr))
    {
    }
    ~Blocks() { xcb_disconnect(m_connection); }
    void add(const QRect &rect, quint32 rgb)
    {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const xcb_window_t window = xcb_generate_id(m_connection);
        // The values follow the mask's bit order: the background pixel first, then
        // override-redirect set to 1 so no window manager moves or decorates the block.
        const quint32 values[] = {rgb, 1};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, screen->root, qint16(rect.x()), qint16(rect.y()),
                          quint16(rect.width()), quint16(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(m_connection, window);
        xcb_flush(m_connection);
        // A round trip, so the block is mapped before add returns and the caller can grab it.
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

private:
    xcb_connection_t *m_connection;
};

TEST(RegionShareProgram, closingTheMirrorWindowEndsTheProgram)
{
    SKIP_WITHOUT_X11();
    Program program;
    quint32 mirror = 0;
    // The window is found and viewable before the close request, since a request sent too early
    // could be lost.
    ASSERT_TRUE(waitUntil([&] { return (mirror = program.mirrorWindow()) != 0 && RegionShareTest::isViewable(mirror); },
                          20000));
    RegionShareTest::requestClose(mirror);
    ASSERT_TRUE(program.finished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

TEST(RegionShareProgram, theBarsQuitButtonEndsTheProgram)
{
    SKIP_WITHOUT_X11();
    // Frame at 94,94: the bar is centred above it, its quit button 30 points from its right end.
    Program program({}, QRectF(94, 94, 652, 372));
    ASSERT_TRUE(waitUntil([&] { return program.mirrorWindow() != 0; }, 20000));
    // Traced from the saved frame: centre x 94 + 652 / 2 = 420, so the 360-wide bar spans 240 to
    // 600, and its top is 94 + 6 − 34 = 66; the click lands at 581,83.
    const QRectF bar(420 - 180, 94 + 6 - 34, 360, 34);
    ASSERT_TRUE(SyntheticInput::click(QPoint(int(bar.right()) - 19, int(bar.top()) + 17)));
    ASSERT_TRUE(program.finished(20000));
    EXPECT_EQ(program.exitCode(), 0);
    // The pointer is moved off the desktop's region so later tests don't see it.
    SyntheticInput::moveTo(QPoint(3190, 1070));
}

bool xrandr(const QByteArray &display, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLocal8Bit(display));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("xrandr"), arguments);
    // True only if xrandr finishes within 10 s, exits normally and returns 0.
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

TEST(RegionShareProgram, aScreenUnpluggedUnderTheFrameMovesItToTheRemainingOne)
{
    SKIP_WITHOUT_X11();
    // Two monitors of its own, so the test desktop's stay as they are.
    RegionShareTest::PrivateXServer server(
        {QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("3200x1080x24")});
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    // One 3200 × 1080 screen is split into two monitors: LEFT, marked primary by the star, 1920 ×
    // 1080 at 0,0, and RIGHT, 1280 × 720 at 1920,0.
    ASSERT_TRUE(xrandr(server.display(), {QStringLiteral("--setmonitor"), QStringLiteral("*LEFT"),
                                          QStringLiteral("1920/508x1080/286+0+0"), QStringLiteral("screen")}));
    ASSERT_TRUE(xrandr(server.display(), {QStringLiteral("--setmonitor"), QStringLiteral("RIGHT"),
                                          QStringLiteral("1280/339x720/190+1920+0"), QStringLiteral("none")}));

    // The saved frame at 2000,100 lies wholly on RIGHT.
    Program program(server.display(), QRectF(2000, 100, 652, 372));
    quint32 frame = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            frame = findWindow(QStringLiteral("Tovrika Region Share frame"), server.display());
            return frame && windowGeometry(frame, server.display()) == QRect(2000, 100, 652, 372)
                && program.log().contains(QStringLiteral("mirror: capturing"));
        },
        20000));

    // Removing RIGHT leaves only LEFT, so the frame has to move: (1920 − 652) / 2 = 634 and (1080
    // − 372) / 2 = 354.
    ASSERT_TRUE(xrandr(server.display(), {QStringLiteral("--delmonitor"), QStringLiteral("RIGHT")}));
    // Centred on the left screen, the same size, and the mirror on that screen's display.
    ASSERT_TRUE(waitUntil([&] { return windowGeometry(frame, server.display()) == QRect(634, 354, 652, 372); }, 20000))
        << "frame at " << windowGeometry(frame, server.display()).x() << "," << windowGeometry(frame, server.display()).y();
    ASSERT_TRUE(waitUntil([&] { return program.log().count(QStringLiteral("mirror: capturing")) >= 2; }, 20000));
    const QStringList lines = program.log().split(QLatin1Char('\n'), Qt::SkipEmptyParts).filter(QStringLiteral("mirror: capturing"));
    // The text after " of display " in the first and last capture lines must differ, meaning the
    // capture moved to another display.
    EXPECT_NE(lines.first().section(QStringLiteral(" of display "), 1), lines.last().section(QStringLiteral(" of display "), 1));
    // The region is 6 inside the frame, so 634,354 gives 640,360.
    EXPECT_TRUE(lines.last().contains(QStringLiteral("at 640,360"))) << lines.last().toStdString();
}

TEST(RegionShareProgram, mirrorsWithPlainImagesWhenTheServerRefusesSharedMemory)
{
    SKIP_WITHOUT_X11();
    // Xvfb's -extension MIT-SHM turns that extension off, so the program has to capture without
    // shared memory.
    RegionShareTest::PrivateXServer server({QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1600x900x24"),
                                            QStringLiteral("-extension"), QStringLiteral("MIT-SHM")});
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    Blocks blocks(server.display());
    // The three blocks tile the region exactly: red 100–420 and green 420–740 across 100–280, blue
    // 100–740 across 280–460.
    blocks.add(QRect(100, 100, 320, 180), 0xd02020);
    blocks.add(QRect(420, 100, 320, 180), 0x20d020);
    blocks.add(QRect(100, 280, 640, 180), 0x2020d0);

    Program program(server.display(), QRectF(94, 94, 652, 372));
    quint32 mirror = 0;
    ASSERT_TRUE(waitUntil([&] { return (mirror = program.mirrorWindow()) != 0; }, 20000));
    const QRect region(100, 100, 640, 360);
    const QImage expected = grabScreen(region, server.display());
    ASSERT_FALSE(expected.isNull());
    QImage shown;
    const bool matches = waitUntil(
        [&] {
            const QRect place = windowGeometry(mirror, server.display());
            // The mirror is grabbed where the server places it, so a mirror still moving or of the
            // wrong size keeps failing until it settles.
            shown = grabScreen(place, server.display());
            return shown.size() == expected.size() && RegionShareTest::differingShare(shown, expected, 0) == 0;
        },
        20000);
    EXPECT_TRUE(matches) << "mirror " << shown.width() << "x" << shown.height();
    const QString log = program.log();
    // The fallback must be logged once, not on every frame.
    EXPECT_EQ(log.count(QStringLiteral("shared memory unavailable")), 1) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("without shared memory"))) << log.toStdString();
}
} // namespace
