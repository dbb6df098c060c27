/*
 * Turns a sample media file into segment files shaped like the recorder's, for tests. write reads
 * the file twice. The first pass finds each track's first decode time, so a negative sound start
 * becomes priming samples. The second pass, from a fresh open, feeds every H.264 and AAC packet to
 * FragmentedMp4Writer. writeAsEarlierRecorders instead copies the video and audio streams through
 * FFmpeg's mp4 muxer, holding sound back until the first picture is out.
 */
#pragma once
// Segment files shaped like the recorder's, made from clips of the ffmpeg tool: as this
// recorder writes them (fragments, room for the index, priming behind an edit list), and as
// earlier recorders wrote them through FFmpeg's muxer (no room; the sound's priming packet
// stamped at the time of the first sound, with no duration).

#include "platform/linux/FfmpegSupport.h"
#include "platform/linux/mp4/FragmentedMp4Writer.h"

#include <QFile>
#include <QString>
#include <cmath>
#include <fcntl.h>
#include <optional>
#include <unistd.h>
#include <vector>

namespace RecorderSegments {

namespace Detail {
// Opens and probes a media file and answers an empty Input on either failure. A failed
// avformat_open_input frees its context itself, so the context is wrapped in Input only after
// opening succeeds.
inline Ffmpeg::Input open(const QString &path)
{
    Ffmpeg::initialise();
    AVFormatContext *context = nullptr;
    if (avformat_open_input(&context, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return {};
    Ffmpeg::Input input(context);
    if (avformat_find_stream_info(context, nullptr) < 0)
        return {};
    return input;
}
} // namespace Detail

// Writes the H.264 and AAC packets of `input` as this recorder writes a segment; answers what
// went wrong, "" on success.
inline QString write(const QString &input, const QString &output, std::optional<qint64> roomBytes = std::nullopt)
{
    Ffmpeg::Input in = Detail::open(input);
    if (!in)
        return QStringLiteral("cannot read ") + input;
    std::vector<Mp4TrackFormat> formats;
    // Maps each input stream to a track index; streams other than H.264 and AAC get -1 and are
    // never written.
    std::vector<int> trackOf(in->nb_streams, -1);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVCodecParameters *parameters = in->streams[i]->codecpar;
        Mp4TrackFormat format;
        if (parameters->codec_id == AV_CODEC_ID_H264) {
            format.kind = Mp4TrackFormat::Kind::video;
            const AVRational rate = in->streams[i]->avg_frame_rate;
            // The video timescale is 512 ticks per frame, so 30 frames per second gives 15360. A
            // stream with no average frame rate is taken as 30.
            format.samplesPerSecond = rate.den ? av_q2d(rate) : 30;
            format.timescale = quint32(std::lround(format.samplesPerSecond * 512));
            format.width = parameters->width;
            format.height = parameters->height;
        } else if (parameters->codec_id == AV_CODEC_ID_AAC) {
            format.kind = Mp4TrackFormat::Kind::audio;
            // Sound counts time in samples, and samplesPerSecond counts AAC frames of 1024
            // samples, so 48000 Hz gives 46.875. The bit rate is fixed, not read from the stream.
            format.timescale = quint32(parameters->sample_rate);
            format.samplesPerSecond = parameters->sample_rate / 1024.0;
            format.sampleRate = parameters->sample_rate;
            format.channels = parameters->ch_layout.nb_channels;
            format.bitRate = 128000;
        } else {
            continue;
        }
        format.extradata = QByteArray(reinterpret_cast<const char *>(parameters->extradata), parameters->extradata_size);
        // Tracks are numbered in the order their streams appear.
        trackOf[i] = int(formats.size());
        formats.push_back(format);
    }
    // The sound's first packet lies before zero by the encoder's delay.
    std::vector<qint64> firstTime(formats.size(), AV_NOPTS_VALUE);
    Ffmpeg::Packet packet = Ffmpeg::makePacket();
    // First pass: only the first packet of each track sets that track's time, rescaled into the
    // track's timescale.
    while (av_read_frame(in.get(), packet.get()) >= 0) {
        const int track = trackOf[size_t(packet->stream_index)];
        if (track >= 0 && firstTime[size_t(track)] == AV_NOPTS_VALUE)
            firstTime[size_t(track)] = av_rescale_q(packet->dts, in->streams[packet->stream_index]->time_base,
                                                    AVRational{1, int(formats[size_t(track)].timescale)});
        av_packet_unref(packet.get());
    }
    // A negative first sound time becomes priming samples: a first dts of -1024 at 48000 Hz gives
    // 1024. Video tracks and sound that starts at or after zero are left as they are.
    for (size_t t = 0; t < formats.size(); ++t)
        if (formats[t].kind == Mp4TrackFormat::Kind::audio && firstTime[t] < 0)
            formats[t].primingSamples = -firstTime[t];
    // From the start again: seeking back could skip the sound's first packets.
    in = Detail::open(input);
    // Truncating means bytes from an earlier file never survive into the new segment.
    const int fd = ::open(QFile::encodeName(output).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return QStringLiteral("cannot write ") + output;
    // roomBytes is handed to the writer unchanged. The writer answers 0 or a negative errno, so
    // the loop stops on the first non-zero status and the message uses strerror(-status).
    FragmentedMp4Writer writer(fd, formats, roomBytes);
    int status = writer.start();
    while (status == 0 && av_read_frame(in.get(), packet.get()) >= 0) {
        const int track = trackOf[size_t(packet->stream_index)];
        if (track >= 0) {
            const AVRational from = in->streams[packet->stream_index]->time_base;
            const AVRational to{1, int(formats[size_t(track)].timescale)};
            // Only the decode time, duration and key-frame flag are passed, each rescaled from the
            // stream's time base to the track timescale.
            status = writer.add(track, packet->data, packet->size, av_rescale_q(packet->dts, from, to),
                                av_rescale_q(packet->duration, from, to), packet->flags & AV_PKT_FLAG_KEY);
        }
        av_packet_unref(packet.get());
    }
    if (status == 0)
        status = writer.finish();
    ::close(fd);
    return status == 0 ? QString() : QStringLiteral("writing %1 failed: %2").arg(output, QString::fromLocal8Bit(strerror(-status)));
}

// Writes `input` the way earlier recorders did: FFmpeg's fragmenting muxer, the first picture
// before the first sound.
inline QString writeAsEarlierRecorders(const QString &input, const QString &output)
{
    Ffmpeg::Input in = Detail::open(input);
    if (!in)
        return QStringLiteral("cannot read ") + input;
    AVFormatContext *context = nullptr;
    // The mp4 muxer is chosen by name, whatever extension the output path has.
    if (avformat_alloc_output_context2(&context, nullptr, "mp4", QFile::encodeName(output).constData()) < 0)
        return QStringLiteral("no mp4 muxer");
    Ffmpeg::Output out(context);
    std::vector<int> streamOf(in->nb_streams, -1);
    int videoIn = -1;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVCodecParameters *parameters = in->streams[i]->codecpar;
        if (parameters->codec_type != AVMEDIA_TYPE_VIDEO && parameters->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        // videoIn keeps the last video stream seen; the first packet on that stream is what
        // releases the held sound.
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO)
            videoIn = int(i);
        AVStream *stream = avformat_new_stream(context, nullptr);
        avcodec_parameters_copy(stream->codecpar, parameters);
        // A zero codec tag lets the muxer choose the tag mp4 uses instead of the input's.
        stream->codecpar->codec_tag = 0;
        // This time base is only a hint that avformat_write_header may change. That is why put
        // rescales to the output stream's time base, read after the header is written.
        stream->time_base = in->streams[i]->time_base;
        streamOf[i] = stream->index;
    }
    if (avio_open(&context->pb, QFile::encodeName(output).constData(), AVIO_FLAG_WRITE) < 0)
        return QStringLiteral("cannot write ") + output;
    // Each packet is flushed as it is written. The movflags give an empty moov, fragments that
    // start at key frames, and offsets relative to each moof.
    context->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    AVDictionary *options = nullptr;
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    const int status = avformat_write_header(context, &options);
    av_dict_free(&options);
    if (status < 0)
        return QStringLiteral("cannot write the header");
    std::vector<AVPacket *> held; // sound waiting for the first picture
    bool pictureWritten = false;
    Ffmpeg::Packet packet = Ffmpeg::makePacket();
    // Renumbers a packet to its output stream and rescales its times, then writes it directly, in
    // the order given rather than interleaved by the muxer.
    const auto put = [&](AVPacket *p) {
        const int from = p->stream_index;
        p->stream_index = streamOf[size_t(from)];
        av_packet_rescale_ts(p, in->streams[from]->time_base, context->streams[p->stream_index]->time_base);
        av_write_frame(context, p);
    };
    while (av_read_frame(in.get(), packet.get()) >= 0) {
        if (streamOf[size_t(packet->stream_index)] < 0) {
            av_packet_unref(packet.get());
            continue;
        }
        // Until a picture is written, each sound packet is cloned and held. The first sound
        // therefore keeps its original time but lands after the first picture in the file.
        if (!pictureWritten && packet->stream_index != videoIn) {
            held.push_back(av_packet_clone(packet.get()));
        } else {
            put(packet.get());
            if (!pictureWritten) {
                pictureWritten = true;
                // Held sound follows the first picture in arrival order, and each clone is freed
                // once written.
                for (AVPacket *sound : held) {
                    put(sound);
                    av_packet_free(&sound);
                }
                held.clear();
            }
        }
        av_packet_unref(packet.get());
    }
    // If no picture ever comes, the held sound is never written and is only freed here.
    for (AVPacket *sound : held)
        av_packet_free(&sound);
    av_write_trailer(context);
    return {};
}

} // namespace RecorderSegments
