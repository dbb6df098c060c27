#pragma once
// What an MP4 file holds, as far as rewriting it without re-encoding needs: each track's
// descriptive boxes, kept byte for byte, and its samples with where they lie in the file; for
// a file written in fragments, where its index, the room kept for a final index and its
// whole fragments lie.

#include <QByteArray>
#include <QtGlobal>
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

struct Mp4Sample {
    qint64 offset = 0;     // of its bytes in the file
    quint32 size = 0;
    qint64 decodeTime = 0; // media time scale
    quint32 duration = 0;  // media time scale
    qint32 compositionOffset = 0;
    bool sync = true;
    quint32 description = 1; // which sample description of its track (from 1)
};

struct Mp4Track {
    quint32 trackId = 0;
    QByteArray handler; // "vide", "soun", ...
    quint32 timescale = 0;
    // Boxes copied as they are into a new index (durations and ids are patched).
    QByteArray tkhd, mdhd, hdlr, mediaHeader, dinf, stsd;
    // The media time shown at the start of the presentation (the edit list's start): what comes
    // before it only primes the decoder. Absent: the media time line starts at once.
    std::optional<qint64> mediaStart;
    std::vector<Mp4Sample> samples;

    bool isAudio() const { return handler == "soun"; }
    // Where the presentation starts in media time.
    qint64 presentationStart() const { return mediaStart.value_or(0); }
    // Media time from the presentation's start to the end of the last sample.
    qint64 presentedDuration() const;
};

struct Mp4Movie {
    quint32 movieTimescale = 1000;
    std::vector<Mp4Track> tracks; // in the file's order
    qint64 fileSize = 0;

    // The layout of a file written in fragments.
    qint64 moovOffset = -1;
    qint64 moovSize = 0;
    qint64 roomOffset = -1; // a `free` box right after the index, kept for the final index
    qint64 roomSize = 0;
    qint64 firstFragmentOffset = -1;
    // The payloads of the `mdat` boxes of the whole fragments, in file order; no sample lies
    // outside them.
    std::vector<std::pair<qint64, qint64>> dataRanges; // offset, length
    // Fragments cut short at the end (a killed or starved writer) that were left out.
    int fragmentsDropped = 0;

    qint64 dataEnd() const { return dataRanges.empty() ? firstFragmentOffset : dataRanges.back().first + dataRanges.back().second; }
};

inline qint64 Mp4Track::presentedDuration() const
{
    if (samples.empty())
        return 0;
    const Mp4Sample &last = samples.back();
    return std::max<qint64>(0, last.decodeTime + last.duration - presentationStart());
}

namespace Mp4Time {
// `value` of time scale `from` in time scale `to`, rounded to the nearest (halves away from zero).
inline qint64 rescale(qint64 value, qint64 to, qint64 from)
{
    __extension__ using Wide = __int128; // long recordings at fine time scales overflow 64 bits
    const Wide scaled = Wide(value) * to;
    const Wide half = from / 2;
    return qint64(scaled >= 0 ? (scaled + half) / from : -((-scaled + half) / from));
}
} // namespace Mp4Time
