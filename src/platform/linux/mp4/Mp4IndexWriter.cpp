/*
 * Builds the bytes of a regular MP4's file type box and its `moov` index for tracks whose samples
 * already carry their offsets in the output file. movie() first finds the longest presented track
 * for the movie header, then, for each track, copies the source track's descriptive boxes,
 * patching the durations in tkhd and mdhd and the id in tkhd, and adds the edit list and the
 * sample tables. writeSampleTables compacts each table into runs: equal durations, equal
 * composition offsets, and chunks of samples lying back to back. A field is widened to its 64-bit
 * form only when a value exceeds 32 bits.
 */
#include "platform/linux/mp4/Mp4IndexWriter.h"

#include "platform/linux/mp4/Mp4BoxWriter.h"
#include "platform/linux/mp4/Mp4Reader.h"

#include <limits>

namespace {

using Mp4Bytes::putU32;
using Mp4Bytes::putU64;

// The bound above which a 32-bit field can no longer hold a value, so a version 1 box or co64 is
// needed.
constexpr qint64 kMaxU32 = std::numeric_limits<quint32>::max();

// Sums the sample durations in the track's own time scale, as mdhd wants; a track with no samples
// gives 0.
qint64 mediaDuration(const Mp4OutputTrack &track)
{
    qint64 total = 0;
    for (const Mp4Sample &sample : track.samples)
        total += sample.duration;
    return total;
}

// The track's length on the movie's time line.
qint64 presentedDuration(const Mp4OutputTrack &track, quint32 movieTimescale)
{
    // Edit durations are already in the movie's time scale, so they are summed as they are, empty
    // edits included; without edits the media duration is converted into the movie's time scale.
    if (!track.edits.empty()) {
        qint64 total = 0;
        for (const Mp4Edit &edit : track.edits)
            total += edit.segmentDuration;
        return total;
    }
    return Mp4Time::rescale(mediaDuration(track), movieTimescale, track.description->timescale);
}

// Writes `duration` (and the track id, for tkhd) into a copy of a version 0 or 1 header box.
QByteArray patchedHeader(const QByteArray &box, qint64 duration, qint64 version0At, qint64 version1At,
                         std::optional<std::pair<qint64, quint32>> idAt = std::nullopt)
{
    QByteArray copy = box;
    // Byte 8 is the full box's version, after the 4-byte size and the 4-byte type.
    const bool version1 = quint8(copy.at(8)) == 1;
    const qint64 at = version1 ? version1At : version0At;
    if (copy.size() < at + (version1 ? 8 : 4))
        throw Mp4FormatError("a header box is too short");
    if (version1) {
        putU64(copy.data() + at, quint64(duration));
    } else {
        // The copied box keeps its version, so a version 0 header cannot be widened here and a
        // longer duration is refused rather than truncated.
        if (duration > kMaxU32)
            throw Mp4FormatError("a duration does not fit its header");
        putU32(copy.data() + at, quint32(duration));
    }
    if (idAt)
        putU32(copy.data() + (version1 ? idAt->first + 8 : idAt->first), idAt->second);
    return copy;
}

void writeEdits(Mp4BoxWriter &out, const std::vector<Mp4Edit> &edits)
{
    // The elst version covers every entry, so one wide entry widens the whole list; a mediaTime of
    // -1 still fits version 0 as a signed value.
    bool wide = false;
    for (const Mp4Edit &edit : edits)
        wide = wide || edit.segmentDuration > kMaxU32 || edit.mediaTime > std::numeric_limits<qint32>::max();
    out.begin("edts");
    out.beginFull("elst", wide ? 1 : 0, 0);
    out.u32(quint32(edits.size()));
    for (const Mp4Edit &edit : edits) {
        if (wide) {
            out.u64(quint64(edit.segmentDuration));
            out.u64(quint64(edit.mediaTime));
        } else {
            out.u32(quint32(edit.segmentDuration));
            // Going through qint32 keeps the two's complement bits, so -1 is written as
            // 0xFFFFFFFF.
            out.u32(quint32(qint32(edit.mediaTime)));
        }
        out.u32(0x10000); // rate 1.0
    }
    out.end();
    out.end();
}

void writeSampleTables(Mp4BoxWriter &out, const Mp4OutputTrack &track)
{
    const std::vector<Mp4Sample> &samples = track.samples;

    // Times, as runs of equal durations.
    std::vector<std::pair<quint32, quint32>> times; // count, duration
    // Durations 1000, 1000, 1000, 512 become the runs (3, 1000) and (1, 512).
    for (const Mp4Sample &sample : samples) {
        if (!times.empty() && times.back().second == sample.duration)
            ++times.back().first;
        else
            times.emplace_back(1, sample.duration);
    }
    out.beginFull("stts", 0, 0);
    out.u32(quint32(times.size()));
    for (const auto &[count, duration] : times) {
        out.u32(count);
        out.u32(duration);
    }
    out.end();

    // Composition offsets, only when some sample has one.
    bool reordered = false;
    bool negative = false;
    for (const Mp4Sample &sample : samples) {
        reordered = reordered || sample.compositionOffset != 0;
        negative = negative || sample.compositionOffset < 0;
    }
    if (reordered) {
        std::vector<std::pair<quint32, qint32>> offsets;
        for (const Mp4Sample &sample : samples) {
            if (!offsets.empty() && offsets.back().second == sample.compositionOffset)
                ++offsets.back().first;
            else
                offsets.emplace_back(1, sample.compositionOffset);
        }
        // Version 1 marks the offsets as signed; the cast to quint32 below keeps their bits.
        out.beginFull("ctts", negative ? 1 : 0, 0);
        out.u32(quint32(offsets.size()));
        for (const auto &[count, offset] : offsets) {
            out.u32(count);
            out.u32(quint32(offset));
        }
        out.end();
    }

    // Sync samples, only when not every sample is one.
    std::vector<quint32> sync;
    // Sample numbers in stss count from 1; an empty track gives no stss, just as a track of sync
    // samples only.
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i].sync)
            sync.push_back(quint32(i + 1));
    if (sync.size() != samples.size()) {
        out.beginFull("stss", 0, 0);
        out.u32(quint32(sync.size()));
        for (const quint32 number : sync)
            out.u32(number);
        out.end();
    }

    // Chunks: runs of samples that lie back to back in the file.
    struct ChunkRun {
        quint32 firstChunk; // from 1
        quint32 samplesPerChunk;
        quint32 description;
    };
    std::vector<qint64> chunkOffsets;
    std::vector<ChunkRun> chunkRuns;
    quint32 inChunk = 0;
    quint32 chunkDescription = 0;
    // Starting at -1 makes the first sample open a chunk.
    qint64 chunkEnd = -1;
    // firstChunk is chunkOffsets.size() because the closing chunk's offset was pushed when it
    // opened, making it that chunk's number from 1; a run is added only when the count or
    // description changes. Chunks of 3, 3 and 2 samples give (1, 3) and (3, 2).
    const auto closeChunk = [&] {
        if (inChunk == 0)
            return;
        if (chunkRuns.empty() || chunkRuns.back().samplesPerChunk != inChunk || chunkRuns.back().description != chunkDescription)
            chunkRuns.push_back(ChunkRun{quint32(chunkOffsets.size()), inChunk, chunkDescription});
        inChunk = 0;
    };
    for (const Mp4Sample &sample : samples) {
        // A new description also starts a chunk, since stsc gives one description per chunk.
        if (sample.offset != chunkEnd || sample.description != chunkDescription) {
            closeChunk();
            chunkOffsets.push_back(sample.offset);
            chunkDescription = sample.description;
        }
        ++inChunk;
        chunkEnd = sample.offset + sample.size;
    }
    closeChunk();
    out.beginFull("stsc", 0, 0);
    out.u32(quint32(chunkRuns.size()));
    for (const ChunkRun &run : chunkRuns) {
        out.u32(run.firstChunk);
        out.u32(run.samplesPerChunk);
        out.u32(run.description);
    }
    out.end();

    // An empty track counts as not same-size, so front() is never read and an empty size table is
    // written.
    bool sameSize = !samples.empty();
    for (const Mp4Sample &sample : samples)
        sameSize = sameSize && sample.size == samples.front().size;
    out.beginFull("stsz", 0, 0);
    out.u32(sameSize ? samples.front().size : 0);
    out.u32(quint32(samples.size()));
    if (!sameSize)
        for (const Mp4Sample &sample : samples)
            out.u32(sample.size);
    out.end();

    // Only the last chunk offset is compared with the 32-bit bound.
    const bool wide = !chunkOffsets.empty() && chunkOffsets.back() > kMaxU32;
    out.beginFull(wide ? "co64" : "stco", 0, 0);
    out.u32(quint32(chunkOffsets.size()));
    for (const qint64 offset : chunkOffsets) {
        if (wide)
            out.u64(quint64(offset));
        else
            out.u32(quint32(offset));
    }
    out.end();
}

} // namespace

namespace Mp4IndexWriter {

// Major brand isom, minor version 0x200, then the compatible brands.
QByteArray fileType()
{
    Mp4BoxWriter out;
    out.begin("ftyp");
    out.fourcc("isom");
    out.u32(0x200);
    for (const char *brand : {"isom", "iso2", "avc1", "mp41"})
        out.fourcc(brand);
    out.end();
    return out.take();
}

QByteArray movie(const std::vector<Mp4OutputTrack> &tracks, quint32 movieTimescale)
{
    qint64 longest = 0;
    for (const Mp4OutputTrack &track : tracks)
        longest = std::max(longest, presentedDuration(track, movieTimescale));

    Mp4BoxWriter out;
    out.begin("moov");
    // Creation and modification times are written as zero in either version.
    const bool wideMovie = longest > kMaxU32;
    out.beginFull("mvhd", wideMovie ? 1 : 0, 0);
    if (wideMovie) {
        out.u64(0);
        out.u64(0);
        out.u32(movieTimescale);
        out.u64(quint64(longest));
    } else {
        out.u32(0);
        out.u32(0);
        out.u32(movieTimescale);
        out.u32(quint32(longest));
    }
    out.u32(0x10000); // rate 1.0
    out.u16(0x100);   // volume 1.0
    out.zeros(10);
    // The identity matrix in 16.16 and 2.30 fixed point.
    for (const quint32 value : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u})
        out.u32(value);
    out.zeros(24);
    // Ids run from 1 to the number of tracks, so the next free one is one past the last.
    out.u32(quint32(tracks.size() + 1)); // next track id
    out.end();

    quint32 id = 0;
    for (const Mp4OutputTrack &track : tracks) {
        const Mp4Track &from = *track.description;
        ++id;
        out.begin("trak");
        // tkhd: track id at 20 (28), duration at 28 (36) in version 0 (1).
        out.bytes(patchedHeader(from.tkhd, presentedDuration(track, movieTimescale), 28, 36, std::pair<qint64, quint32>{20, id}));
        if (!track.edits.empty())
            writeEdits(out, track.edits);
        out.begin("mdia");
        // mdhd: duration at 24 (32).
        out.bytes(patchedHeader(from.mdhd, mediaDuration(track), 24, 32));
        out.bytes(from.hdlr);
        out.begin("minf");
        out.bytes(from.mediaHeader);
        out.bytes(from.dinf);
        out.begin("stbl");
        // Without entries of its own the track keeps the source's stsd unchanged; otherwise a new
        // stsd holds the entries, whose indexes the samples' description numbers refer to.
        if (track.sampleEntries.empty()) {
            out.bytes(from.stsd);
        } else {
            out.beginFull("stsd", 0, 0);
            out.u32(quint32(track.sampleEntries.size()));
            for (const QByteArray &entry : track.sampleEntries)
                out.bytes(entry);
            out.end();
        }
        writeSampleTables(out, track);
        out.end(); // stbl
        out.end(); // minf
        out.end(); // mdia
        out.end(); // trak
    }
    out.end(); // moov
    return out.take();
}

} // namespace Mp4IndexWriter
