/*
 * Records a screen into a fragmented MP4 file. Pictures come either from FFmpeg's x11grab device
 * or from the frame source in the settings; they are scaled to YUV420P and encoded with libx264.
 * Sound from up to two PulseAudio sources is mixed and encoded as AAC. start() opens everything
 * and captures frame 0 on the caller's thread, then a detached picture thread loops over frames
 * while a mixer thread turns buffered samples into audio frames, both writing through one writer
 * guarded by writeLock. Setting stopLoop ends the loop; the picture thread then joins the audio,
 * flushes both encoders, finishes the file and reports through events.
 */
#include "platform/linux/FfmpegScreenRecording.h"

#include "platform/MediaToolkit.h"
#include "platform/ScreenCapture.h"
#include "platform/linux/FfmpegSupport.h"
#include "platform/linux/PulseAudio.h"
#include "platform/linux/mp4/FragmentedMp4Writer.h"
#include "support/FileLog.h"
#include "support/L10n.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kAudioFrameSamples = 1024;  // what the AAC encoder takes per frame
constexpr double kAudioLagSeconds = 0.15; // the mixer stays this far behind the clock, so sources can deliver
// Each source's FIFO is trimmed to this many seconds of samples: at a rate of 48000 that is 48000
// samples.
constexpr double kAudioBacklogSeconds = 1.0;
// Builds the captureRefused error in the screen-capture domain, with the reason put into the
// localised text.
PlatformError refused(const QString &reason)
{
    return PlatformError(ScreenCaptureErrors::domain(), ScreenCaptureErrors::captureRefused,
                         L10n::text(QStringLiteral("The screen could not be captured: {reason}"), {{QStringLiteral("reason"), reason}}));
}

// The writeFailed error in the media-toolkit domain, used both for setup failures and for write
// statuses that are not a full disk.
PlatformError writeError(const QString &reason)
{
    return PlatformError(MediaToolkitErrors::domain(), MediaToolkitErrors::writeFailed,
                         L10n::text(QStringLiteral("The recording could not be written: {reason}"), {{QStringLiteral("reason"), reason}}));
}

// A write that failed while recording; a full disk is told apart, because what was written
// before it is kept and shared.
PlatformError failedWrite(int status)
{
    // Running out of space and exceeding a quota both map to diskFull; the message is the same,
    // only the code differs.
    if (status == AVERROR(ENOSPC) || status == AVERROR(EDQUOT))
        return PlatformError(MediaToolkitErrors::domain(), MediaToolkitErrors::diskFull,
                             L10n::text(QStringLiteral("The recording could not be written: {reason}"),
                                        {{QStringLiteral("reason"), Ffmpeg::errorText(status)}}));
    return writeError(Ffmpeg::errorText(status));
}

// Reported by finish when the picture loop lost its source and no error had been recorded through
// endOnItsOwn.
PlatformError displayGone()
{
    return PlatformError(ScreenCaptureErrors::domain(), ScreenCaptureErrors::displayGone,
                         L10n::tr(QStringLiteral("The recorded display went away.")));
}

// One PulseAudio source feeding the mix: PulseAudio's thread fills `fifo` with float planar samples.
struct AudioSource {
    QString label; // for the log
    // Guards fifo between PulseAudio's thread (takeSamples) and the thread running mixUpTo.
    std::mutex lock;
    Ffmpeg::AudioFifo fifo;
    // Declared last, so it is destroyed before fifo and lock when the source goes.
    std::unique_ptr<PulseAudio::Recorder> recorder;
};

} // namespace

// Holds all of a recording's state. The public handle and the detached picture thread share it
// through shared_ptr; the mixer thread holds only a raw pointer, so the destructor joins it before
// any member is destroyed.
class FfmpegScreenRecording::Engine {
public:
    RecordingSettings settings;
    Events events;

    // Opened only on the x11grab path; with a frame source it stays empty.
    Ffmpeg::Input grab;
    int grabStream = 0;
    // Format and size of the incoming pictures; the scaler is built from them, and takeFrame
    // rebuilds it when they change.
    AVPixelFormat grabFormat = AV_PIX_FMT_NONE;
    int grabWidth = 0;
    int grabHeight = 0;
    Ffmpeg::Scaler scaler;
    VideoPicture picture; // the latest copy from settings.frames
    Ffmpeg::Codec videoCodec;
    Ffmpeg::Frame videoFrame;

    std::vector<std::unique_ptr<AudioSource>> sources;
    Ffmpeg::Codec audioCodec;
    Ffmpeg::Frame audioFrame;
    std::thread mixer;
    // Set by joinAudio and the destructor; ends the mixer loop and makes takeSamples ignore
    // further callbacks.
    std::atomic<bool> audioStop{false};
    // The audio track's position in samples; it advances only in whole AAC frames of 1024.
    std::atomic<qint64> samplesWritten{0};

    std::unique_ptr<FragmentedMp4Writer> writer;
    std::mutex writeLock;
    // The first write failure; once it is set, writePacket drops every later packet and finish
    // does not finalise the file.
    std::optional<PlatformError> writeFailure; // under writeLock
    int fileDescriptor = -1;

    // Stays 0 until frame 0 is taken, which takeSamples uses to drop earlier sound; x11grab sets
    // it to the first picture's stamp, a frame source to av_gettime().
    std::atomic<qint64> startMicroseconds{0}; // wall clock of frame 0
    // -1 before frame 0; afterwards the frame-clock index of the last encoded picture.
    qint64 lastFrameIndex = -1;
    qint64 framesWritten = 0;
    // Clock ticks that got no picture plus pictures that came too late; it is only logged.
    qint64 framesDropped = 0;

    // stopLoop ends runVideo's loop; askedToStop tells requestStop apart from every other ending;
    // ended is set once the file is closed.
    std::atomic<bool> stopLoop{false};
    std::atomic<bool> askedToStop{false};
    std::atomic<bool> ended{false};
    std::mutex outsideLock;
    // Only the first error passed to endOnItsOwn is kept.
    std::optional<PlatformError> outsideError; // under outsideLock

    ~Engine()
    {
        audioStop = true;
        // The mixer must be joined before members go, because its thread reaches them through a
        // raw pointer.
        joinAudio();
        closeFile();
    }

    void open();
    void openGrab();
    void openSource(const QString &device, bool isMicrophone);
    void openEncoders();
    void openFile();
    void closeFile();
    bool captureFrame(bool first);
    bool takeFrame(bool first);
    void encodeVideo(AVFrame *frame);
    void encodeAudio(AVFrame *frame);
    bool writePacket(AVPacket *packet, int track);
    void takeSamples(AudioSource &source, const float *interleaved, int frames);
    void runMixer();
    void mixUpTo(qint64 targetSamples);
    void runVideo();
    void joinAudio();
    void finish(bool displayLost);
    std::optional<PlatformError> writeFailed()
    {
        std::lock_guard guard(writeLock);
        return writeFailure;
    }
};

// The order matters: openEncoders needs the picture format and size from openGrab, and it builds
// an audio encoder only if openSource added sources; openFile copies the encoders' headers. If any
// step throws, start discards the engine and the file.
void FfmpegScreenRecording::Engine::open()
{
    Ffmpeg::initialise();
    openGrab();
    // With no chosen source the device name is empty, which the label shows as "(default)".
    if (settings.microphone)
        openSource(settings.microphoneSource.value_or(QString()), true);
    if (settings.systemAudio)
        openSource(QStringLiteral("@DEFAULT_MONITOR@"), false);
    openEncoders();
    openFile();
}

void FfmpegScreenRecording::Engine::openGrab()
{
    // With a frame source no device is opened: the first picture stays in `picture`, and
    // takeFrame(true) encodes it as frame 0.
    if (settings.frames) {
        // A compositor may take a moment to send its first picture.
        if (!settings.frames->waitForFirstPicture(10000) || !settings.frames->latestPicture(picture))
            throw refused(QStringLiteral("the desktop sent no picture"));
        grabFormat = picture.format;
        grabWidth = picture.size.width();
        grabHeight = picture.size.height();
        return;
    }
    const AVInputFormat *format = av_find_input_format("x11grab");
    if (!format)
        throw refused(QStringLiteral("x11grab is not available"));
    // The options give x11grab the screen region, the frame rate and whether to draw the cursor.
    AVDictionary *options = nullptr;
    av_dict_set(&options, "video_size", QStringLiteral("%1x%2").arg(settings.grab.width()).arg(settings.grab.height()).toUtf8().constData(), 0);
    av_dict_set_int(&options, "grab_x", settings.grab.x(), 0);
    av_dict_set_int(&options, "grab_y", settings.grab.y(), 0);
    av_dict_set_int(&options, "framerate", settings.framesPerSecond, 0);
    av_dict_set_int(&options, "draw_mouse", settings.drawCursor ? 1 : 0, 0);
    AVFormatContext *context = nullptr;
    // The X display name is passed where FFmpeg expects a file name.
    const int status = avformat_open_input(&context, settings.xDisplay.constData(), format, &options);
    av_dict_free(&options);
    if (status < 0)
        throw refused(Ffmpeg::errorText(status));
    grab.reset(context);
    if (grab->nb_streams < 1)
        throw refused(QStringLiteral("no picture"));
    // Only stream 0 is read; its format and size feed the scaler.
    const AVCodecParameters *parameters = grab->streams[0]->codecpar;
    grabFormat = AVPixelFormat(parameters->format);
    grabWidth = parameters->width;
    grabHeight = parameters->height;
}

void FfmpegScreenRecording::Engine::openSource(const QString &device, bool isMicrophone)
{
    auto source = std::make_unique<AudioSource>();
    source->label = isMicrophone ? QStringLiteral("microphone %1").arg(device.isEmpty() ? QStringLiteral("(default)") : device)
                                 : QStringLiteral("system audio");
    // Planar float, matching the AAC encoder's input; the initial room is one second of samples.
    source->fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, settings.channelCount, settings.sampleRate));
    // The AudioSource lives on the heap, so this pointer stays valid after the unique_ptr moves
    // into `sources` and the vector grows.
    AudioSource *const raw = source.get();
    try {
        source->recorder = std::make_unique<PulseAudio::Recorder>(
            device, settings.sampleRate, settings.channelCount,
            isMicrophone ? QStringLiteral("Microphone") : QStringLiteral("System audio"),
            [this, raw](const float *interleaved, int frames) { takeSamples(*raw, interleaved, frames); });
    } catch (const std::runtime_error &error) {
        // A failing recorder becomes microphoneUnavailable or systemAudioUnavailable, naming the
        // device or "default source".
        const QString reason = QStringLiteral("%1 (%2)").arg(QString::fromUtf8(error.what()),
                                                             device.isEmpty() ? QStringLiteral("default source") : device);
        if (isMicrophone)
            throw PlatformError(ScreenCaptureErrors::domain(), ScreenCaptureErrors::microphoneUnavailable,
                                L10n::text(QStringLiteral("The microphone could not be opened: {reason}"), {{QStringLiteral("reason"), reason}}));
        throw PlatformError(ScreenCaptureErrors::domain(), ScreenCaptureErrors::systemAudioUnavailable,
                            L10n::text(QStringLiteral("System audio could not be captured: {reason}"), {{QStringLiteral("reason"), reason}}));
    }
    // A source is added only after its recorder opened.
    sources.push_back(std::move(source));
}

void FfmpegScreenRecording::Engine::openEncoders()
{
    const AVCodec *h264 = avcodec_find_encoder_by_name("libx264");
    if (!h264)
        throw writeError(QStringLiteral("no H.264 encoder"));
    videoCodec.reset(avcodec_alloc_context3(h264));
    videoCodec->width = settings.output.width();
    videoCodec->height = settings.output.height();
    videoCodec->pix_fmt = AV_PIX_FMT_YUV420P;
    videoCodec->time_base = AVRational{1, settings.framesPerSecond};
    videoCodec->framerate = AVRational{settings.framesPerSecond, 1};
    // A keyframe every second starts a fragment every second: at most that much is lost.
    videoCodec->gop_size = settings.framesPerSecond;
    // With no B-frames, pictures are not reordered, so decode order is picture order.
    videoCodec->max_b_frames = 0;
    // Puts the codec headers in extradata, which openFile copies into the track format instead of
    // leaving them in the stream.
    videoCodec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary *options = nullptr;
    // Faster presets fall behind at 1080p30 on two cores.
    av_dict_set(&options, "preset", "ultrafast", 0);
    av_dict_set(&options, "crf", "23", 0);
    int status = avcodec_open2(videoCodec.get(), h264, &options);
    av_dict_free(&options);
    if (status < 0)
        throw writeError(QStringLiteral("H.264 encoder: %1").arg(Ffmpeg::errorText(status)));

    videoFrame = Ffmpeg::makeFrame();
    videoFrame->format = AV_PIX_FMT_YUV420P;
    videoFrame->width = videoCodec->width;
    videoFrame->height = videoCodec->height;
    if (av_frame_get_buffer(videoFrame.get(), 0) < 0)
        throw writeError(QStringLiteral("out of memory"));
    // Converts the grabbed format and size to the output size in YUV420P.
    scaler.reset(sws_getContext(grabWidth, grabHeight, grabFormat, videoCodec->width, videoCodec->height, AV_PIX_FMT_YUV420P,
                                SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler)
        throw refused(QStringLiteral("unsupported pixel format %1").arg(QString::fromUtf8(av_get_pix_fmt_name(grabFormat))));

    // Without sources audioCodec stays empty; openFile and finish test it to leave out the sound
    // track.
    if (sources.empty())
        return;
    const AVCodec *aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac)
        throw writeError(QStringLiteral("no AAC encoder"));
    audioCodec.reset(avcodec_alloc_context3(aac));
    audioCodec->sample_rate = settings.sampleRate;
    av_channel_layout_default(&audioCodec->ch_layout, settings.channelCount);
    audioCodec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    audioCodec->bit_rate = 128000;
    audioCodec->time_base = AVRational{1, settings.sampleRate};
    audioCodec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    status = avcodec_open2(audioCodec.get(), aac, nullptr);
    if (status < 0)
        throw writeError(QStringLiteral("AAC encoder: %1").arg(Ffmpeg::errorText(status)));
    audioFrame = Ffmpeg::makeFrame();
    audioFrame->format = AV_SAMPLE_FMT_FLTP;
    audioFrame->sample_rate = settings.sampleRate;
    av_channel_layout_copy(&audioFrame->ch_layout, &audioCodec->ch_layout);
    // Every audio frame holds exactly 1024 samples; mixUpTo fills only whole frames.
    audioFrame->nb_samples = kAudioFrameSamples;
    if (av_frame_get_buffer(audioFrame.get(), 0) < 0)
        throw writeError(QStringLiteral("out of memory"));
}

namespace {
// Track numbers follow the order in which openFile adds the tracks: the picture track first, then
// sound.
constexpr int kVideoTrack = 0;
constexpr int kAudioTrack = 1;
// Ticks a frame on the picture track's time scale; players are used to multiples of 512.
constexpr int kTicksPerFrame = 512;
} // namespace

void FfmpegScreenRecording::Engine::openFile()
{
    std::vector<Mp4TrackFormat> tracks;
    Mp4TrackFormat video;
    video.kind = Mp4TrackFormat::Kind::video;
    // At 30 frames a second the time scale is 15360, and frame 3 starts at tick 1536.
    video.timescale = quint32(settings.framesPerSecond * kTicksPerFrame);
    video.samplesPerSecond = settings.framesPerSecond;
    video.extradata = QByteArray(reinterpret_cast<const char *>(videoCodec->extradata), videoCodec->extradata_size);
    video.width = videoCodec->width;
    video.height = videoCodec->height;
    tracks.push_back(video);
    if (audioCodec) {
        Mp4TrackFormat audio;
        audio.kind = Mp4TrackFormat::Kind::audio;
        audio.timescale = quint32(settings.sampleRate);
        // Frames per second on the sound track: at 48000 Hz, 48000 / 1024 = 46.875.
        audio.samplesPerSecond = double(settings.sampleRate) / kAudioFrameSamples;
        audio.extradata = QByteArray(reinterpret_cast<const char *>(audioCodec->extradata), audioCodec->extradata_size);
        audio.sampleRate = settings.sampleRate;
        audio.channels = settings.channelCount;
        audio.bitRate = quint32(audioCodec->bit_rate);
        // The encoder's first packet only primes the decoder: an edit list hides it.
        audio.primingSamples = audioCodec->initial_padding;
        tracks.push_back(audio);
    }
    const QByteArray path = QFile::encodeName(settings.outputPath);
    // O_TRUNC replaces any existing file; start deletes it again if setup fails after this point.
    fileDescriptor = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fileDescriptor < 0)
        throw writeError(QStringLiteral("%1: %2").arg(settings.outputPath, QString::fromLocal8Bit(strerror(errno))));
    // Fragments are written as they close, so a killed process leaves a playable file.
    writer = std::make_unique<FragmentedMp4Writer>(fileDescriptor, std::move(tracks));
    // A non-zero status from start() is a failed write, classified by failedWrite.
    if (const int status = writer->start())
        throw failedWrite(status);
}

void FfmpegScreenRecording::Engine::closeFile()
{
    // The writer goes before the descriptor it writes to is closed.
    writer.reset();
    if (fileDescriptor >= 0) {
        ::close(fileDescriptor);
        fileDescriptor = -1;
    }
}

// Called from both the mixer and the picture thread; writeLock serialises access to the writer. A
// picture packet with time 3 is written at tick 1536; a sound packet keeps its sample count.
bool FfmpegScreenRecording::Engine::writePacket(AVPacket *packet, int track)
{
    // Picture times count frames and sound times samples; the file counts in its time scales.
    const int64_t scale = track == kVideoTrack ? kTicksPerFrame : 1;
    const int64_t decodeTime = (packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts) * scale;
    // A packet without a duration counts as one frame of pictures or 1024 samples of sound.
    const int64_t duration = (packet->duration > 0 ? packet->duration : (track == kVideoTrack ? 1 : kAudioFrameSamples)) * scale;
    std::lock_guard guard(writeLock);
    if (writeFailure)
        return false;
    const int status = writer->add(track, packet->data, packet->size, decodeTime, duration, packet->flags & AV_PKT_FLAG_KEY);
    if (status < 0) {
        writeFailure = failedWrite(status);
        // A fragment cut short would spoil the end of the file: keep only whole ones.
        if (::ftruncate(fileDescriptor, off_t(writer->wholeFragmentsEnd())) != 0)
            FileLog::write(QStringLiteral("recorder: could not cut the file back: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        // Callers ignore the result; runVideo notices writeFailed() and leaves its loop.
        return false;
    }
    return true;
}

void FfmpegScreenRecording::Engine::encodeVideo(AVFrame *frame)
{
    // A null frame puts the encoder into draining; if sending fails, the frame is dropped without
    // notice.
    if (avcodec_send_frame(videoCodec.get(), frame) < 0)
        return;
    Ffmpeg::Packet packet = Ffmpeg::makePacket();
    // The loop ends when the encoder wants more input or has been drained.
    while (avcodec_receive_packet(videoCodec.get(), packet.get()) >= 0) {
        writePacket(packet.get(), kVideoTrack);
        av_packet_unref(packet.get());
    }
}

void FfmpegScreenRecording::Engine::encodeAudio(AVFrame *frame)
{
    if (avcodec_send_frame(audioCodec.get(), frame) < 0)
        return;
    Ffmpeg::Packet packet = Ffmpeg::makePacket();
    while (avcodec_receive_packet(audioCodec.get(), packet.get()) >= 0) {
        writePacket(packet.get(), kAudioTrack);
        av_packet_unref(packet.get());
    }
}

// Reads one grabbed picture and encodes it at its place on the frame clock. False when the
// X server stopped answering.
bool FfmpegScreenRecording::Engine::captureFrame(bool first)
{
    if (settings.frames)
        return takeFrame(first);
    Ffmpeg::Packet packet = Ffmpeg::makePacket();
    int status;
    // Repeated for as long as x11grab has no picture ready yet.
    do {
        status = av_read_frame(grab.get(), packet.get());
    } while (status == AVERROR(EAGAIN));
    if (status < 0)
        return false;
    // x11grab stamps each picture with the wall clock in microseconds.
    if (first)
        startMicroseconds = packet->pts;
    // Rounded to the nearest tick: at 30 fps a picture 100000 µs after frame 0 gets index 3. A
    // picture whose index was already written counts as dropped.
    const qint64 index = av_rescale(packet->pts - startMicroseconds, settings.framesPerSecond, 1000000);
    if (index <= lastFrameIndex) {
        ++framesDropped;
        return true;
    }
    // Ticks skipped between pictures also count as dropped: from index 3 to 6 two are dropped.
    if (lastFrameIndex >= 0)
        framesDropped += index - lastFrameIndex - 1;
    uint8_t *planes[4] = {};
    int strides[4] = {};
    // The packet's data is read as one packed picture with no row padding.
    av_image_fill_arrays(planes, strides, packet->data, grabFormat, grabWidth, grabHeight, 1);
    // If the frame cannot be made writable, this picture is skipped but recording goes on.
    if (av_frame_make_writable(videoFrame.get()) < 0)
        return true;
    sws_scale(scaler.get(), planes, strides, 0, grabHeight, videoFrame->data, videoFrame->linesize);
    videoFrame->pts = index;
    encodeVideo(videoFrame.get());
    lastFrameIndex = index;
    ++framesWritten;
    return true;
}

// The frame source's latest picture at the next tick of the frame clock: a desktop that sends
// only changed pictures still gives a steady rate. False once the source has ended.
bool FfmpegScreenRecording::Engine::takeFrame(bool first)
{
    // Frame 0 starts the clock and uses the picture that openGrab kept.
    if (first) {
        startMicroseconds = av_gettime();
    } else {
        // The next tick's due time: at 30 fps with last index 4, that is start + 166667 µs.
        const qint64 due = startMicroseconds + av_rescale(lastFrameIndex + 1, 1000000, settings.framesPerSecond);
        const qint64 wait = due - av_gettime();
        if (wait > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(wait));
    }
    // Recomputed after the sleep; a long sleep gives a later index, and the skipped ticks count as
    // dropped.
    const qint64 index = av_rescale(av_gettime() - startMicroseconds, settings.framesPerSecond, 1000000);
    // Woken before the tick: nothing is encoded this round.
    if (index <= lastFrameIndex && !first)
        return true;
    if (av_frame_make_writable(videoFrame.get()) < 0)
        return true;
    // Converted where the source keeps it: a 1080p picture is not copied once more first.
    bool converted = false;
    const auto convert = [&](const uint8_t *pixels, int stride, QSize size, AVPixelFormat format) {
        // The compositor may change the picture's size (an output mode change): follow it.
        if (size.width() != grabWidth || size.height() != grabHeight || format != grabFormat) {
            grabWidth = size.width();
            grabHeight = size.height();
            grabFormat = format;
            scaler.reset(sws_getContext(grabWidth, grabHeight, grabFormat, videoCodec->width, videoCodec->height, AV_PIX_FMT_YUV420P,
                                        SWS_BILINEAR, nullptr, nullptr, nullptr));
            // If no scaler can be built, converted stays false, and the loop ends as if the
            // display were lost.
            if (!scaler)
                return;
        }
        const uint8_t *planes[4] = {pixels, nullptr, nullptr, nullptr};
        const int strides[4] = {stride, 0, 0, 0};
        sws_scale(scaler.get(), planes, strides, 0, grabHeight, videoFrame->data, videoFrame->linesize);
        converted = true;
    };
    if (first)
        convert(picture.pixels.data(), picture.stride, picture.size, picture.format);
    else if (!settings.frames->readLatestPicture(convert))
        return false;
    if (!converted)
        return false;
    if (lastFrameIndex >= 0)
        framesDropped += index - lastFrameIndex - 1;
    // Frame 0 is always at time 0, even if the clock already moved on.
    videoFrame->pts = first ? 0 : index;
    encodeVideo(videoFrame.get());
    lastFrameIndex = first ? 0 : index;
    ++framesWritten;
    return true;
}

void FfmpegScreenRecording::Engine::takeSamples(AudioSource &source, const float *interleaved, int frames)
{
    // Sound from before the first frame does not belong in the recording.
    if (startMicroseconds == 0 || audioStop || frames <= 0)
        return;
    const int channels = settings.channelCount;
    // Buffers reused per calling thread, so a callback does not allocate them anew every time.
    thread_local std::vector<std::vector<float>> planar;
    planar.resize(channels);
    std::vector<void *> pointers(channels);
    // Deinterleaves the samples: sample i of channel c is at i * channels + c.
    for (int c = 0; c < channels; ++c) {
        planar[c].resize(frames);
        for (int i = 0; i < frames; ++i)
            planar[c][i] = interleaved[i * channels + c];
        pointers[c] = planar[c].data();
    }
    std::lock_guard guard(source.lock);
    av_audio_fifo_write(source.fifo.get(), pointers.data(), frames);
    // A source running ahead of the clock loses its oldest samples, so the drift stays bounded.
    const int excess = av_audio_fifo_size(source.fifo.get()) - int(kAudioBacklogSeconds * settings.sampleRate);
    if (excess > 0)
        av_audio_fifo_drain(source.fifo.get(), excess);
}

// Mixes whole AAC frames until the track reaches `targetSamples`; a source that has not
// delivered enough adds silence.
void FfmpegScreenRecording::Engine::mixUpTo(qint64 targetSamples)
{
    const int channels = settings.channelCount;
    // A frame's worth of buffers per call, which each source's samples are read into before being
    // added.
    std::vector<std::vector<float>> scratch(channels, std::vector<float>(kAudioFrameSamples));
    std::vector<void *> scratchPointers(channels);
    for (int c = 0; c < channels; ++c)
        scratchPointers[c] = scratch[c].data();
    // Only whole frames: from 0 with a target of 3000, two frames are mixed (2048), and the rest
    // waits for a later call.
    while (samplesWritten + kAudioFrameSamples <= targetSamples) {
        if (av_frame_make_writable(audioFrame.get()) < 0)
            return;
        // Each frame starts silent, so a source that delivered fewer samples leaves zeros at the
        // end.
        for (int c = 0; c < channels; ++c)
            std::fill_n(reinterpret_cast<float *>(audioFrame->data[c]), kAudioFrameSamples, 0.0f);
        for (const auto &source : sources) {
            int got = 0;
            {
                std::lock_guard guard(source->lock);
                // At most one frame per source; the lock is held only while reading.
                const int available = std::min(av_audio_fifo_size(source->fifo.get()), kAudioFrameSamples);
                if (available > 0)
                    got = av_audio_fifo_read(source->fifo.get(), scratchPointers.data(), available);
            }
            for (int c = 0; c < channels; ++c) {
                auto *mixed = reinterpret_cast<float *>(audioFrame->data[c]);
                for (int i = 0; i < got; ++i)
                    mixed[i] += scratch[c][i];
            }
        }
        // A single source stays as it is; the sum of two can leave the range from -1 to 1, so it
        // is clamped.
        if (sources.size() > 1) {
            for (int c = 0; c < channels; ++c) {
                auto *mixed = reinterpret_cast<float *>(audioFrame->data[c]);
                for (int i = 0; i < kAudioFrameSamples; ++i)
                    mixed[i] = std::clamp(mixed[i], -1.0f, 1.0f);
            }
        }
        // In samples, matching the encoder's time base of one over the sample rate.
        audioFrame->pts = samplesWritten;
        encodeAudio(audioFrame.get());
        samplesWritten += kAudioFrameSamples;
    }
}

void FfmpegScreenRecording::Engine::runMixer()
{
    // At 48000 Hz the lag is 7200 samples.
    const qint64 lag = qint64(kAudioLagSeconds * settings.sampleRate);
    while (!audioStop) {
        std::this_thread::sleep_for(20ms);
        const qint64 elapsed = av_gettime() - startMicroseconds;
        // One second in, the target is 48000 - 7200 = 40800, so mixing stops at 39 frames (39936
        // samples).
        mixUpTo(av_rescale(elapsed, settings.sampleRate, 1000000) - lag);
    }
}

void FfmpegScreenRecording::Engine::joinAudio()
{
    // Stops the mixer loop and further samples before the join; the recorders go only after the
    // mixer is gone. A second call finds nothing to join.
    audioStop = true;
    if (mixer.joinable())
        mixer.join();
    for (const auto &source : sources)
        source->recorder.reset();
}

void FfmpegScreenRecording::Engine::runVideo()
{
    // The loop ends on stopLoop, on a write failure or when the picture source is lost; only the
    // last counts as a lost display.
    bool lost = false;
    while (!stopLoop) {
        if (writeFailed())
            break;
        if (!captureFrame(false)) {
            lost = true;
            break;
        }
    }
    finish(lost);
}

void FfmpegScreenRecording::Engine::finish(bool displayLost)
{
    // With the mixer joined, only this thread touches the audio encoder from here on.
    joinAudio();
    if (audioCodec) {
        // The sound track ends with the picture.
        mixUpTo(av_rescale(lastFrameIndex + 1, settings.sampleRate, settings.framesPerSecond));
        encodeAudio(nullptr);
    }
    encodeVideo(nullptr);
    {
        // The file is finalised only if nothing failed, and it is closed under writeLock, so no
        // other write can come in between.
        std::lock_guard guard(writeLock);
        if (!writeFailure) {
            const int status = writer->finish();
            if (status < 0) {
                writeFailure = failedWrite(status);
                if (::ftruncate(fileDescriptor, off_t(writer->wholeFragmentsEnd())) != 0)
                    FileLog::write(QStringLiteral("recorder: could not cut the file back: %1").arg(QString::fromLocal8Bit(strerror(errno))));
            }
        }
        closeFile();
    }
    FileLog::write(QStringLiteral("recorder: wrote %1 frames, %2 dropped, to %3")
                       .arg(framesWritten)
                       .arg(framesDropped)
                       .arg(settings.outputPath));
    // Set after the file is closed and logged, before any event is sent.
    ended = true;

    const std::optional<PlatformError> failure = writeFailed();
    std::optional<PlatformError> outside;
    {
        std::lock_guard guard(outsideLock);
        outside = outsideError;
    }
    if (!outside && displayLost)
        outside = displayGone();
    // A write failure is always reported through failed, whoever stopped the recording.
    if (failure && events.failed)
        events.failed(*failure);
    // After requestStop only a clean ending sends finished. Any other ending sends stoppedOnItsOwn
    // with the write failure, or else the outside error, or displayGone, or nothing.
    if (askedToStop) {
        if (!failure && events.finished)
            events.finished();
    } else if (events.stoppedOnItsOwn) {
        events.stoppedOnItsOwn(failure ? failure : outside);
    }
}

std::shared_ptr<FfmpegScreenRecording> FfmpegScreenRecording::start(const RecordingSettings &settings, Events events)
{
    auto engine = std::make_shared<Engine>();
    engine->settings = settings;
    engine->events = std::move(events);
    try {
        engine->open();
        // Frame 0 is taken on the caller's thread, so a refused capture reaches the caller as an
        // exception.
        if (!engine->captureFrame(true))
            throw refused(QStringLiteral("the X server sent no picture"));
    } catch (const PlatformError &) {
        // Checked before the reset, which closes the descriptor; the file is removed only if this
        // call created it.
        const bool created = engine->fileDescriptor >= 0;
        engine.reset(); // closes the file before it goes
        if (created)
            QFile::remove(settings.outputPath);
        throw;
    }
    if (engine->audioCodec)
        engine->mixer = std::thread([raw = engine.get()] { raw->runMixer(); });
    // The picture thread owns the engine until the file is closed, whoever lets go first.
    std::thread([engine] { engine->runVideo(); }).detach();
    return std::shared_ptr<FfmpegScreenRecording>(new FfmpegScreenRecording(engine));
}

FfmpegScreenRecording::FfmpegScreenRecording(std::shared_ptr<Engine> engine)
    : m_engine(std::move(engine))
{
}

// Leaves askedToStop false, so finish reports through stoppedOnItsOwn.
FfmpegScreenRecording::~FfmpegScreenRecording()
{
    // Nobody listens any more, but the file still gets closed properly.
    m_engine->stopLoop = true;
}

void FfmpegScreenRecording::requestStop()
{
    // Set before stopLoop, so the loop cannot end and finish read askedToStop before it is true.
    m_engine->askedToStop = true;
    m_engine->stopLoop = true;
}

// The first error passed here is kept and later ones are dropped; it is stored before stopLoop so
// finish sees it.
void FfmpegScreenRecording::endOnItsOwn(const PlatformError &error)
{
    {
        std::lock_guard guard(m_engine->outsideLock);
        if (!m_engine->outsideError)
            m_engine->outsideError = error;
    }
    m_engine->stopLoop = true;
}

// True once the file is closed, possibly before the events are sent.
bool FfmpegScreenRecording::hasEnded() const
{
    return m_engine->ended;
}
