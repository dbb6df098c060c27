#include "platform/linux/mp4/FragmentedMp4Writer.h"

#include "platform/linux/mp4/Mp4BoxWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <unistd.h>

namespace {

constexpr quint32 kSyncSampleFlags = 0x02000000;    // depends on no other sample
constexpr quint32 kNonSyncSampleFlags = 0x01010000; // depends on others, not a sync sample

// The NAL units of H.264 data in Annex B form (start codes), or nothing when it has none.
std::vector<QByteArray> annexBUnits(const uint8_t *data, int size)
{
    std::vector<QByteArray> units;
    const auto startCodeAt = [&](int i) { return i + 2 < size && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1; };
    int i = 0;
    while (i < size && !startCodeAt(i))
        ++i;
    if (i >= size || (i > 0 && !(i == 1 && data[0] == 0)))
        return units; // no start code at the very start: length-prefixed already
    while (i < size) {
        const int begin = i + 3;
        int next = begin;
        while (next < size && !startCodeAt(next))
            ++next;
        int end = next;
        while (end > begin && data[end - 1] == 0) // the zero byte of the next 4-byte start code
            --end;
        if (end > begin)
            units.emplace_back(reinterpret_cast<const char *>(data + begin), end - begin);
        i = next;
    }
    return units;
}

QByteArray avcConfiguration(const QByteArray &extradata)
{
    if (!extradata.isEmpty() && extradata.at(0) == 1)
        return extradata; // already an avcC record
    QByteArray sps, pps;
    for (const QByteArray &unit : annexBUnits(reinterpret_cast<const uint8_t *>(extradata.constData()), int(extradata.size()))) {
        const int type = unit.at(0) & 0x1f;
        if (type == 7 && sps.isEmpty())
            sps = unit;
        else if (type == 8 && pps.isEmpty())
            pps = unit;
    }
    if (sps.size() < 4 || pps.isEmpty())
        return {};
    Mp4BoxWriter out;
    out.u8(1);
    out.u8(quint8(sps.at(1))); // profile
    out.u8(quint8(sps.at(2))); // compatibility
    out.u8(quint8(sps.at(3))); // level
    out.u8(0xff);              // 4-byte lengths
    out.u8(0xe1);              // one SPS
    out.u16(quint32(sps.size()));
    out.bytes(sps);
    out.u8(1);
    out.u16(quint32(pps.size()));
    out.bytes(pps);
    const int profile = quint8(sps.at(1));
    if (profile == 100 || profile == 110 || profile == 122 || profile == 144) {
        // The recorder encodes 8-bit 4:2:0 only.
        out.u8(0xfc | 1);
        out.u8(0xf8);
        out.u8(0xf8);
        out.u8(0);
    }
    return out.take();
}

void descriptor(Mp4BoxWriter &out, quint32 tag, const QByteArray &body)
{
    out.u8(tag);
    // Four-byte length form, as most writers use.
    const quint32 length = quint32(body.size());
    out.u8(0x80 | ((length >> 21) & 0x7f));
    out.u8(0x80 | ((length >> 14) & 0x7f));
    out.u8(0x80 | ((length >> 7) & 0x7f));
    out.u8(length & 0x7f);
    out.bytes(body);
}

void identityMatrix(Mp4BoxWriter &out)
{
    for (const quint32 value : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u})
        out.u32(value);
}

} // namespace

FragmentedMp4Writer::FragmentedMp4Writer(int fd, std::vector<Mp4TrackFormat> tracks, std::optional<qint64> roomBytes)
    : m_fd(fd)
    , m_tracks(std::move(tracks))
    , m_pending(m_tracks.size())
    , m_lastTime(m_tracks.size(), std::numeric_limits<qint64>::min())
    , m_roomBytes(roomBytes)
{
}

qint64 FragmentedMp4Writer::roomFor(const std::vector<Mp4TrackFormat> &tracks, int seconds)
{
    // Per sample: its size (4) and, for pictures, a share of time entries when frames were
    // dropped (2). Per fragment of a second and track: a chunk offset (8) and a
    // samples-per-chunk entry (12); per second of pictures one sync sample (4). The rest is
    // the boxes' own overhead and the sample descriptions.
    qint64 room = 4096;
    double perSecond = 0;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const Mp4TrackFormat &track = tracks[i];
        room += 512 + sampleDescription(track, quint32(i + 1)).size();
        const bool video = track.kind == Mp4TrackFormat::Kind::video;
        perSecond += track.samplesPerSecond * (video ? 6 : 4) + 20 + (video ? 4 : 0);
    }
    return room + qint64(perSecond * seconds);
}

QByteArray FragmentedMp4Writer::sampleDescription(const Mp4TrackFormat &format, quint32 trackId)
{
    Mp4BoxWriter out;
    out.beginFull("stsd", 0, 0);
    out.u32(1);
    if (format.kind == Mp4TrackFormat::Kind::video) {
        out.begin("avc1");
        out.zeros(6);
        out.u16(1); // data reference
        out.zeros(16);
        out.u16(quint32(format.width));
        out.u16(quint32(format.height));
        out.u32(0x00480000); // 72 dpi
        out.u32(0x00480000);
        out.u32(0);
        out.u16(1); // one frame a sample
        out.zeros(32);
        out.u16(0x18); // depth
        out.u16(0xffff);
        out.begin("avcC");
        out.bytes(avcConfiguration(format.extradata));
        out.end();
        out.end();
    } else {
        out.begin("mp4a");
        out.zeros(6);
        out.u16(1);
        out.zeros(8);
        out.u16(quint32(format.channels));
        out.u16(16);
        out.u32(0);
        out.u32(quint32(format.sampleRate) << 16);
        out.beginFull("esds", 0, 0);
        Mp4BoxWriter config;
        config.u8(0x40); // MPEG-4 audio
        config.u8(0x15); // audio stream
        config.u24(0);
        config.u32(format.bitRate);
        config.u32(format.bitRate);
        Mp4BoxWriter specific;
        descriptor(specific, 0x05, format.extradata);
        config.bytes(specific.data());
        Mp4BoxWriter stream;
        stream.u16(trackId);
        stream.u8(0);
        descriptor(stream, 0x04, config.data());
        descriptor(stream, 0x06, QByteArray(1, '\x02'));
        descriptor(out, 0x03, stream.data());
        out.end();
        out.end();
    }
    out.end();
    return out.take();
}

int FragmentedMp4Writer::writeAt(const QByteArray &bytes, qint64 offset)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(m_fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        done += n;
    }
    return 0;
}

int FragmentedMp4Writer::start()
{
    Mp4BoxWriter out;
    out.begin("ftyp");
    out.fourcc("iso5");
    out.u32(0x200);
    for (const char *brand : {"isom", "iso2", "iso5", "iso6", "avc1", "mp41"})
        out.fourcc(brand);
    out.end();

    out.begin("moov");
    out.beginFull("mvhd", 0, 0);
    out.u32(0);
    out.u32(0);
    out.u32(1000);
    out.u32(0); // unknown until finished
    out.u32(0x10000);
    out.u16(0x100);
    out.zeros(10);
    identityMatrix(out);
    out.zeros(24);
    out.u32(quint32(m_tracks.size() + 1));
    out.end();
    for (size_t i = 0; i < m_tracks.size(); ++i) {
        const Mp4TrackFormat &track = m_tracks[i];
        const bool video = track.kind == Mp4TrackFormat::Kind::video;
        const quint32 id = quint32(i + 1);
        out.begin("trak");
        out.beginFull("tkhd", 0, 3); // enabled, in the movie
        out.u32(0);
        out.u32(0);
        out.u32(id);
        out.u32(0);
        out.u32(0);
        out.zeros(8);
        out.u16(0);
        out.u16(video ? 0 : 1); // alternate group
        out.u16(video ? 0 : 0x100);
        out.u16(0);
        identityMatrix(out);
        out.u32(video ? quint32(track.width) << 16 : 0);
        out.u32(video ? quint32(track.height) << 16 : 0);
        out.end();
        if (track.primingSamples > 0) {
            // Presentation starts after the priming; no duration: it runs to the end, however
            // many fragments follow.
            out.begin("edts");
            out.beginFull("elst", 0, 0);
            out.u32(1);
            out.u32(0);
            out.u32(quint32(track.primingSamples));
            out.u32(0x10000);
            out.end();
            out.end();
        }
        out.begin("mdia");
        out.beginFull("mdhd", 0, 0);
        out.u32(0);
        out.u32(0);
        out.u32(track.timescale);
        out.u32(0);
        out.u16(0x55c4); // "und"
        out.u16(0);
        out.end();
        out.beginFull("hdlr", 0, 0);
        out.u32(0);
        out.fourcc(video ? "vide" : "soun");
        out.zeros(12);
        out.bytes(video ? QByteArray("VideoHandler", 13) : QByteArray("SoundHandler", 13));
        out.end();
        out.begin("minf");
        if (video) {
            out.beginFull("vmhd", 0, 1);
            out.zeros(8);
        } else {
            out.beginFull("smhd", 0, 0);
            out.zeros(4);
        }
        out.end();
        out.begin("dinf");
        out.beginFull("dref", 0, 0);
        out.u32(1);
        out.beginFull("url ", 0, 1); // the data is in this file
        out.end();
        out.end();
        out.end();
        out.begin("stbl");
        out.bytes(sampleDescription(track, id));
        for (const char *empty : {"stts", "stsc", "stco"}) {
            out.beginFull(empty, 0, 0);
            out.u32(0);
            out.end();
        }
        out.beginFull("stsz", 0, 0);
        out.u32(0);
        out.u32(0);
        out.end();
        out.end(); // stbl
        out.end(); // minf
        out.end(); // mdia
        out.end(); // trak
    }
    out.begin("mvex");
    for (size_t i = 0; i < m_tracks.size(); ++i) {
        out.beginFull("trex", 0, 0);
        out.u32(quint32(i + 1));
        out.u32(1);
        out.u32(0);
        out.u32(0);
        out.u32(0);
        out.end();
    }
    out.end();
    out.end(); // moov

    const qint64 room = std::max<qint64>(8, m_roomBytes.value_or(roomFor(m_tracks, kRoomSeconds)));
    out.u32(quint32(room));
    out.fourcc("free");
    const QByteArray header = out.take();
    if (const int status = writeAt(header, 0))
        return status;
    // The room's body is a hole: it costs no disk space until the index is written into it.
    m_end = header.size() - 8 + room;
    if (::ftruncate(m_fd, off_t(m_end)) != 0)
        return -errno;
    return 0;
}

int FragmentedMp4Writer::add(int track, const uint8_t *data, int size, qint64 decodeTime, qint64 duration, bool keyframe)
{
    const Mp4TrackFormat &format = m_tracks[size_t(track)];
    const bool video = format.kind == Mp4TrackFormat::Kind::video;
    qint64 time = decodeTime + format.primingSamples;
    qint64 &last = m_lastTime[size_t(track)];
    // Rounding must never make time stand still or run backwards.
    if (last != std::numeric_limits<qint64>::min() && time <= last)
        time = last + 1;
    last = time;
    // The sample before this one lasts until this one starts.
    if (!m_pending[size_t(track)].empty())
        m_pending[size_t(track)].durations.back() = quint32(time - m_pending[size_t(track)].times.back());
    if (video && keyframe && !m_pending[size_t(track)].empty())
        if (const int status = writeFragment())
            return status;
    Pending &pending = m_pending[size_t(track)];

    const qsizetype before = pending.data.size();
    // Pictures come with start codes when the set-up data does (not an avcC record).
    const bool annexB = video && !(format.extradata.size() > 0 && format.extradata.at(0) == 1);
    const std::vector<QByteArray> units = annexB ? annexBUnits(data, size) : std::vector<QByteArray>{};
    if (units.empty()) {
        pending.data.append(reinterpret_cast<const char *>(data), size);
    } else {
        for (const QByteArray &unit : units) {
            char length[4];
            Mp4Bytes::putU32(length, quint32(unit.size()));
            pending.data.append(length, 4);
            pending.data.append(unit);
        }
    }
    pending.sizes.push_back(quint32(pending.data.size() - before));
    pending.times.push_back(time);
    pending.durations.push_back(quint32(std::max<qint64>(duration, 1)));
    pending.sync.push_back(!video || keyframe);
    // Without pictures, sound is cut into fragments of about a second.
    if (!video && m_tracks.size() == 1 && double(pending.sizes.size()) >= format.samplesPerSecond)
        return writeFragment();
    return 0;
}

int FragmentedMp4Writer::writeFragment()
{
    Mp4BoxWriter out;
    std::vector<std::pair<qsizetype, qsizetype>> dataOffsetFields; // where, which track's data
    out.begin("moof");
    out.beginFull("mfhd", 0, 0);
    out.u32(++m_sequence);
    out.end();
    for (size_t t = 0; t < m_tracks.size(); ++t) {
        const Pending &pending = m_pending[t];
        if (pending.empty())
            continue;
        const bool video = m_tracks[t].kind == Mp4TrackFormat::Kind::video;
        out.begin("traf");
        out.beginFull("tfhd", 0, 0x20000 | (video ? 0 : 0x20)); // base is the moof
        out.u32(quint32(t + 1));
        if (!video)
            out.u32(kSyncSampleFlags);
        out.end();
        out.beginFull("tfdt", 1, 0);
        out.u64(quint64(pending.times.front()));
        out.end();
        out.beginFull("trun", 0, 0x1 | 0x100 | 0x200 | (video ? 0x400 : 0));
        out.u32(quint32(pending.sizes.size()));
        dataOffsetFields.emplace_back(out.size(), qsizetype(t));
        out.u32(0);
        for (size_t i = 0; i < pending.sizes.size(); ++i) {
            out.u32(pending.durations[i]);
            out.u32(pending.sizes[i]);
            if (video)
                out.u32(pending.sync[i] ? kSyncSampleFlags : kNonSyncSampleFlags);
        }
        out.end();
        out.end();
    }
    out.end();
    QByteArray fragment = out.take();
    const qsizetype moofSize = fragment.size();
    qsizetype dataSize = 0;
    for (const Pending &pending : m_pending)
        dataSize += pending.data.size();
    // Each track's data follows the mdat header, in track order.
    for (const auto &[field, track] : dataOffsetFields) {
        qsizetype at = moofSize + 8;
        for (qsizetype t = 0; t < track; ++t)
            at += m_pending[size_t(t)].data.size();
        Mp4Bytes::putU32(fragment.data() + field, quint32(at));
    }
    char mdat[8];
    Mp4Bytes::putU32(mdat, quint32(8 + dataSize));
    memcpy(mdat + 4, "mdat", 4);
    fragment.reserve(moofSize + 8 + dataSize);
    fragment.append(mdat, 8);
    for (Pending &pending : m_pending) {
        fragment.append(pending.data);
        pending = Pending{};
    }
    // One write per fragment: a killed program rarely leaves half of one behind.
    if (const int status = writeAt(fragment, m_end))
        return status;
    m_end += fragment.size();
    return 0;
}

int FragmentedMp4Writer::finish()
{
    for (const Pending &pending : m_pending)
        if (!pending.empty())
            return writeFragment();
    return 0;
}
