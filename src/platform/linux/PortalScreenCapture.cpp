/*
 * Captures screens through the ScreenCast portal, for both still pictures and recordings. Each
 * capture opens a PortalScreenCastSession and checks that the monitor the desktop shares is the
 * requested display. It then connects a PipeWireFrames source cropped to the requested rectangle.
 * A still waits for one picture on a pool thread and converts it to a QImage. A recording hands
 * the source to the FfmpegCaptureStream machinery and keeps the session open until the recording
 * ends. Failures found here are raised as captureRefused PlatformErrors.
 */
#include "platform/linux/PortalScreenCapture.h"

#include "platform/linux/FfmpegCaptureStream.h"
#include "platform/linux/FfmpegScreenRecording.h"
#include "platform/linux/PipeWireFrames.h"
#include "platform/linux/PortalScreenCastSession.h"
#include "platform/linux/QtScreens.h"
#include "support/FileLog.h"
#include "support/L10n.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QtConcurrent/QtConcurrent>
#include <qcorofuture.h>

namespace {

PlatformError refused(const QString &reason)
{
    return PlatformError(ScreenCaptureErrors::domain(), ScreenCaptureErrors::captureRefused,
                         L10n::text(QStringLiteral("The screen could not be captured: {reason}"), {{QStringLiteral("reason"), reason}}));
}

const QScreen *screenFor(quint32 displayID)
{
    for (const QScreen *screen : QGuiApplication::screens()) {
        // Matches by the display ID derived from the output name, the same derivation
        // shareableContent uses, so IDs it handed out are found again; a disconnected output gives
        // nullptr.
        if (QtScreens::displayIdForOutput(screen->name()) == displayID)
            return screen;
    }
    return nullptr;
}

// The portal shares the monitor the person (or the restore token) chose, which need not be
// the one the rectangle was drawn on: cropping another monitor would record the wrong place.
void checkSameDisplay(const PortalStream &stream, const ShareableDisplay &display)
{
    const QScreen *screen = screenFor(display.displayID);
    if (!screen)
        throw refused(QStringLiteral("the display is not connected"));
    // Placements are built in QGuiApplication::screens() order, so the indices possibleScreens
    // returns line up with screens.indexOf(screen).
    QList<ScreenCastPortal::ScreenPlacement> placements;
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (const QScreen *each : screens)
        placements.append({each->geometry(), each->devicePixelRatio()});
    const QList<int> possible = ScreenCastPortal::possibleScreens(stream, placements);
    if (!possible.contains(int(screens.indexOf(screen)))) {
        FileLog::write(QStringLiteral("screencast: the desktop shares a stream at %1 of %2, not on %3")
                           .arg(stream.position ? QStringLiteral("%1,%2").arg(stream.position->x()).arg(stream.position->y()) : QStringLiteral("?"),
                                stream.size ? QStringLiteral("%1x%2").arg(stream.size->width()).arg(stream.size->height()) : QStringLiteral("?"),
                                screen->name()));
        throw refused(QStringLiteral("the desktop shared another screen than %1").arg(screen->name()));
    }
}

std::shared_ptr<PipeWireFrames> connectFrames(const PortalScreenCastSession &session, const QRectF &crop, int framesPerSecond)
{
    // The duplicate goes to PipeWireFrames; a negative descriptor is refused before any stream is
    // built.
    const int fd = session.duplicatePipeWireFd();
    if (fd < 0)
        throw refused(QStringLiteral("no PipeWire connection"));
    try {
        return std::make_shared<PipeWireFrames>(fd, session.stream().nodeId, crop, framesPerSecond);
    } catch (const std::runtime_error &error) {
        throw refused(QString::fromUtf8(error.what()));
    }
}

QImage imageOf(const VideoPicture &picture)
{
    QImage::Format format = QImage::Format_Invalid;
    // Only the four layouts with the colour bytes first have a QImage equivalent here. Every other
    // format gives a null image, which captureImage reports as unsupported.
    switch (picture.format) {
    case AV_PIX_FMT_BGR0: format = QImage::Format_RGB32; break;
    case AV_PIX_FMT_BGRA: format = QImage::Format_ARGB32; break;
    case AV_PIX_FMT_RGB0: format = QImage::Format_RGBX8888; break;
    case AV_PIX_FMT_RGBA: format = QImage::Format_RGBA8888; break;
    default: break;
    }
    if (format == QImage::Format_Invalid)
        return {};
    const QImage borrowed(picture.pixels.data(), picture.size.width(), picture.size.height(), picture.stride, format);
    // Converting to the same format would keep borrowing pixels that go with `picture`. The
    // stream's alpha means nothing on a screen picture.
    return format == QImage::Format_RGB32 ? borrowed.copy() : borrowed.convertToFormat(QImage::Format_RGB32);
}

class PortalCaptureStream final : public FfmpegCaptureStream {
public:
    PortalCaptureStream(SettingsStore &settings, ShareableDisplay display, StreamConfiguration configuration, RecordingSettings recording)
        : m_settings(settings)
        , m_display(display)
        , m_configuration(std::move(configuration))
        , m_recordingSettings(std::move(recording))
    {
    }

    QCoro::Task<> startCapture() override
    {
        m_session = co_await PortalScreenCastSession::open(m_settings, m_configuration.showsCursor);
        // A copy, so the frame source is attached only to the settings passed to this recording.
        RecordingSettings settings = m_recordingSettings;
        // A failure after the session opened closes it before rethrowing. connectFrames turns
        // PipeWire errors into PlatformError, so this catch covers them too.
        try {
            checkSameDisplay(m_session->stream(), m_display);
            settings.frames = connectFrames(*m_session, PortalScreenCapture::cropFraction(m_display, m_configuration.sourceRect),
                                            std::max(1, settings.framesPerSecond));
            co_await startRecording(settings);
        } catch (const PlatformError &) {
            m_session.reset(); // the desktop stops sharing at once
            throw;
        }
        // Reached only after startRecording succeeded, so m_session is still open here.
        FileLog::write(QStringLiteral("recorder: capturing the portal's screen cast (node %1) into %2x%3")
                           .arg(m_session->stream().nodeId)
                           .arg(m_recordingSettings.output.width())
                           .arg(m_recordingSettings.output.height()));
    }

private:
    // The session stays open while frames are read; closing it ends the cast.
    void recordingEnded() override { m_session.reset(); }

    // A reference to the store given to PortalScreenCapture, which must outlive this stream.
    SettingsStore &m_settings;
    ShareableDisplay m_display;
    StreamConfiguration m_configuration;
    RecordingSettings m_recordingSettings;
    std::unique_ptr<PortalScreenCastSession> m_session;
};

} // namespace

PortalScreenCapture::PortalScreenCapture(SettingsStore &settings)
    : m_settings(settings)
{
}

QRectF PortalScreenCapture::cropFraction(const ShareableDisplay &display, const std::optional<QRectF> &sourceRect)
{
    // No rectangle, or a display without a positive size, gives an empty rectangle rather than a
    // division by zero.
    if (!sourceRect || display.width <= 0 || display.height <= 0)
        return {};
    const QRectF whole(0, 0, display.width, display.height);
    // Parts outside the display are cut off first: on 1920x1080, (1800, 0, 300, 100) becomes
    // (1800, 0, 120, 100) and then (0.9375, 0, 0.0625, about 0.093).
    const QRectF part = sourceRect->intersected(whole);
    return QRectF(part.x() / display.width, part.y() / display.height, part.width() / display.width,
                  part.height() / display.height);
}

QCoro::Task<ShareableContent> PortalScreenCapture::shareableContent()
{
    if (!qGuiApp)
        throw refused(QStringLiteral("no display"));
    ShareableContent content;
    for (const QScreen *screen : QGuiApplication::screens()) {
        ShareableDisplay display;
        display.displayID = QtScreens::displayIdForOutput(screen->name());
        display.width = screen->geometry().width();
        display.height = screen->geometry().height();
        display.pointPixelScale = screen->devicePixelRatio();
        // The mode pairs the logical width with the rounded device-pixel width: 1280 at ratio 1.5
        // gives 1920.
        display.mode = DisplayMode{display.width, int(std::lround(display.width * screen->devicePixelRatio()))};
        content.displays.append(display);
    }
    co_return content;
}

QCoro::Task<QImage> PortalScreenCapture::captureImage(ShareableDisplay display, StillConfiguration configuration)
{
    // One picture of a screen cast: the Screenshot portal is not offered everywhere, and a
    // restored cast asks nobody.
    const std::unique_ptr<PortalScreenCastSession> session = co_await PortalScreenCastSession::open(m_settings, configuration.showsCursor);
    checkSameDisplay(session->stream(), display);
    // One picture is wanted; the rate only bounds what the desktop sends meanwhile.
    const std::shared_ptr<PipeWireFrames> frames = connectFrames(*session, cropFraction(display, configuration.sourceRect), 30);
    // The wait blocks for up to 10 seconds, so it runs on a pool thread; the lambda holds its own
    // shared_ptr to the frames.
    QFuture<std::optional<VideoPicture>> waiting = QtConcurrent::run([frames]() -> std::optional<VideoPicture> {
        VideoPicture picture;
        if (!frames->waitForFirstPicture(10000) || !frames->latestPicture(picture))
            return std::nullopt;
        return picture;
    });
    const std::optional<VideoPicture> picture = co_await waiting;
    // Either no picture came in time or it could not be taken; the stream's failure text becomes
    // the reason.
    if (!picture)
        throw refused(frames->failure());
    QImage image = imageOf(*picture);
    if (image.isNull())
        throw refused(QStringLiteral("unsupported picture format"));
    const QSize output(configuration.width, configuration.height);
    // Scaling ignores the aspect ratio, so a valid requested size is met exactly; an invalid size
    // keeps the picture at the shared size.
    if (output.isValid() && image.size() != output)
        image = image.scaled(output, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    co_return image;
}

std::unique_ptr<CaptureStream> PortalScreenCapture::makeStream(const ShareableDisplay &display,
                                                               const StreamConfiguration &configuration,
                                                               const QString &outputPath)
{
    // frames is left empty here and filled in by startCapture once the session is open. xDisplay
    // and grab stay unset, because a frame source replaces them.
    RecordingSettings settings;
    settings.output = QSize(configuration.width, configuration.height);
    settings.framesPerSecond = configuration.maximumFramesPerSecond;
    settings.drawCursor = configuration.showsCursor;
    settings.systemAudio = configuration.capturesSystemAudio;
    settings.microphone = configuration.capturesMicrophone;
    settings.microphoneSource = configuration.microphoneDeviceID;
    settings.sampleRate = configuration.sampleRate;
    settings.channelCount = configuration.channelCount;
    settings.outputPath = outputPath;
    // The configuration is kept as well, for the cursor flag and the source rectangle that
    // startCapture needs.
    return std::make_unique<PortalCaptureStream>(m_settings, display, configuration, settings);
}
