/*
 * Inspects media files independently of the code under test. ffprobe and ffmpeg run as child
 * processes to report stream facts, per-packet timing, per-frame hashes and decoded sound, while
 * the MPEG-4 box layout is read straight from the file bytes. probe gathers Stream entries into a
 * Result, the box walkers share one big-endian size rule, and editLists descends through moov,
 * trak, edts and elst with boxesIn. The functions share no state, and a failure comes back as an
 * empty or default value instead of an exception.
 */
#pragma once
// What ffprobe says about a media file: the independent judge of what we write.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QFile>
#include <QString>
#include <QStringList>
#include <cstring>
#include <vector>

namespace MediaProbe {

// One stream entry from ffprobe. Fields that ffprobe leaves out for a stream, such as sample rate
// on video, stay 0.
struct Stream {
    QString codecType; // "video", "audio"
    QString codecName;
    QString pixelFormat;
    int width = 0;
    int height = 0;
    int sampleRate = 0;
    int channels = 0;
    QString rFrameRate;
    double durationSeconds = 0;
    // Filled from nb_read_frames, which ffprobe reports only because probe passes -count_frames.
    int frames = 0; // counted by decoding
};

struct Result {
    // True only if ffprobe exits with 0, prints nothing at error level and returns a format
    // section. A timeout leaves it false with every other field empty.
    bool ok = false; // ffprobe read the file without errors
    QString errors;
    double durationSeconds = 0;
    QList<Stream> streams;

    // Keeps the streams in file order, so first() is the earliest stream of that type.
    QList<Stream> ofType(const QString &type) const
    {
        QList<Stream> found;
        for (const Stream &s : streams) {
            if (s.codecType == type)
                found.append(s);
        }
        return found;
    }
};

inline double number(const QJsonValue &value)
{
    // ffprobe's JSON writes many numbers as strings such as "5.500000", so both forms are
    // accepted. A missing value gives 0.
    return value.isString() ? value.toString().toDouble() : value.toDouble();
}

// Probes and decodes every frame, so a damaged file shows up as errors.
inline Result probe(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                                              QStringLiteral("-show_format"), QStringLiteral("-show_streams"),
                                              QStringLiteral("-of"), QStringLiteral("json"), path});
    Result result;
    // The long wait is needed because -count_frames decodes the whole file.
    if (!process.waitForFinished(120000))
        return result;
    result.errors = QString::fromUtf8(process.readAllStandardError()).trimmed();
    const QJsonObject root = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    result.ok = process.exitCode() == 0 && result.errors.isEmpty() && root.contains(QLatin1String("format"));
    result.durationSeconds = number(root.value(QLatin1String("format")).toObject().value(QLatin1String("duration")));
    for (const QJsonValue &value : root.value(QLatin1String("streams")).toArray()) {
        const QJsonObject o = value.toObject();
        Stream s;
        s.codecType = o.value(QLatin1String("codec_type")).toString();
        s.codecName = o.value(QLatin1String("codec_name")).toString();
        s.pixelFormat = o.value(QLatin1String("pix_fmt")).toString();
        s.width = o.value(QLatin1String("width")).toInt();
        s.height = o.value(QLatin1String("height")).toInt();
        s.sampleRate = int(number(o.value(QLatin1String("sample_rate"))));
        s.channels = o.value(QLatin1String("channels")).toInt();
        s.rFrameRate = o.value(QLatin1String("r_frame_rate")).toString();
        s.durationSeconds = number(o.value(QLatin1String("duration")));
        s.frames = int(number(o.value(QLatin1String("nb_read_frames"))));
        result.streams.append(s);
    }
    return result;
}

// The top-level boxes of an MPEG-4 file, in order ("ftyp", "moov", "mdat", ...).
inline QStringList topLevelBoxes(const QString &path)
{
    QStringList boxes;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return boxes;
    qint64 offset = 0;
    const qint64 size = file.size();
    // Reads 16 bytes so that the 64-bit size following a size field of 1 is available. The type is
    // listed before the size is checked, so a size of 0 (box runs to end of file) or under 8 still
    // names that last box and then stops.
    while (offset + 8 <= size) {
        file.seek(offset);
        const QByteArray header = file.read(16);
        quint64 boxSize = (quint64(quint8(header[0])) << 24) | (quint64(quint8(header[1])) << 16)
            | (quint64(quint8(header[2])) << 8) | quint64(quint8(header[3]));
        boxes << QString::fromLatin1(header.mid(4, 4));
        if (boxSize == 1 && header.size() >= 16) {
            boxSize = 0;
            for (int i = 8; i < 16; ++i)
                boxSize = (boxSize << 8) | quint8(header[i]);
        } else if (boxSize == 0) {
            break;
        }
        if (boxSize < 8)
            break;
        offset += qint64(boxSize);
    }
    return boxes;
}

struct Box {
    QString type;
    qint64 offset = 0;
    qint64 size = 0;
};

// Reads length bytes from at, most significant first. Example: 00 00 01 F4 gives 500.
inline quint64 bigEndian(const QByteArray &bytes, qsizetype at, int length)
{
    quint64 value = 0;
    for (int i = 0; i < length; ++i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

// The boxes inside [from, to) of an MPEG-4 file, one level, in order.
inline QList<Box> boxesIn(QFile &file, qint64 from, qint64 to)
{
    // Unlike topLevelBoxes, a size of 0 here runs to `to` and is kept, and each box keeps its
    // offset and size so callers can descend into it. Children start at offset + 8.
    QList<Box> boxes;
    qint64 at = from;
    while (at + 8 <= to) {
        file.seek(at);
        const QByteArray header = file.read(16);
        if (header.size() < 8)
            break;
        qint64 size = qint64(bigEndian(header, 0, 4));
        if (size == 1 && header.size() >= 16)
            size = qint64(bigEndian(header, 8, 8));
        else if (size == 0)
            size = to - at;
        if (size < 8)
            break;
        boxes.append(Box{QString::fromLatin1(header.mid(4, 4)), at, size});
        at += size;
    }
    return boxes;
}

inline QList<Box> topLevel(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return boxesIn(file, 0, file.size());
}

// Each track's edit list, in track order: (segment duration, media time) per entry.
inline QList<QList<std::pair<qint64, qint64>>> editLists(const QString &path)
{
    // Each trak appends one list even when it has no edit list, so the list index matches the
    // track order, and a track without edits gives an empty list.
    QList<QList<std::pair<qint64, qint64>>> lists;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lists;
    for (const Box &moov : boxesIn(file, 0, file.size())) {
        if (moov.type != QLatin1String("moov"))
            continue;
        for (const Box &trak : boxesIn(file, moov.offset + 8, moov.offset + moov.size)) {
            if (trak.type != QLatin1String("trak"))
                continue;
            QList<std::pair<qint64, qint64>> entries;
            for (const Box &edts : boxesIn(file, trak.offset + 8, trak.offset + trak.size)) {
                if (edts.type != QLatin1String("edts"))
                    continue;
                for (const Box &elst : boxesIn(file, edts.offset + 8, edts.offset + edts.size)) {
                    if (elst.type != QLatin1String("elst"))
                        continue;
                    file.seek(elst.offset + 8);
                    const QByteArray body = file.read(elst.size - 8);
                    // Version 1 stores 64-bit duration and media time, in 20-byte entries. Version
                    // 0 stores 32-bit values, in 12-byte entries. The entry count follows the
                    // version and flags at byte 4, and the entries start at byte 8.
                    const bool wide = body.at(0) == 1;
                    const int count = int(bigEndian(body, 4, 4));
                    for (int i = 0; i < count; ++i) {
                        const qsizetype at = 8 + i * (wide ? 20 : 12);
                        const qint64 duration = qint64(bigEndian(body, at, wide ? 8 : 4));
                        const quint64 raw = bigEndian(body, at + (wide ? 8 : 4), wide ? 8 : 4);
                        // A version-0 media time is signed, so 0xFFFFFFFF is read as -1, which
                        // marks an empty edit, rather than 4294967295.
                        const qint64 media = wide ? qint64(raw) : qint64(qint32(quint32(raw)));
                        entries.append({duration, media});
                    }
                }
            }
            lists.append(entries);
        }
    }
    return lists;
}

struct Packet {
    qint64 pts = 0;
    qint64 dts = 0;
    qint64 duration = 0;
    QString flags;
};

// The packets of the first stream of `type` ("v" or "a") in the stream's time base, as ffprobe
// reads them; with `rawTables`, straight from the sample tables, edit lists not applied.
inline QList<Packet> packets(const QString &path, const QString &type, bool rawTables = false)
{
    QStringList arguments{QStringLiteral("-v"), QStringLiteral("error")};
    // Makes ffprobe report the sample tables as stored, without applying edit lists.
    if (rawTables)
        arguments << QStringLiteral("-ignore_editlist") << QStringLiteral("1");
    arguments << QStringLiteral("-select_streams") << type + QStringLiteral(":0") << QStringLiteral("-show_entries")
              << QStringLiteral("packet=pts,dts,duration,flags") << QStringLiteral("-of") << QStringLiteral("csv=p=0") << path;
    QProcess process;
    process.start(QStringLiteral("ffprobe"), arguments);
    process.waitForFinished(120000);
    QList<Packet> result;
    for (const QString &line : QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char(','));
        // Lines with fewer than four fields are skipped, and fields that are not numbers, such as
        // N/A, convert to 0.
        if (fields.size() < 4)
            continue;
        result.append(Packet{fields[0].toLongLong(), fields[1].toLongLong(), fields[2].toLongLong(), fields[3]});
    }
    return result;
}

// MD5 of each decoded frame of the first stream of `type`, in order (pictures or sound as a
// player gets them).
inline QStringList decodedFrameHashes(const QString &path, const QString &type)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                             QStringLiteral("-map"), QStringLiteral("0:") + type + QStringLiteral(":0"),
                                             QStringLiteral("-f"), QStringLiteral("framemd5"), QStringLiteral("-")});
    process.waitForFinished(120000);
    QStringList hashes;
    // framemd5 output begins with comment lines starting with '#', and each frame line ends with
    // its hash after the last comma.
    for (const QString &line : QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!line.startsWith(QLatin1Char('#')))
            hashes << line.section(QLatin1Char(','), -1).trimmed();
    return hashes;
}

// The first sound track decoded as a player hears it: 16-bit samples, channels interleaved.
inline std::vector<qint16> decodedSound(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                             QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-f"),
                                             QStringLiteral("s16le"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"),
                                             QStringLiteral("-")});
    process.waitForFinished(120000);
    const QByteArray bytes = process.readAllStandardOutput();
    // Two bytes per sample, so 192000 bytes give 96000 samples. An odd trailing byte is dropped.
    std::vector<qint16> samples(size_t(bytes.size() / 2));
    memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
}

} // namespace MediaProbe
