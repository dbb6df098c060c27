// Finishes a recording one of the two ways the app does, and times it. A recording of several
// segments is only joined (the join already writes the index at the front); a recording of one
// segment is only given its index at the front for streaming, in place when its writer left room.
//   join_bench join OUTPUT SEGMENT...   joins the segments into OUTPUT
//   join_bench rewrite FILE             gives FILE its index at the front, in place
//   join_bench segment INPUT OUTPUT     writes INPUT's pictures and sound (H.264, AAC) as the
//                                       recorder writes a segment (not timed)
//   join_bench remux OUTPUT SEGMENT...  joins as the program did before, packet by packet
//                                       through FFmpeg
// The first two print "seconds=<s>", remux "seconds=<s>" too.

#include "app/CaptureMedia.h"
#include "platform/linux/FfmpegMediaToolkit.h"
#include "platform/linux/FfmpegSupport.h"
#include "platform/linux/mp4/FragmentedMp4Writer.h"
#include "support/FileLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The rewrite never throws: it keeps the file as it was and says so in the log.
std::atomic<bool> rewriteFailed{false};

void report(const QElapsedTimer &clock)
{
    std::printf("seconds=%.3f\n", double(clock.nsecsElapsed()) / 1e9);
}

QCoro::Task<> join(MediaToolkit *media, QList<QString> segments, QString output, int *status)
{
    try {
        QElapsedTimer clock;
        clock.start();
        co_await CaptureMedia::mergeSegments(*media, segments, output);
        report(clock);
        *status = 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "join failed: %s\n", error.what());
    }
    QCoreApplication::quit();
}

QCoro::Task<> rewrite(MediaToolkit *media, QString file, int *status)
{
    QElapsedTimer clock;
    clock.start();
    co_await CaptureMedia::optimizeForStreaming(*media, file);
    if (rewriteFailed) {
        std::fprintf(stderr, "the rewrite for streaming failed\n");
    } else {
        report(clock);
        *status = 0;
    }
    QCoreApplication::quit();
}

// The old join: every packet read and written again by FFmpeg.
int remux(const QString &output, const QStringList &segments)
{
    try {
        Composition composition;
        QList<int> trackOf; // i-th track of a segment → composition track
        qint64 at = 0;
        for (const QString &segment : segments) {
            const MediaAsset asset = FfmpegMediaToolkit::inspect(segment);
            QList<MediaTrack> tracks = asset.videoTracks.mid(0, 1) + asset.audioTracks;
            for (int i = 0; i < tracks.size(); ++i) {
                if (i == trackOf.size()) {
                    composition.tracks.append(CompositionTrack{tracks[i].kind, {}});
                    trackOf.append(int(composition.tracks.size()) - 1);
                }
                composition.tracks[trackOf[i]].insertions.append(CompositionInsertion{segment, tracks[i].index, asset.durationMicroseconds, at});
            }
            at += asset.durationMicroseconds;
        }
        QElapsedTimer clock;
        clock.start();
        FfmpegMediaToolkit::remuxComposition(composition, output);
        report(clock);
        return 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "remux failed: %s\n", error.what());
        return 1;
    }
}

// Copies the pictures and sound of a file made by the ffmpeg tool into a segment written the
// way the recorder writes one.
int segment(const QString &input, const QString &output)
{
    Ffmpeg::initialise();
    AVFormatContext *context = nullptr;
    if (avformat_open_input(&context, QFile::encodeName(input).constData(), nullptr, nullptr) < 0
        || avformat_find_stream_info(context, nullptr) < 0) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(input));
        return 1;
    }
    Ffmpeg::Input in(context);
    std::vector<Mp4TrackFormat> formats;
    QList<int> trackOf(int(in->nb_streams), -1);
    QList<AVRational> timeBases;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVCodecParameters *parameters = in->streams[i]->codecpar;
        Mp4TrackFormat format;
        if (parameters->codec_id == AV_CODEC_ID_H264) {
            format.kind = Mp4TrackFormat::Kind::video;
            const AVRational rate = in->streams[i]->avg_frame_rate;
            format.samplesPerSecond = rate.den ? av_q2d(rate) : 30;
            format.timescale = quint32(std::lround(format.samplesPerSecond * 512));
            format.width = parameters->width;
            format.height = parameters->height;
        } else if (parameters->codec_id == AV_CODEC_ID_AAC) {
            format.kind = Mp4TrackFormat::Kind::audio;
            format.timescale = quint32(parameters->sample_rate);
            format.samplesPerSecond = parameters->sample_rate / 1024.0;
            format.sampleRate = parameters->sample_rate;
            format.channels = parameters->ch_layout.nb_channels;
            format.bitRate = quint32(parameters->bit_rate);
        } else {
            continue;
        }
        format.extradata = QByteArray(reinterpret_cast<const char *>(parameters->extradata), parameters->extradata_size);
        trackOf[int(i)] = int(formats.size());
        formats.push_back(format);
        timeBases.append(in->streams[i]->time_base);
    }
    // The sound's first packet lies before zero by the encoder's delay.
    Ffmpeg::Packet packet = Ffmpeg::makePacket();
    std::vector<qint64> firstTime(formats.size(), AV_NOPTS_VALUE);
    while (av_read_frame(in.get(), packet.get()) >= 0) {
        const int track = trackOf.value(packet->stream_index, -1);
        if (track >= 0 && firstTime[size_t(track)] == AV_NOPTS_VALUE)
            firstTime[size_t(track)] = av_rescale_q(packet->dts, in->streams[packet->stream_index]->time_base,
                                                    AVRational{1, int(formats[size_t(track)].timescale)});
        av_packet_unref(packet.get());
    }
    for (size_t t = 0; t < formats.size(); ++t)
        if (formats[t].kind == Mp4TrackFormat::Kind::audio && firstTime[t] < 0)
            formats[t].primingSamples = -firstTime[t];
    // From the start again: seeking back could skip the sound's first packets.
    in.reset();
    context = nullptr;
    if (avformat_open_input(&context, QFile::encodeName(input).constData(), nullptr, nullptr) < 0) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(input));
        return 1;
    }
    in.reset(context);

    const int fd = ::open(QFile::encodeName(output).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(output));
        return 1;
    }
    FragmentedMp4Writer writer(fd, formats);
    int status = writer.start();
    while (status == 0 && av_read_frame(in.get(), packet.get()) >= 0) {
        const int track = trackOf.value(packet->stream_index, -1);
        if (track >= 0) {
            const AVRational from = in->streams[packet->stream_index]->time_base;
            const AVRational to{1, int(formats[size_t(track)].timescale)};
            status = writer.add(track, packet->data, packet->size, av_rescale_q(packet->dts, from, to),
                                av_rescale_q(packet->duration, from, to), packet->flags & AV_PKT_FLAG_KEY);
        }
        av_packet_unref(packet.get());
    }
    if (status == 0)
        status = writer.finish();
    ::close(fd);
    if (status != 0)
        std::fprintf(stderr, "writing %s failed: %s\n", qPrintable(output), strerror(-status));
    return status == 0 ? 0 : 1;
}

int usage()
{
    std::fprintf(stderr, "usage: join_bench join OUTPUT SEGMENT...\n"
                         "       join_bench rewrite FILE\n"
                         "       join_bench segment INPUT OUTPUT\n"
                         "       join_bench remux OUTPUT SEGMENT...\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3)
        return usage();
    const QString mode = arguments[1];
    if (mode == QLatin1String("segment") && arguments.size() == 4)
        return segment(arguments[2], arguments[3]);
    if (mode == QLatin1String("remux") && arguments.size() >= 4)
        return remux(arguments[2], arguments.mid(3));
    const bool joining = mode == QLatin1String("join") && arguments.size() >= 4;
    const bool rewriting = mode == QLatin1String("rewrite") && arguments.size() == 3;
    if (!joining && !rewriting)
        return usage();
    FileLog::setOnWrite([](const QString &message) {
        if (message.startsWith(QLatin1String("optimize for streaming")) || message.startsWith(QLatin1String("finishing in place failed")))
            rewriteFailed = true;
        if (qEnvironmentVariableIsSet("JOIN_BENCH_LOG"))
            std::fprintf(stderr, "log: %s\n", qPrintable(message));
    });
    FfmpegMediaToolkit media;
    int status = 1;
    auto running = joining ? join(&media, arguments.mid(3), arguments[2], &status)
                           : rewrite(&media, arguments[2], &status);
    QCoreApplication::exec();
    return status;
}
