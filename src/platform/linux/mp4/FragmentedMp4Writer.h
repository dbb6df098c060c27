#pragma once
// Writes a recording as fragmented MP4, the way a killed program still leaves a playable
// file: a header with no samples, then one `moof` + `mdat` pair a keyframe, each put in the
// file with one write. After the header it leaves a room (a `free` box, sparse on disk) for
// the final index, so that finishing can write that index in place instead of rewriting the
// file. The sound encoder's priming is kept and hidden by an edit list, as the format intends.

#include <QByteArray>
#include <QtGlobal>
#include <optional>
#include <vector>

struct Mp4TrackFormat {
    enum class Kind { video, audio };
    Kind kind = Kind::video;
    quint32 timescale = 0;
    double samplesPerSecond = 0; // frames, or sound packets: sizes the room for the index
    // The codec's setup data: H.264 parameter sets (Annex B or an avcC record), or AAC's
    // AudioSpecificConfig.
    QByteArray extradata;
    int width = 0; // video
    int height = 0;
    int sampleRate = 0; // audio
    int channels = 0;
    quint32 bitRate = 0;
    // Sound the encoder puts before the first real sample (its delay), in samples; decode
    // times given to add() count from the first real sample, so the priming lies below zero.
    qint64 primingSamples = 0;
};

class FragmentedMp4Writer {
public:
    // Recordings up to this long find room for their final index.
    static constexpr int kRoomSeconds = 3600;

    // Writes nothing yet; `fd` stays the caller's. `roomBytes` overrides the room's size.
    FragmentedMp4Writer(int fd, std::vector<Mp4TrackFormat> tracks, std::optional<qint64> roomBytes = std::nullopt);

    // Writes the header and the room. Answers 0 or a negative errno.
    int start();
    // Adds an encoded packet; a video keyframe first writes out the fragment before it.
    // H.264 in Annex B form (set-up data not an avcC record) is stored with length prefixes.
    // Answers 0 or a negative errno.
    int add(int track, const uint8_t *data, int size, qint64 decodeTime, qint64 duration, bool keyframe);
    // Writes out the last fragment. Answers 0 or a negative errno.
    int finish();

    // The file up to here holds only whole fragments (cut back to it after a failed write).
    qint64 wholeFragmentsEnd() const { return m_end; }

    // Bytes kept for the index of a recording of `seconds` with these tracks.
    static qint64 roomFor(const std::vector<Mp4TrackFormat> &tracks, int seconds);
    // The sample description (stsd) of a track.
    static QByteArray sampleDescription(const Mp4TrackFormat &format, quint32 trackId);

private:
    struct Pending {
        std::vector<quint32> sizes;
        std::vector<qint64> times; // media time scale
        std::vector<quint32> durations;
        std::vector<bool> sync;
        QByteArray data;
        bool empty() const { return sizes.empty(); }
    };

    int writeFragment();
    int writeAt(const QByteArray &bytes, qint64 offset);

    int m_fd;
    std::vector<Mp4TrackFormat> m_tracks;
    std::vector<Pending> m_pending;
    std::vector<qint64> m_lastTime; // per track, media time of the last sample added
    std::optional<qint64> m_roomBytes;
    quint32 m_sequence = 0;
    qint64 m_end = 0;
};
