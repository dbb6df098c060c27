/*
 * Walks the top-level boxes of a fragmented MP4 with pread, reading the moov and each moof whole
 * into memory and parsing them with bounds-checked box walkers. readMoov fills the tracks and the
 * per-track trex defaults. Each readMoof turns its track runs into samples held in
 * MovieReader::pending, and only the following whole mdat commits them, once every sample is shown
 * to lie inside that mdat's payload. So the moov must come before any moof or mdat, and each moof
 * needs its mdat before the next moof. A fragment cut short at the end is dropped and counted, and
 * any structural surprise throws Mp4FormatError.
 */
#include "platform/linux/mp4/Mp4Reader.h"

#include "platform/linux/mp4/Mp4BoxWriter.h"

#include <QFile>
#include <QHash>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

using Mp4Bytes::u32At;
using Mp4Bytes::u64At;

// The moov and each moof are read whole; anything larger is not one of ours.
constexpr qint64 kLargestIndexBox = 256LL * 1024 * 1024;

// Every structural refusal goes through here, so callers can tell a file of another shape
// (Mp4FormatError) apart from an I/O failure (std::system_error from readAt and fstat).
[[noreturn]] void refuse(const char *why)
{
    throw Mp4FormatError(why);
}

// Reads up to `length` bytes at `offset` without moving the file position and retries after
// signals; at end of file the result is shorter than asked, so callers must check its size.
QByteArray readAt(int fd, qint64 offset, qint64 length)
{
    QByteArray data(length, Qt::Uninitialized);
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, data.data() + done, size_t(length - done), off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "read");
        }
        if (n == 0)
            break;
        done += n;
    }
    // Shrinks the buffer to what was read, so a short read shows as a short result rather than as
    // trailing uninitialized bytes.
    data.truncate(done);
    return data;
}

// Offsets are relative to the buffer the box was found in, not always to the file; `headerSize` is
// 16 when the size comes from the 64-bit largesize field.
struct BoxHeader {
    qint64 offset = 0;
    qint64 size = 0;       // the whole box
    qint64 headerSize = 8;
    QByteArray type;
};

// A box inside `data` at `at`, not reaching past `end`; nullopt at the end or when it does not fit.
std::optional<BoxHeader> boxIn(const QByteArray &data, qint64 at, qint64 end)
{
    // Fewer than 8 bytes left cannot hold a size and a type, and this is also how a walk over
    // children ends.
    if (at + 8 > end)
        return std::nullopt;
    BoxHeader box;
    box.offset = at;
    box.size = u32At(data.constData() + at);
    box.type = data.mid(at + 4, 4);
    // Size 1 means a 64-bit size follows the type; size 0 means the box runs to `end`.
    if (box.size == 1) {
        if (at + 16 > end)
            return std::nullopt;
        box.size = qint64(u64At(data.constData() + at + 8));
        box.headerSize = 16;
    } else if (box.size == 0) {
        box.size = end - at;
    }
    // A size smaller than its own header or reaching past `end` yields nullopt just like the end
    // of the list, so children() stops quietly at a damaged child instead of refusing.
    if (box.size < box.headerSize || at + box.size > end)
        return std::nullopt;
    return box;
}

// Calls `visit` for each child box of the box's payload.
template <typename Visit>
void children(const QByteArray &data, const BoxHeader &parent, qint64 skip, Visit visit)
{
    // `skip` steps over bytes between the header and the first child; every caller here passes 0.
    qint64 at = parent.offset + parent.headerSize + skip;
    const qint64 end = parent.offset + parent.size;
    // The walk stops at the first child that does not fit, and any bytes after it are ignored.
    while (const std::optional<BoxHeader> child = boxIn(data, at, end)) {
        visit(*child);
        at += child->size;
    }
}

// The payload of a full box after version and flags, checked to hold `need` bytes.
const char *fullPayload(const QByteArray &data, const BoxHeader &box, qint64 need, quint32 *version, quint32 *flags)
{
    // `need` counts bytes after the 4-byte version/flags word: need 20 on a box with an 8-byte
    // header requires a box size of at least 32.
    const qint64 start = box.offset + box.headerSize;
    if (box.size - box.headerSize < 4 + need)
        refuse("a box is too short");
    // Version is the top byte of the first word, and flags are the low 24 bits.
    const quint32 word = u32At(data.constData() + start);
    *version = word >> 24;
    *flags = word & 0xffffff;
    return data.constData() + start + 4;
}

// Sample defaults for a track from its trex, which a tfhd may override field by field for one
// track fragment; the order matches the trex payload after the track id.
struct TrackDefaults {
    quint32 descriptionIndex = 1;
    quint32 duration = 0;
    quint32 size = 0;
    quint32 flags = 0;
};

// Bit 16 of the sample flags is sample_is_non_sync_sample, so flags of 0 mean a sync sample.
bool isSync(quint32 sampleFlags)
{
    return !(sampleFlags & 0x10000); // sample_is_non_sync_sample
}

// Parsing state for one pass over the file; `pending` and `nextDecodeTime` carry over from each
// moof to the mdat after it and to the next moof.
struct MovieReader {
    int fd;
    Mp4Movie movie;
    QHash<quint32, int> trackOf; // track id → index in movie.tracks
    // trex defaults keyed by track id; a track without a trex gets TrackDefaults' zeros and
    // description index 1 on lookup.
    QHash<quint32, TrackDefaults> defaults;
    // Samples of the fragment read last, waiting for its media data to prove whole.
    std::vector<std::pair<int, Mp4Sample>> pending;
    // Keyed by track index, not id; a traf without a tfdt starts at this value, or at 0 for the
    // track's first fragment.
    QHash<int, qint64> nextDecodeTime; // where each track's samples end so far

    void readMoov(const QByteArray &moov, const BoxHeader &box);
    void readTrak(const QByteArray &data, const BoxHeader &trak);
    void readMoof(const QByteArray &moof, qint64 moofOffset);
    void commitFragment(qint64 payloadOffset, qint64 payloadSize);
};

// Takes the movie timescale from mvhd, each trak in file order and the trex defaults from mvex;
// other children are ignored.
void MovieReader::readMoov(const QByteArray &data, const BoxHeader &moov)
{
    children(data, moov, 0, [&](const BoxHeader &box) {
        if (box.type == "mvhd") {
            quint32 version, flags;
            // Need 28 covers the version 1 layout through its 64-bit duration, so the timescale at
            // 16 (version 1) or at 8 (version 0) is in bounds either way.
            const char *p = fullPayload(data, box, 28, &version, &flags);
            movie.movieTimescale = u32At(p + (version == 1 ? 16 : 8));
        } else if (box.type == "trak") {
            readTrak(data, box);
        } else if (box.type == "mvex") {
            children(data, box, 0, [&](const BoxHeader &child) {
                if (child.type != "trex")
                    return;
                quint32 version, flags;
                const char *p = fullPayload(data, child, 20, &version, &flags);
                // trex payload: track id, then default description index, duration, size and
                // flags.
                defaults.insert(u32At(p), TrackDefaults{u32At(p + 4), u32At(p + 8), u32At(p + 12), u32At(p + 16)});
            });
        }
    });
    if (movie.tracks.empty())
        refuse("no tracks");
}

// Keeps the boxes that a new index reuses byte for byte and reads the id, timescale, handler and
// single edit; a track whose sample tables are non-empty is refused, because samples must come
// only from fragments.
void MovieReader::readTrak(const QByteArray &data, const BoxHeader &trak)
{
    Mp4Track track;
    bool hasSamples = false;
    // Copies whole boxes, headers included, so they can be written back unchanged.
    const auto copy = [&](const BoxHeader &box) { return data.mid(box.offset, box.size); };
    children(data, trak, 0, [&](const BoxHeader &box) {
        if (box.type == "tkhd") {
            quint32 version, flags;
            const char *p = fullPayload(data, box, 20, &version, &flags);
            // The track id follows the creation and modification times, which take 8 bytes each in
            // version 1 and 4 bytes in version 0.
            track.trackId = u32At(p + (version == 1 ? 16 : 8));
            track.tkhd = copy(box);
        } else if (box.type == "edts") {
            children(data, box, 0, [&](const BoxHeader &edts) {
                if (edts.type != "elst")
                    return;
                quint32 version, flags;
                const char *p = fullPayload(data, edts, 4, &version, &flags);
                const quint32 count = u32At(p);
                // A version 1 entry holds a 64-bit segment duration and media time plus a 4-byte
                // rate; version 0 uses 32-bit duration and time.
                const qint64 entrySize = version == 1 ? 20 : 12;
                // The 8 bytes subtracted are the version/flags word and the entry count.
                if (edts.size - edts.headerSize - 8 < qint64(count) * entrySize)
                    refuse("edit list too short");
                if (count > 1)
                    refuse("more than one edit");
                // Only one edit with a non-negative media time at rate 0x10000 (1.0 in 16.16 fixed
                // point) is accepted; with no entry, mediaStart stays absent.
                if (count == 1) {
                    const char *entry = p + 4;
                    // The version 0 media time is sign-extended from 32 bits, so a stored -1 (an
                    // empty edit) is caught by the check below.
                    const qint64 mediaTime = version == 1 ? qint64(u64At(entry + 8)) : qint64(qint32(u32At(entry + 4)));
                    const quint32 rate = u32At(entry + (version == 1 ? 16 : 8));
                    if (mediaTime < 0 || rate != 0x10000)
                        refuse("an empty or speed-changing edit");
                    track.mediaStart = mediaTime;
                }
            });
        } else if (box.type == "mdia") {
            children(data, box, 0, [&](const BoxHeader &mdia) {
                if (mdia.type == "mdhd") {
                    quint32 version, flags;
                    const char *p = fullPayload(data, mdia, 20, &version, &flags);
                    // Version 1 needs 32 bytes for its 64-bit times and duration; this call only
                    // checks the length, since `p` stays the same.
                    if (version == 1)
                        fullPayload(data, mdia, 32, &version, &flags);
                    track.timescale = u32At(p + (version == 1 ? 16 : 8));
                    track.mdhd = copy(mdia);
                } else if (mdia.type == "hdlr") {
                    quint32 version, flags;
                    const char *p = fullPayload(data, mdia, 8, &version, &flags);
                    // hdlr payload: 4 bytes of pre_defined, then the 4-byte handler type.
                    track.handler = QByteArray(p + 4, 4);
                    track.hdlr = copy(mdia);
                } else if (mdia.type == "minf") {
                    children(data, mdia, 0, [&](const BoxHeader &minf) {
                        if (minf.type == "dinf") {
                            track.dinf = copy(minf);
                        } else if (minf.type == "stbl") {
                            children(data, minf, 0, [&](const BoxHeader &stbl) {
                                if (stbl.type == "stsd") {
                                    quint32 version, flags;
                                    const char *p = fullPayload(data, stbl, 4, &version, &flags);
                                    // The entry count must be exactly 1, matching the refusal of
                                    // any other description index in the fragments.
                                    if (u32At(p) != 1)
                                        refuse("not exactly one sample description");
                                    track.stsd = copy(stbl);
                                } else if (stbl.type == "stsz" || stbl.type == "stz2") {
                                    quint32 version, flags;
                                    const char *p = fullPayload(data, stbl, 8, &version, &flags);
                                    // The stsz/stz2 sample count is the second word after
                                    // version/flags; a non-zero count in stsz, stz2 or stts marks
                                    // the index as holding samples.
                                    hasSamples = hasSamples || u32At(p + 4) != 0;
                                } else if (stbl.type == "stts") {
                                    quint32 version, flags;
                                    const char *p = fullPayload(data, stbl, 4, &version, &flags);
                                    hasSamples = hasSamples || u32At(p) != 0;
                                }
                            });
                        } else if (track.mediaHeader.isEmpty()) {
                            // Any minf child other than dinf and stbl qualifies, and only the
                            // first one met is kept.
                            track.mediaHeader = copy(minf); // vmhd, smhd, ...
                        }
                    });
                }
            });
        }
    });
    if (hasSamples)
        refuse("the index already holds samples: not a file written in fragments");
    // Each of these is needed to write the track back into a new index.
    if (track.trackId == 0 || track.timescale == 0 || track.tkhd.isEmpty() || track.mdhd.isEmpty() || track.hdlr.isEmpty()
        || track.mediaHeader.isEmpty() || track.dinf.isEmpty() || track.stsd.isEmpty())
        refuse("a track lacks a required box");
    if (trackOf.contains(track.trackId))
        refuse("two tracks share an id");
    // The index is taken before the push, so it equals the new track's position in movie.tracks.
    trackOf.insert(track.trackId, int(movie.tracks.size()));
    movie.tracks.push_back(std::move(track));
}

// Turns each traf of one moof into samples in `pending`. Data offsets are resolved against the
// base that the tfhd gives or implies, and decode times come from the tfdt or from where the
// track's previous fragment ended.
void MovieReader::readMoof(const QByteArray &data, qint64 moofOffset)
{
    // `data` holds exactly this moof, so its box is parsed at 0, while `moofOffset` places it in
    // the file for data offsets.
    const std::optional<BoxHeader> moof = boxIn(data, 0, data.size());
    if (!moof)
        refuse("a fragment header is damaged");
    // Without a base data offset or default-base-is-moof, a traf's data starts where the previous
    // traf's data ended; for the first traf that is the moof's own start.
    qint64 previousTrafEnd = moofOffset; // the implicit base of a track fragment without one
    children(data, *moof, 0, [&](const BoxHeader &traf) {
        if (traf.type != "traf")
            return;
        quint32 tfhdFlags = 0;
        int track = -1;
        TrackDefaults local;
        qint64 base = -1;
        std::optional<qint64> decodeTime;
        std::vector<BoxHeader> runs;
        children(data, traf, 0, [&](const BoxHeader &box) {
            if (box.type == "tfhd") {
                quint32 version;
                const char *p = fullPayload(data, box, 4, &version, &tfhdFlags);
                const quint32 id = u32At(p);
                if (!trackOf.contains(id))
                    refuse("a fragment of an unknown track");
                track = trackOf.value(id);
                local = defaults.value(id);
                // Sums the optional fields that are present: base data offset (0x1, 8 bytes), then
                // description index, duration, size and flags (0x2, 0x8, 0x10, 0x20, 4 bytes
                // each), after the 4-byte track id. Flags 0x20038 give 4+4+4+4 = 16.
                qint64 need = 4;
                for (const auto &[bit, bytes] : {std::pair{0x1u, 8}, {0x2u, 4}, {0x8u, 4}, {0x10u, 4}, {0x20u, 4}})
                    if (tfhdFlags & bit)
                        need += bytes;
                // Checks again with the full length, then steps past the track id.
                p = fullPayload(data, box, need, &version, &tfhdFlags) + 4;
                if (tfhdFlags & 0x1) {
                    base = qint64(u64At(p));
                    p += 8;
                }
                if (tfhdFlags & 0x2) {
                    local.descriptionIndex = u32At(p);
                    p += 4;
                }
                if (tfhdFlags & 0x8) {
                    local.duration = u32At(p);
                    p += 4;
                }
                if (tfhdFlags & 0x10) {
                    local.size = u32At(p);
                    p += 4;
                }
                if (tfhdFlags & 0x20)
                    local.flags = u32At(p);
            } else if (box.type == "tfdt") {
                quint32 version, flags;
                const char *p = fullPayload(data, box, 4, &version, &flags);
                // Version 1 holds a 64-bit decode time, and the second call checks its 8 bytes.
                if (version == 1) {
                    fullPayload(data, box, 8, &version, &flags);
                    decodeTime = qint64(u64At(p));
                } else {
                    decodeTime = qint64(u32At(p));
                }
            } else if (box.type == "trun") {
                // Runs are read after the whole traf, once tfhd and tfdt are known, whatever order
                // they came in.
                runs.push_back(box);
            }
        });
        if (track < 0)
            refuse("a track fragment without a header");
        // Only description 1 exists, since readTrak accepts exactly one sample description.
        if (local.descriptionIndex != 1)
            refuse("a second sample description");
        if (base < 0)
            base = (tfhdFlags & 0x20000) ? moofOffset : previousTrafEnd;
        qint64 time = decodeTime.value_or(nextDecodeTime.value(track, 0));
        // `dataAt` carries over from run to run, so a run without its own data offset continues
        // right after the previous run's samples.
        qint64 dataAt = base;
        for (const BoxHeader &run : runs) {
            quint32 version, flags;
            const char *p = fullPayload(data, run, 4, &version, &flags);
            const quint32 count = u32At(p);
            // The fixed fields after the count are the data offset (0x1) and first sample flags
            // (0x4); the per-sample fields are duration 0x100, size 0x200, flags 0x400 and
            // composition offset 0x800. Flags 0x301 with 10 samples need 4+4+8*10 = 88 bytes.
            qint64 fixed = 4 + ((flags & 0x1) ? 4 : 0) + ((flags & 0x4) ? 4 : 0);
            const qint64 perSample = ((flags & 0x100) ? 4 : 0) + ((flags & 0x200) ? 4 : 0) + ((flags & 0x400) ? 4 : 0)
                + ((flags & 0x800) ? 4 : 0);
            // The +4 steps past the sample count.
            p = fullPayload(data, run, fixed + perSample * count, &version, &flags) + 4;
            if (flags & 0x1) {
                // The data offset is a signed value relative to the base, not to the previous run.
                dataAt = base + qint32(u32At(p));
                p += 4;
            }
            std::optional<quint32> firstFlags;
            if (flags & 0x4) {
                firstFlags = u32At(p);
                p += 4;
            }
            for (quint32 i = 0; i < count; ++i) {
                Mp4Sample sample;
                sample.duration = local.duration;
                sample.size = local.size;
                // First-sample flags apply to sample 0 only, and a per-sample flags field still
                // overrides them.
                quint32 sampleFlags = (i == 0 && firstFlags) ? *firstFlags : local.flags;
                if (flags & 0x100) {
                    sample.duration = u32At(p);
                    p += 4;
                }
                if (flags & 0x200) {
                    sample.size = u32At(p);
                    p += 4;
                }
                if (flags & 0x400) {
                    sampleFlags = u32At(p);
                    p += 4;
                }
                if (flags & 0x800) {
                    sample.compositionOffset = qint32(u32At(p));
                    // Version 0 stores the offset unsigned, so a value that reads as negative
                    // exceeds 2^31 and is refused.
                    if (version == 0 && sample.compositionOffset < 0)
                        refuse("a composition offset out of range");
                    p += 4;
                }
                sample.sync = isSync(sampleFlags);
                // Samples of a run lie back to back, each starting where the previous one's bytes
                // end.
                sample.offset = dataAt;
                sample.decodeTime = time;
                dataAt += sample.size;
                time += sample.duration;
                pending.emplace_back(track, sample);
            }
        }
        // This is where the track's next fragment starts if that fragment has no tfdt.
        nextDecodeTime.insert(track, time);
        // The next traf's implicit base starts where this one's data ended.
        previousTrafEnd = dataAt;
    });
}

// Accepts the pending samples only if each lies wholly within this mdat's payload, so either all
// of them reach their tracks or, on refusal, none do.
void MovieReader::commitFragment(qint64 payloadOffset, qint64 payloadSize)
{
    for (const auto &[track, sample] : pending)
        if (sample.offset < payloadOffset || sample.offset + sample.size > payloadOffset + payloadSize)
            refuse("a fragment's samples lie outside its media data");
    for (auto &[track, sample] : pending)
        movie.tracks[size_t(track)].samples.push_back(sample);
    pending.clear();
    // Called only with samples pending, so dataRanges lists only mdat payloads that carry samples.
    movie.dataRanges.emplace_back(payloadOffset, payloadSize);
}

// Older recorders stamped the sound encoder's first (priming) packet at the time of the first
// sound, with no duration, and no edit to hide it: give it its time before the sound starts.
void placePriming(Mp4Track &track)
{
    // Applies only to sound tracks without an edit list and with at least two samples.
    if (!track.isAudio() || track.mediaStart || track.samples.size() < 2)
        return;
    Mp4Sample &priming = track.samples[0];
    const Mp4Sample &first = track.samples[1];
    // Matches only a zero-length first packet that shares its decode time with a second packet
    // that has a length.
    if (priming.duration != 0 || first.decodeTime != priming.decodeTime || first.duration == 0)
        return;
    // For example, both at 0 and the second lasting 1024: the priming packet keeps 0 and lasts
    // 1024, every later sample moves 1024 later, and the presentation starts at 1024.
    const quint32 length = first.duration;
    priming.duration = length;
    // The shift also makes decode times strictly increasing again, as readFragmented requires.
    for (size_t i = 1; i < track.samples.size(); ++i)
        track.samples[i].decodeTime += length;
    track.mediaStart = priming.decodeTime + length;
}

} // namespace

namespace Mp4Reader {

// Reads only 16 header bytes of each top-level box, and reads the moov and each moof whole. A
// damaged header or a fragment box cut short ends the walk, keeping what came before.
Mp4Movie readFragmented(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        throw std::system_error(errno, std::generic_category(), "stat");
    // The descriptor stays with the caller; the reader never closes it.
    MovieReader reader{fd, {}, {}, {}, {}, {}};
    Mp4Movie &movie = reader.movie;
    movie.fileSize = info.st_size;

    qint64 at = 0;
    bool sawFtyp = false;
    while (at + 8 <= movie.fileSize) {
        // 16 bytes cover a 64-bit size; near the end of the file fewer come back.
        const QByteArray head = readAt(fd, at, 16);
        BoxHeader header;
        header.offset = at;
        header.type = head.mid(4, 4);
        header.size = u32At(head.constData());
        if (header.size == 1) {
            // A 64-bit size cut off by the end of the file ends the walk.
            if (head.size() < 16)
                break;
            header.size = qint64(u64At(head.constData() + 8));
            header.headerSize = 16;
        } else if (header.size == 0) {
            header.size = movie.fileSize - at;
        }
        if (header.size < header.headerSize)
            break; // damaged: what came before stands
        // A box running past the end of the file shows an interrupted write; the moov must be
        // whole, while a cut moof or mdat only ends the walk.
        const bool whole = at + header.size <= movie.fileSize;
        // The first box must be ftyp.
        if (!sawFtyp) {
            if (header.type != "ftyp")
                refuse("not an MP4 file");
            sawFtyp = true;
        } else if (header.type == "moov") {
            // Only one moov is allowed, and it must be whole and within the size limit.
            if (!whole || header.size > kLargestIndexBox || movie.moovOffset >= 0)
                refuse("no usable index");
            const QByteArray moov = readAt(fd, at, header.size);
            // The moov is parsed from its own buffer, so its header is given at offset 0.
            reader.readMoov(moov, BoxHeader{0, header.size, header.headerSize, header.type});
            movie.moovOffset = at;
            movie.moovSize = header.size;
        } else if (header.type == "free" || header.type == "skip") {
            // A free box counts as room only when it directly follows the moov, comes before any
            // fragment, has an 8-byte header and is whole.
            if (movie.moovOffset >= 0 && movie.firstFragmentOffset < 0 && at == movie.moovOffset + movie.moovSize
                && header.headerSize == 8 && whole) {
                movie.roomOffset = at;
                movie.roomSize = header.size;
            }
        } else if (header.type == "moof") {
            if (movie.moovOffset < 0)
                refuse("a fragment before the index");
            // A moof that arrives while the previous moof's samples still wait means that moof's
            // mdat never came.
            if (!reader.pending.empty())
                refuse("a fragment without media data");
            if (!whole)
                break;
            if (header.size > kLargestIndexBox)
                refuse("a fragment header too large");
            if (movie.firstFragmentOffset < 0)
                movie.firstFragmentOffset = at;
            reader.readMoof(readAt(fd, at, header.size), at);
        } else if (header.type == "mdat") {
            if (movie.moovOffset < 0)
                refuse("media data before the index");
            if (!whole)
                break;
            // An mdat with nothing pending, such as one before the first moof, is passed over.
            if (!reader.pending.empty())
                reader.commitFragment(at + header.headerSize, header.size - header.headerSize);
        }
        // A size of 0 was turned into the rest of the file, so that box ends the loop.
        at += header.size;
    }
    if (movie.moovOffset < 0)
        refuse("no index");
    // Samples still waiting belong to a fragment whose mdat was cut short or missing; they are
    // dropped and counted as one fragment.
    if (!reader.pending.empty()) {
        reader.pending.clear();
        ++movie.fragmentsDropped;
    }
    if (movie.firstFragmentOffset < 0 || movie.dataRanges.empty())
        refuse("no whole fragment");
    // Decode times run from fragment to fragment; a fragment that jumps back cannot be laid out.
    for (Mp4Track &track : movie.tracks) {
        // Runs before the check, because placing the priming packet shifts decode times.
        placePriming(track);
        // Equal decode times also fail, so two samples at the same time are refused.
        for (size_t i = 1; i < track.samples.size(); ++i)
            if (track.samples[i].decodeTime <= track.samples[i - 1].decodeTime)
                refuse("decode times do not increase");
    }
    return movie;
}

// Opens the path read-only and closes the descriptor on success and on failure; a failed open
// surfaces as std::system_error.
Mp4Movie readFragmented(const QString &path)
{
    // QFile::encodeName converts the path to the local 8-bit file name encoding.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "open");
    try {
        Mp4Movie movie = readFragmented(fd);
        ::close(fd);
        return movie;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

} // namespace Mp4Reader
