// The recorder for real: the test X server's screens, recordings of a moving picture with and
// without sound from the PulseAudio null sink, a killed recorder, a vanished monitor and a file
// that cannot grow, all judged by ffprobe.

#include "CaptureTestSupport.h"
#include "MediaFixtures.h"
#include "MediaProbe.h"

#include "app/CaptureMedia.h"
#include "capture/RecorderService.h"
#include "platform/linux/FfmpegMediaToolkit.h"
#include "platform/linux/PulseAudio.h"
#include "platform/linux/QtScreens.h"
#include "platform/linux/X11ScreenCapture.h"
#include "platform/linux/mp4/Mp4Finishing.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using CaptureTest::settle;

namespace {

// A window whose picture changes every frame, so the encoder has something to do.
class MovingPicture final : public QWidget {
public:
    // Frameless, always on top and refusing focus, so it sits over the recorded area without
    // taking input. The 16 ms timer advances the step and schedules a repaint, which only happens
    // while the event loop runs.
    explicit MovingPicture(const QRect &geometry)
    {
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
        setGeometry(geometry);
        connect(&m_tick, &QTimer::timeout, this, [this] {
            ++m_step;
            update();
        });
        m_tick.start(16);
        show();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Each step turns the hue 3 degrees, wrapping at 360, and moves the black square 7 pixels.
        // For example, at width 400 the square's x is (step × 7) % 360. The `std::max(1, …)` keeps
        // the modulo away from zero or negative divisors on a window 40 pixels wide or less.
        painter.fillRect(rect(), QColor::fromHsv((m_step * 3) % 360, 200, 220));
        painter.fillRect(QRect((m_step * 7) % std::max(1, width() - 40), height() / 3, 40, 40), Qt::black);
    }

private:
    QTimer m_tick;
    int m_step = 0;
};

bool hasDisplay()
{
    // Both DISPLAY and Qt's xcb platform are required; under any other platform the fixture skips.
    return !qEnvironmentVariableIsEmpty("DISPLAY") && QGuiApplication::platformName() == QLatin1String("xcb");
}

// The last of Qt's screens: in the test environment the smaller, right-hand one.
const QScreen *recordedScreen()
{
    return QGuiApplication::screens().isEmpty() ? nullptr : QGuiApplication::screens().last();
}

// The monitor source of the server's default sink, named by appending ".monitor". It is nullopt
// when the query fails or no default sink is set, which the sound tests treat as "no PulseAudio
// server".
std::optional<QString> defaultMonitor()
{
    const auto state = PulseAudio::query();
    if (!state || state->defaultSinkName.isEmpty())
        return std::nullopt;
    return state->defaultSinkName + QStringLiteral(".monitor");
}

// Waits up to 10 seconds and returns trimmed standard output only. Errors and the exit code are
// ignored, so a failed pactl yields an empty string.
QString runPactl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// PrivateHome moves HOME away from the PulseAudio cookie of the test session; point at it.
struct KeepPulseCookie {
    KeepPulseCookie()
    {
        // An existing PULSE_COOKIE is left alone. Otherwise it points at pulse/cookie under
        // XDG_CONFIG_HOME, or ~/.config of the home directory in effect when this runs.
        if (!qEnvironmentVariableIsSet("PULSE_COOKIE")) {
            const QString config = qEnvironmentVariable("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config"));
            qputenv("PULSE_COOKIE", QFile::encodeName(config + QStringLiteral("/pulse/cookie")));
        }
    }
};

// Each test gets a temporary directory, the X capture backend and the ffmpeg media toolkit. It
// records the last Qt screen through the display id that matches its output name.
class X11RecordingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!hasDisplay())
            GTEST_SKIP() << "no X display: run inside scripts/test-env.sh";
        screen = recordedScreen();
        displayID = QtScreens::displayIdForOutput(screen->name());
    }

    QString path(const QString &name) const { return dir.filePath(name); }

    // Records `seconds` of the moving picture; answers the file or what went wrong.
    CaptureTest::Outcome<QString> record(RecorderService &recorder, std::optional<QRectF> rect, int milliseconds,
                                         bool microphone = false, std::optional<QString> micID = std::nullopt,
                                         bool systemAudio = false, const QString &name = QStringLiteral("segment.mp4"))
    {
        // The start is settled before the wait, so the spin time counts from a running recording.
        // A failed start returns an outcome carrying only that error, and stop is never called.
        const auto started = settle(recorder.start(displayID, rect, microphone, systemAudio, micID, path(name)));
        if (started.error) {
            CaptureTest::Outcome<QString> failed;
            failed.error = started.error;
            return failed;
        }
        // The time spent here decides the segment's length. The moving picture keeps changing only
        // because the event loop keeps running during it.
        TestSupport::spin(milliseconds);
        return settle(recorder.stop());
    }

    // Members are built in declaration order, so the cookie path is fixed from the real home
    // before PrivateHome moves HOME away.
    KeepPulseCookie cookie;
    TestSupport::PrivateHome home;
    QTemporaryDir dir;
    const QScreen *screen = nullptr;
    quint32 displayID = 0;
    X11ScreenCapture capture;
    FfmpegMediaToolkit media;
};

} // namespace

TEST_F(X11RecordingTest, DisplaysAreQtsScreensWithTheirNativeWidth)
{
    const auto content = settle(capture.shareableContent());
    ASSERT_EQ(content.errorText(), QString());
    // Shareable displays must match Qt's screens one to one, each found by the display id
    // QtScreens gives that screen.
    ASSERT_EQ(content.value->displays.size(), QGuiApplication::screens().size());
    for (const QScreen *qtScreen : QGuiApplication::screens()) {
        SCOPED_TRACE(qtScreen->name().toStdString());
        const auto found = std::find_if(content.value->displays.cbegin(), content.value->displays.cend(), [&](const ShareableDisplay &d) {
            return d.displayID == QtScreens::describe(*qtScreen).displayID;
        });
        ASSERT_NE(found, content.value->displays.cend());
        EXPECT_EQ(QSize(found->width, found->height), qtScreen->geometry().size());
        ASSERT_TRUE(found->mode.has_value());
        // The mode width is in device pixels: the logical width times the device pixel ratio,
        // rounded. For example, a 1280-point screen at ratio 2 reports 2560.
        EXPECT_EQ(found->mode->widthPixels, qRound(qtScreen->geometry().width() * qtScreen->devicePixelRatio()));
        EXPECT_EQ(X11ScreenCapture::nativeGeometry(found->displayID).width(), found->mode->widthPixels);
    }
}

TEST_F(X11RecordingTest, StillImageShowsWhatIsOnScreen)
{
    const QRect frame = screen->geometry();
    QWidget block;
    block.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    block.setStyleSheet(QStringLiteral("background: rgb(200, 30, 60)"));
    block.setGeometry(QRect(frame.topLeft() + QPoint(100, 100), QSize(200, 120)));
    block.show();
    TestSupport::spin(300);

    // The display id is resolved to the ShareableDisplay that captureImage takes. The still asks
    // for a 300 × 200 image of the region at (50, 50), so image pixel (150, 100) is screen point
    // (200, 150). That point lies inside the block spanning (100, 100) to (300, 220), while pixel
    // (10, 10) is point (60, 60), outside it.
    const ShareableDisplay display = settle(RecorderService::shareableDisplay(capture, displayID)).value->display;
    const auto image = settle(capture.captureImage(display, StillConfiguration{300, 200, QRectF(50, 50, 300, 200), false}));
    ASSERT_EQ(image.errorText(), QString());
    EXPECT_EQ(image.value->size(), QSize(300, 200));
    EXPECT_EQ(image.value->pixelColor(150, 100), QColor(200, 30, 60)); // inside the block
    EXPECT_NE(image.value->pixelColor(10, 10), QColor(200, 30, 60));   // outside it
}

TEST_F(X11RecordingTest, RegionBecomesEvenSizedH264AtThirtyFrames)
{
    const QRect frame = screen->geometry();
    MovingPicture picture(QRect(frame.topLeft() + QPoint(20, 20), QSize(700, 420)));
    RecorderService recorder(capture);
    // The region starts at a fractional x and is odd-sized, 641 × 361. The file is expected at 640
    // × 360, since yuv420p stores colour per 2 × 2 block and needs even dimensions.
    const auto file = record(recorder, QRectF(30.5, 25, 641, 361), 2500);
    ASSERT_EQ(file.errorText(), QString());

    const MediaProbe::Result probe = MediaProbe::probe(*file.value);
    ASSERT_TRUE(probe.ok) << probe.errors.toStdString();
    ASSERT_EQ(probe.ofType(QStringLiteral("video")).size(), 1);
    EXPECT_TRUE(probe.ofType(QStringLiteral("audio")).isEmpty());
    const MediaProbe::Stream video = probe.ofType(QStringLiteral("video")).first();
    EXPECT_EQ(video.codecName, QStringLiteral("h264"));
    EXPECT_EQ(video.pixelFormat, QStringLiteral("yuv420p"));
    EXPECT_EQ(QSize(video.width, video.height), QSize(640, 360));
    EXPECT_EQ(video.rFrameRate, QStringLiteral("30/1"));
    ASSERT_GT(probe.durationSeconds, 1.0);
    // Frames over duration must fall between 20 and 30.5. For example, 70 frames over 2.6 seconds
    // is about 26.9 fps; the small margin above the declared 30/1 allows for rounding in the
    // probed duration.
    const double framesPerSecond = video.frames / probe.durationSeconds;
    EXPECT_GT(framesPerSecond, 20.0);
    EXPECT_LE(framesPerSecond, 30.5);
    // Written as fragments while recording.
    EXPECT_TRUE(MediaProbe::topLevelBoxes(*file.value).contains(QStringLiteral("moof")));
}

TEST_F(X11RecordingTest, SoundIsOneAacTrackMixingMicrophoneAndSystemAudio)
{
    const std::optional<QString> monitor = defaultMonitor();
    if (!monitor)
        GTEST_SKIP() << "no PulseAudio server: run inside scripts/test-env.sh";
    // A tone on the default sink is heard by its monitor; a second null sink stays silent.
    QProcess tone;
    // ffmpeg plays an endless 440 Hz sine at 48 kHz through its pulse output, paced in real time
    // by -re. It keeps sounding for every case until the guard kills it.
    tone.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                          QStringLiteral("-re"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                          QStringLiteral("sine=frequency=440:sample_rate=48000"), QStringLiteral("-f"),
                                          QStringLiteral("pulse"), QStringLiteral("tone")});
    ASSERT_TRUE(tone.waitForStarted());
    // pactl prints the new module's index, which the guard below passes to unload-module.
    // quiet_sink's monitor hears nothing, because nothing plays into that sink.
    const QString module = runPactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=quiet_sink")});
    // The guard runs even when an ASSERT leaves the test early, so neither the tone nor the extra
    // sink outlives it.
    const auto cleanup = qScopeGuard([&] {
        tone.kill();
        tone.waitForFinished();
        runPactl({QStringLiteral("unload-module"), module});
    });
    // Gives the tone and the new sink a moment before recording starts.
    TestSupport::spin(300);

    const QRect frame = screen->geometry();
    MovingPicture picture(QRect(frame.topLeft(), QSize(400, 300)));
    RecorderService recorder(capture);
    struct Case {
        const char *what;
        std::optional<QString> microphone;
        bool systemAudio;
        int milliseconds;
        bool silent;
    };
    // The microphone is always enabled, and only its source and system audio change. The last case
    // records the same silence for 4 seconds instead of 6.5 and expects audioLooksSilent to answer
    // false, so shorter recordings are not flagged.
    const Case cases[] = {
        {"microphone hearing the tone", monitor, false, 6500, false},
        {"silent microphone", QStringLiteral("quiet_sink.monitor"), false, 6500, true},
        {"silent microphone mixed with the tone of system audio", QStringLiteral("quiet_sink.monitor"), true, 6500, false},
        {"four silent seconds are not judged", QStringLiteral("quiet_sink.monitor"), false, 4000, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes its own file, sound0.mp4 through sound3.mp4, with the same recorder and
        // the same 400 × 300 region.
        const auto file = record(recorder, QRectF(0, 0, 400, 300), c.milliseconds, true, c.microphone, c.systemAudio,
                                 QStringLiteral("sound%1.mp4").arg(n++));
        ASSERT_EQ(file.errorText(), QString());
        const MediaProbe::Result probe = MediaProbe::probe(*file.value);
        ASSERT_TRUE(probe.ok) << probe.errors.toStdString();
        ASSERT_EQ(probe.ofType(QStringLiteral("audio")).size(), 1);
        const MediaProbe::Stream audio = probe.ofType(QStringLiteral("audio")).first();
        EXPECT_EQ(audio.codecName, QStringLiteral("aac"));
        EXPECT_EQ(audio.sampleRate, 48000);
        EXPECT_EQ(audio.channels, 2);
        // Sound and picture cover the same stretch of time.
        EXPECT_NEAR(audio.durationSeconds, probe.ofType(QStringLiteral("video")).first().durationSeconds, 0.2);
        // The silence verdict comes from the media toolkit reading the finished segment, not from
        // the recorder.
        EXPECT_EQ(settle(CaptureMedia::audioLooksSilent(media, *file.value)).value, c.silent);

        // Written with room for its index after the header; the sound encoder's priming packet
        // comes first in the sample table and an edit hides it, so decode times only grow.
        const QList<MediaProbe::Box> boxes = MediaProbe::topLevel(*file.value);
        // The first two boxes are the header. Entry 2 must be the reserved room and entry 3 the
        // first fragment.
        ASSERT_GE(boxes.size(), 4);
        EXPECT_EQ(boxes[2].type, QStringLiteral("free"));
        EXPECT_EQ(boxes[3].type, QStringLiteral("moof"));
        // `value(1)` gives an empty list when there is no such entry. A missing edit then fails
        // the comparison instead of crashing, and the list must be exactly one pair, {0, 1024}.
        EXPECT_EQ(MediaProbe::editLists(*file.value).value(1), (QList<std::pair<qint64, qint64>>{{0, 1024}}));
        const QList<MediaProbe::Packet> sound = MediaProbe::packets(*file.value, QStringLiteral("a"), true);
        // At 48 kHz with 1024 samples per AAC frame, 6.5 seconds is about 305 packets and 4
        // seconds about 187, so 100 is well below either.
        ASSERT_GT(sound.size(), 100);
        EXPECT_EQ(MediaProbe::packets(*file.value, QStringLiteral("a")).value(0).dts, -1024); // before the picture's zero
        // ASSERT rather than EXPECT, so the first gap ends the test and its remaining cases
        // instead of reporting every later packet.
        for (qsizetype i = 1; i < sound.size(); ++i)
            ASSERT_EQ(sound[i].dts - sound[i - 1].dts, 1024) << "sound packet " << i; // one AAC frame apart, no overlap
        // Finished in place, it plays with its index first.
        EXPECT_EQ(Mp4Finishing::finishInPlace(*file.value, {}, std::numeric_limits<qint64>::max()), Mp4Finishing::InPlace::finished);
        // Top-level box types after finishing, in file order.
        const QStringList finished = [&] {
            QStringList types;
            for (const MediaProbe::Box &box : MediaProbe::topLevel(*file.value))
                types << box.type;
            return types;
        }();
        EXPECT_FALSE(finished.contains(QStringLiteral("moof")));
        EXPECT_LT(finished.indexOf(QStringLiteral("moov")), finished.indexOf(QStringLiteral("mdat")));
        const MediaProbe::Result played = MediaProbe::probe(*file.value);
        EXPECT_TRUE(played.ok) << played.errors.toStdString();
        // Finishing in place may change the probed length by at most 0.05 seconds.
        EXPECT_NEAR(played.durationSeconds, probe.durationSeconds, 0.05);
    }
}

TEST_F(X11RecordingTest, UnopenableMicrophoneIsTheMicrophoneError)
{
    if (!defaultMonitor())
        GTEST_SKIP() << "no PulseAudio server: run inside scripts/test-env.sh";
    RecorderService recorder(capture);
    const auto started = settle(recorder.start(displayID, QRectF(0, 0, 200, 100), true, false,
                                               QStringLiteral("no_such_source"), path(QStringLiteral("mic.mp4"))));
    ASSERT_TRUE(started.error);
    const auto error = started.errorAs<PlatformError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ScreenCaptureErrors::microphoneUnavailable);
    EXPECT_FALSE(recorder.isRecording());
    // A start that fails on the microphone leaves nothing at the requested path.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("mic.mp4"))));
}

TEST_F(X11RecordingTest, VanishedMonitorEndsTheStreamWithAPlayableFile)
{
    if (QGuiApplication::screens().size() < 2)
        GTEST_SKIP() << "needs the two-monitor test display";
    const QString name = screen->name();
    // The native geometry is read before the monitor is removed, because the guard below needs it
    // to put the monitor back.
    const QRect native = X11ScreenCapture::nativeGeometry(displayID);
    MovingPicture picture(QRect(screen->geometry().topLeft(), QSize(300, 200)));
    RecorderService recorder(capture);
    // The outer optional records whether onExternalStop ran at all; the pair inside holds the file
    // and the error it reported.
    std::optional<std::pair<std::optional<QString>, std::optional<PlatformError>>> stopped;
    recorder.onExternalStop = [&](std::optional<QString> file, std::optional<PlatformError> error) { stopped.emplace(file, error); };
    ASSERT_EQ(settle(recorder.start(displayID, QRectF(0, 0, 300, 200), false, false, std::nullopt, path(QStringLiteral("gone.mp4"))))
                  .errorText(),
              QString());
    TestSupport::spin(1500);
    // Deleting the xrandr monitor makes the recorded display vanish while the recording is
    // running.
    QProcess::execute(QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), name});
    const auto restore = qScopeGuard([&] {
        // Recreates the monitor at its saved native position and pixel size. It then waits for Qt
        // to list two screens again, so later tests find the two-monitor layout.
        QProcess::execute(QStringLiteral("xrandr"), {QStringLiteral("--setmonitor"), name,
                                                     QStringLiteral("%1/339x%2/190+%3+%4").arg(native.width()).arg(native.height()).arg(native.x()).arg(native.y()),
                                                     QStringLiteral("none")});
        TestSupport::waitUntil([] { return QGuiApplication::screens().size() >= 2; });
    });
    // The recorder must end on its own within 15 seconds. It must report through onExternalStop
    // the file it kept and a displayGone error.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return stopped.has_value(); }, 15000));
    EXPECT_EQ(stopped->first, path(QStringLiteral("gone.mp4")));
    ASSERT_TRUE(stopped->second);
    EXPECT_EQ(stopped->second->code(), ScreenCaptureErrors::displayGone);
    EXPECT_FALSE(recorder.isRecording());
    const MediaProbe::Result probe = MediaProbe::probe(path(QStringLiteral("gone.mp4")));
    EXPECT_TRUE(probe.ok) << probe.errors.toStdString();
    EXPECT_GT(probe.durationSeconds, 1.0);
}

// ---- Recordings in a child process: killed, or writing into a file that cannot grow ----

namespace {
// Environment variables that turn a run of this program into a child recorder; the first names the
// mode, the second the output file.
const char *const kChildMode = "TOVRIKA_RECORDER_CHILD";
const char *const kChildFile = "TOVRIKA_RECORDER_CHILD_FILE";

// Runs this test program again, recording in the given mode.
QProcess *startChild(const QString &mode, const QString &file, const QList<std::pair<QString, QString>> &extraEnvironment = {})
{
    // The QProcess has no parent, so the caller owns it; the tests hold it in a unique_ptr.
    auto *child = new QProcess;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto &[name, value] : extraEnvironment)
        environment.insert(name, value);
    // Mode and file are inserted after the extra variables, so they win over any extra variable
    // with the same name.
    environment.insert(QString::fromLatin1(kChildMode), mode);
    environment.insert(QString::fromLatin1(kChildFile), file);
    child->setProcessEnvironment(environment);
    // The child's error output is passed through to this process's stderr. Its standard output
    // stays readable, for the "recording" and "stopped:" lines the tests look for.
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The filter selects only the disabled child test, and --gtest_also_run_disabled_tests lets it
    // run at all.
    child->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_also_run_disabled_tests"),
                                                           QStringLiteral("--gtest_filter=X11RecorderChild.DISABLED_Records")});
    return child;
}
} // namespace

// Not a test of its own: the body of the child process the tests below start.
TEST(X11RecorderChild, DISABLED_Records)
{
    const QString mode = qEnvironmentVariable(kChildMode);
    const QString file = qEnvironmentVariable(kChildFile);
    // Run without the mode variable, for example with disabled tests enabled in a normal run, the
    // child body fails here.
    ASSERT_FALSE(mode.isEmpty());
    X11ScreenCapture capture;
    RecorderService recorder(capture);
    const QScreen *screen = recordedScreen();
    // hidpi mode records a fixed region of the still screen for 1.5 seconds with no moving
    // picture. It stops the recording itself and reports the result on stdout.
    if (mode == QLatin1String("hidpi")) {
        ASSERT_EQ(settle(recorder.start(QtScreens::displayIdForOutput(screen->name()), QRectF(10, 10, 301, 201), false, false,
                                        std::nullopt, file))
                      .errorText(),
                  QString());
        TestSupport::spin(1500);
        const auto stopped = settle(recorder.stop());
        // The parent looks for "stopped: no error" in this line.
        std::fprintf(stdout, "stopped: %s\n", qPrintable(stopped.error ? stopped.errorText() : QStringLiteral("no error")));
        return;
    }
    MovingPicture picture(QRect(screen->geometry().topLeft(), QSize(640, 360)));
    std::optional<PlatformError> stopError;
    bool stopped = false;
    // An external stop saves its error and sets the flag that the wait below polls.
    recorder.onExternalStop = [&](std::optional<QString>, std::optional<PlatformError> error) {
        stopError = error;
        stopped = true;
    };
    ASSERT_EQ(settle(recorder.start(QtScreens::displayIdForOutput(screen->name()), QRectF(0, 0, 640, 360), false, false,
                                    std::nullopt, file))
                  .errorText(),
              QString());
    if (mode == QLatin1String("small-disk")) {
        // The file may not grow more than 150 kB past its header and the room kept for the
        // index: writing fails as on a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit is the file's current size plus 153,600 bytes; a 40,960-byte file, for
        // example, is capped at 194,560 bytes. With SIGXFSZ ignored, a write past the cap fails
        // with an error instead of ending the process, so the recorder sees a write failure.
        const rlim_t most = rlim_t(QFileInfo(file).size() + 150 * 1024);
        const rlimit limit{most, most};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Flushed at once because stdout to a pipe is block-buffered, and the parent waits for this
    // word before timing the recording.
    std::fputs("recording\n", stdout);
    std::fflush(stdout);
    // Waits up to 60 seconds for the recorder to stop on its own; in kill mode the parent kills
    // the process before that.
    TestSupport::waitUntil([&] { return stopped; }, 60000);
    // The parent matches the start of the error's description in this line.
    std::fprintf(stdout, "stopped: %s\n", stopError ? qPrintable(stopError->description()) : "no error");
    std::fflush(stdout);
}

TEST_F(X11RecordingTest, KilledRecorderLeavesAFileThatPlaysAndJoins)
{
    const QString file = path(QStringLiteral("killed.mp4"));
    std::unique_ptr<QProcess> child(startChild(QStringLiteral("kill"), file));
    // Waits up to 20 seconds for the child to report that recording has begun.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return child->readAllStandardOutput().contains("recording"); }, 20000));
    // About 3.2 seconds of recording before SIGKILL, with no chance to finish the file. At 30 fps
    // that is roughly 96 frames, well above the 30 required.
    TestSupport::spin(3200);
    ::kill(pid_t(child->processId()), SIGKILL);
    child->waitForFinished();

    const MediaProbe::Result probe = MediaProbe::probe(file);
    ASSERT_TRUE(probe.ok) << probe.errors.toStdString();
    EXPECT_EQ(probe.ofType(QStringLiteral("video")).first().codecName, QStringLiteral("h264"));
    EXPECT_GT(probe.ofType(QStringLiteral("video")).first().frames, 30);

    // What survived joins with a normal segment and can be rewritten for streaming.
    const QString other = path(QStringLiteral("other.mp4"));
    // A second segment is made by copying the survivor into another fragmented file. An empty
    // string from the helper is treated as success.
    ASSERT_EQ(MediaFixtures::ffmpeg({QStringLiteral("-i"), file, QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-movflags"),
                                     QStringLiteral("frag_keyframe+empty_moov+default_base_moof"), other}),
              QString());
    const QString merged = path(QStringLiteral("merged.mp4"));
    ASSERT_EQ(settle(CaptureMedia::mergeSegments(media, {file, other}, merged)).errorText(), QString());
    const MediaProbe::Result joined = MediaProbe::probe(merged);
    ASSERT_TRUE(joined.ok) << joined.errors.toStdString();
    // The other segment is a copy of the first, so the joined file should last about twice as
    // long.
    EXPECT_NEAR(joined.durationSeconds, 2 * probe.durationSeconds, 0.2);
    // Rewriting for streaming in place answers the same path, and the result must still probe.
    EXPECT_EQ(settle(CaptureMedia::optimizeForStreaming(media, file)).value, file);
    EXPECT_TRUE(MediaProbe::probe(file).ok);
}

TEST_F(X11RecordingTest, FileThatCannotGrowEndsTheSegmentAndKeepsWhatWasWritten)
{
    const QString file = path(QStringLiteral("full.mp4"));
    std::unique_ptr<QProcess> child(startChild(QStringLiteral("small-disk"), file));
    // In small-disk mode the child ends by itself once a write fails. Exit code 0 means its own
    // assertions passed.
    ASSERT_TRUE(child->waitForFinished(60000));
    const QString output = QString::fromUtf8(child->readAllStandardOutput());
    EXPECT_EQ(child->exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("stopped: The recording could not be written: "))) << output.toStdString();
    const MediaProbe::Result probe = MediaProbe::probe(file);
    EXPECT_TRUE(probe.ok) << probe.errors.toStdString();
    // `value(0)` yields an empty stream when there is no video, so frames compares as 0 and fails
    // rather than crashing.
    EXPECT_GT(probe.ofType(QStringLiteral("video")).value(0).frames, 0);
}

TEST_F(X11RecordingTest, ScaledScreenRecordsItsPixelsAtTheRightPlace)
{
    // A block at a known place in X pixels: 120 pixels right of and below the screen's corner.
    const QRect native = X11ScreenCapture::nativeGeometry(displayID);
    QWidget block;
    block.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    block.setStyleSheet(QStringLiteral("background: rgb(20, 40, 220)"));
    // The block sits 120 pixels right of and below the screen's native corner. The region starts
    // at pixel 20, so the block's left edge lands at frame pixel 100.
    block.setGeometry(QRect(native.topLeft() + QPoint(120, 120), QSize(80, 80)));
    block.show();
    TestSupport::spin(300);

    // At scale 2 the region from 10 points in, 301 × 201 points, is 602 × 402 pixels from pixel 20.
    const QString file = path(QStringLiteral("hidpi.mp4"));
    // Only the child runs at scale factor 2, so its 301 × 201 point region is 602 × 402 pixels.
    std::unique_ptr<QProcess> child(startChild(QStringLiteral("hidpi"), file, {{QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2")}}));
    ASSERT_TRUE(child->waitForFinished(60000));
    EXPECT_TRUE(child->readAllStandardOutput().contains("stopped: no error"));
    const MediaProbe::Result probe = MediaProbe::probe(file);
    ASSERT_TRUE(probe.ok) << probe.errors.toStdString();
    const MediaProbe::Stream video = probe.ofType(QStringLiteral("video")).value(0);
    EXPECT_EQ(QSize(video.width, video.height), QSize(602, 402));

    // The poster is a frame written beside the recording and loaded from posterURL.
    ASSERT_EQ(settle(CaptureMedia::generatePoster(media, file)).errorText(), QString());
    const QImage frame(CaptureMedia::posterURL(file));
    ASSERT_EQ(frame.size(), QSize(602, 402));
    const QColor inside = frame.pixelColor(140, 140); // the block's middle, 100 + 40
    // A summed channel difference under 60 tolerates encoding loss. Pixel (60, 60) is screen pixel
    // 80, left of and above the block, so it must differ by more.
    EXPECT_LT(std::abs(inside.red() - 20) + std::abs(inside.green() - 40) + std::abs(inside.blue() - 220), 60);
    const QColor outside = frame.pixelColor(60, 60);
    EXPECT_GT(std::abs(outside.red() - 20) + std::abs(outside.green() - 40) + std::abs(outside.blue() - 220), 60);
}

TEST_F(X11RecordingTest, MicrophonesAreSourcesThatAreNotMonitors)
{
    if (!defaultMonitor())
        GTEST_SKIP() << "no PulseAudio server: run inside scripts/test-env.sh";
    // A null source named desk_mic stands for a microphone; pactl's output is the module index the
    // guard unloads.
    const QString module = runPactl({QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                                     QStringLiteral("source_name=desk_mic"), QStringLiteral("description=Desk")});
    const auto cleanup = qScopeGuard([&] { runPactl({QStringLiteral("unload-module"), module}); });
    const QList<MediaDevice> microphones = media.audioInputDevices();
    EXPECT_TRUE(std::any_of(microphones.cbegin(), microphones.cend(),
                            [](const MediaDevice &d) { return d.id == QLatin1String("desk_mic") && !d.name.isEmpty(); }));
    EXPECT_TRUE(std::none_of(microphones.cbegin(), microphones.cend(),
                             [](const MediaDevice &d) { return d.id.endsWith(QLatin1String(".monitor")); }));
    // The server's default source is the default microphone, monitor or not.
    const auto state = PulseAudio::query();
    ASSERT_TRUE(state);
    ASSERT_TRUE(media.defaultAudioInputDevice());
    // The default device's id must equal the server's default source name, even when that source
    // is a monitor.
    EXPECT_EQ(media.defaultAudioInputDevice()->id, state->defaultSourceName);
}
