#include "platform/linux/mp4/Mp4Finishing.h"

#include "platform/linux/mp4/Mp4BoxWriter.h"
#include "platform/linux/mp4/Mp4IndexWriter.h"
#include "platform/linux/mp4/Mp4Reader.h"
#include "support/L10n.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <system_error>
#include <utility>
#include <unistd.h>

namespace {

constexpr qint64 kMicroseconds = 1'000'000;
// Room left empty in a finished file is acceptable up to this much, or a twentieth of the file:
// a small recording is copied at once instead.
constexpr qint64 kAcceptableSlackBytes = 64 * 1024;
constexpr qint64 kCopyChunkBytes = 1LL << 30;

PlatformError writeFailure(const QString &outputPath, int error)
{
    const QString reason = QStringLiteral("%1 (%2)").arg(QString::fromLocal8Bit(strerror(error)), QFileInfo(outputPath).fileName());
    const auto code = (error == ENOSPC || error == EDQUOT) ? MediaToolkitErrors::diskFull : MediaToolkitErrors::writeFailed;
    return PlatformError(MediaToolkitErrors::domain(), code,
                         L10n::text(QStringLiteral("The video couldn't be written: {reason}"), {{QStringLiteral("reason"), reason}}));
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

int openOrThrow(const QString &path, int flags, mode_t mode = 0)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, mode);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "open");
    return fd;
}

void writeAll(int fd, const char *data, qint64 length, qint64 offset)
{
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(fd, data + done, size_t(length - done), off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "write");
        }
        done += n;
    }
}

// Copies a range between files inside the kernel; plain reads and writes where the file
// systems cannot.
void copyRange(int from, qint64 fromOffset, int to, qint64 toOffset, qint64 length)
{
    static thread_local bool kernelCopies = true;
    loff_t in = fromOffset;
    loff_t out = toOffset;
    qint64 left = length;
    while (left > 0 && kernelCopies) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, size_t(std::min(left, kCopyChunkBytes)), 0);
        if (n > 0) {
            left -= n;
            continue;
        }
        if (n == 0)
            throw std::system_error(EIO, std::generic_category(), "the source ended early");
        if (errno == EINTR)
            continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) {
            kernelCopies = false;
            break;
        }
        throw std::system_error(errno, std::generic_category(), "copy");
    }
    if (left == 0)
        return;
    std::unique_ptr<char[]> buffer(new char[4 << 20]);
    while (left > 0) {
        const ssize_t n = ::pread(from, buffer.get(), size_t(std::min<qint64>(left, 4 << 20)), off_t(in));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "read");
        writeAll(to, buffer.get(), n, out);
        in += n;
        out += n;
        left -= n;
    }
}

// One piece of an output track: the range [0, limit) of the presentation of a source track.
struct Piece {
    const Mp4Movie *movie;
    const Mp4Track *track;
    qint64 limit;        // media time scale; how much of its presentation the piece shows
    qint64 movieLength;  // the same, in the movie time scale
};

// Lays pieces end to end on one output track: decode times run on, the last sample of each
// piece lasts until the piece's end, and each piece whose presentation does not start where
// its media does (the sound encoder's priming) gets an edit. `offsetOf` maps a sample's offset
// in its source to its offset in the new file.
template <typename OffsetOf>
Mp4OutputTrack layOut(const std::vector<Piece> &pieces, qint64 leadingGap, OffsetOf offsetOf)
{
    struct Span {
        qint64 movieLength;
        qint64 mediaStart;
        qint64 mediaLength;
    };
    Mp4OutputTrack out;
    out.description = pieces.front().track;
    std::vector<Span> spans;
    // Pieces whose codec set-up differs keep their own sample description.
    std::vector<QByteArray> descriptions;
    qint64 base = 0;
    for (const Piece &piece : pieces) {
        const Mp4Track &track = *piece.track;
        if (track.timescale != out.description->timescale || track.handler != out.description->handler)
            throw Mp4FormatError("pieces of one track differ in kind or time scale");
        auto known = std::find(descriptions.begin(), descriptions.end(), track.stsd);
        if (known == descriptions.end())
            known = descriptions.insert(descriptions.end(), track.stsd);
        const quint32 description = quint32(known - descriptions.begin() + 1);
        if (track.samples.empty() || piece.limit <= 0)
            continue;
        const qint64 first = track.samples.front().decodeTime;
        const qint64 start = std::max(track.presentationStart(), first);
        const qint64 mediaStart = base + (start - first);
        const size_t before = out.samples.size();
        for (size_t i = 0; i < track.samples.size(); ++i) {
            const Mp4Sample &sample = track.samples[i];
            if (sample.compositionOffset != 0)
                throw Mp4FormatError("reordered pictures");
            if (sample.decodeTime - start >= piece.limit)
                break;
            Mp4Sample placed = sample;
            placed.offset = offsetOf(*piece.movie, sample.offset);
            placed.decodeTime = base + (sample.decodeTime - first);
            placed.description = description;
            if (i + 1 < track.samples.size())
                placed.duration = quint32(track.samples[i + 1].decodeTime - sample.decodeTime);
            out.samples.push_back(placed);
        }
        if (out.samples.size() == before)
            continue;
        // The last sample lasts until the piece ends, so the next piece starts on time.
        Mp4Sample &last = out.samples.back();
        const qint64 end = mediaStart + piece.limit;
        if (end - last.decodeTime < 1 || end - last.decodeTime > std::numeric_limits<quint32>::max())
            throw Mp4FormatError("a piece's end does not fit its last sample");
        last.duration = quint32(end - last.decodeTime);
        base = end;
        if (!spans.empty() && spans.back().mediaStart + spans.back().mediaLength == mediaStart) {
            spans.back().movieLength += piece.movieLength;
            spans.back().mediaLength += piece.limit;
        } else {
            spans.push_back(Span{piece.movieLength, mediaStart, piece.limit});
        }
    }
    if (descriptions.size() > 1)
        for (const QByteArray &stsd : descriptions)
            out.sampleEntries.push_back(stsd.mid(16)); // the entry after the stsd header and count
    // Media that plays from its first sample on, without a gap before it, needs no edit list.
    if (leadingGap > 0 || spans.size() > 1 || (spans.size() == 1 && spans.front().mediaStart != 0)) {
        if (leadingGap > 0)
            out.edits.push_back(Mp4Edit{leadingGap, -1});
        for (const Span &span : spans)
            out.edits.push_back(Mp4Edit{span.movieLength, span.mediaStart});
    }
    return out;
}

} // namespace

namespace {

struct Source {
    QString path;
    Mp4Movie movie;
    qint64 firstAtMicroseconds = 0;
    std::vector<qint64> rangeOut; // where each of its data ranges goes in the new file
};

Mp4Movie readSource(const QString &path)
{
    try {
        return Mp4Reader::readFragmented(path);
    } catch (const std::system_error &error) {
        // Unreadable: the general rewriter reports it in its words.
        throw Mp4FormatError(error.what());
    }
}

qint64 offsetIn(const Source &source, qint64 offset)
{
    const auto &ranges = source.movie.dataRanges;
    auto range = std::upper_bound(ranges.begin(), ranges.end(), offset,
                                  [](qint64 value, const std::pair<qint64, qint64> &r) { return value < r.first; });
    if (range == ranges.begin())
        throw Mp4FormatError("a sample outside the media data");
    --range;
    return source.rangeOut[size_t(range - ranges.begin())] + (offset - range->first);
}

quint32 movieTimescaleOf(const std::vector<const Mp4Track *> &tracks)
{
    for (const Mp4Track *track : tracks)
        if (track->isAudio())
            return track->timescale; // sound edits then fall on whole samples
    return tracks.empty() ? 1000 : tracks.front()->timescale;
}

// Writes ftyp, the index built by `index` (given where the sample data starts) and the
// sources' sample data into `outputPath`.
template <typename Index>
void writeFile(std::vector<Source> &sources, Index index, const QString &outputPath)
{
    qint64 dataBytes = 0;
    for (const Source &source : sources)
        for (const auto &range : source.movie.dataRanges)
            dataBytes += range.second;
    const QByteArray fileType = Mp4IndexWriter::fileType();
    const qint64 mdatHeader = 8 + dataBytes > qint64(std::numeric_limits<quint32>::max()) ? 16 : 8;
    // The index's size depends on the offsets only through 32- or 64-bit chunk offsets.
    QByteArray moov;
    qint64 guessedSize = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        qint64 at = fileType.size() + guessedSize + mdatHeader;
        for (Source &source : sources) {
            source.rangeOut.clear();
            for (const auto &range : source.movie.dataRanges) {
                source.rangeOut.push_back(at);
                at += range.second;
            }
        }
        moov = index();
        if (moov.size() == guessedSize)
            break;
        guessedSize = moov.size();
    }
    if (moov.size() != guessedSize)
        throw Mp4FormatError("the index does not settle");

    QByteArray head = fileType + moov;
    Mp4BoxWriter header;
    if (mdatHeader == 16) {
        header.u32(1);
        header.fourcc("mdat");
        header.u64(quint64(16 + dataBytes));
    } else {
        header.u32(quint32(8 + dataBytes));
        header.fourcc("mdat");
    }
    head += header.data();

    const QByteArray name = QFile::encodeName(outputPath);
    const int out = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        throw writeFailure(outputPath, errno);
    FileDescriptor output(out);
    try {
        writeAll(out, head.constData(), head.size(), 0);
        for (const Source &source : sources) {
            FileDescriptor in(openOrThrow(source.path, O_RDONLY));
            for (size_t r = 0; r < source.movie.dataRanges.size(); ++r)
                copyRange(in.get(), source.movie.dataRanges[r].first, out, source.rangeOut[r], source.movie.dataRanges[r].second);
        }
    } catch (const std::system_error &error) {
        ::unlink(name.constData());
        throw writeFailure(outputPath, error.code().value());
    }
    if (::close(output.release()) != 0) {
        const int error = errno;
        ::unlink(name.constData());
        throw writeFailure(outputPath, error);
    }
}

// Tracks of a file in the order they are rewritten: pictures first, then sound.
std::vector<const Mp4Track *> rewrittenTracks(const Mp4Movie &movie)
{
    std::vector<const Mp4Track *> tracks;
    for (const char *handler : {"vide", "soun"})
        for (const Mp4Track &track : movie.tracks)
            if (track.handler == handler && !track.samples.empty())
                tracks.push_back(&track);
    if (tracks.empty())
        throw Mp4FormatError("no pictures or sound");
    return tracks;
}

// Each track as a whole, for a file rewritten as it is.
std::vector<Mp4OutputTrack> wholeTracks(const Mp4Movie &movie, const std::vector<const Mp4Track *> &tracks,
                                        const std::function<qint64(const Mp4Movie &, qint64)> &offsetOf)
{
    const quint32 movieTimescale = movieTimescaleOf(tracks);
    std::vector<Mp4OutputTrack> out;
    for (const Mp4Track *track : tracks) {
        const qint64 length = track->presentedDuration();
        const std::vector<Piece> pieces{Piece{&movie, track, length, Mp4Time::rescale(length, movieTimescale, track->timescale)}};
        out.push_back(layOut(pieces, 0, offsetOf));
    }
    return out;
}

} // namespace

namespace Mp4Finishing {

InPlace finishInPlace(const QString &path, const std::function<void(int)> &afterStep, qint64 acceptableSlackBytes)
{
    const auto step = [&](int writesDone) {
        if (afterStep)
            afterStep(writesDone);
    };
    FileDescriptor file(openOrThrow(path, O_RDWR));
    const int fd = file.get();
    const Mp4Movie movie = Mp4Reader::readFragmented(fd);
    if (movie.roomOffset < 0 || movie.roomOffset + movie.roomSize != movie.firstFragmentOffset)
        return InPlace::noRoom;

    const std::vector<const Mp4Track *> tracks = rewrittenTracks(movie);
    // The samples stay where they are.
    const auto unmoved = [](const Mp4Movie &, qint64 offset) { return offset; };
    const QByteArray index = Mp4IndexWriter::movie(wholeTracks(movie, tracks, unmoved), movieTimescaleOf(tracks));

    // The finished file: ftyp, a free box over the old header, the index, a free box for what
    // is left of the room, and one mdat from there to the end holding every fragment.
    constexpr qint64 kMdatHeader = 16;
    const qint64 indexAt = movie.roomOffset + 8;
    const qint64 mdatAt = movie.firstFragmentOffset - kMdatHeader;
    const qint64 slack = mdatAt - indexAt - index.size();
    if (slack < 0 || (slack > 0 && slack < 8))
        return InPlace::noRoom;
    if (slack > (acceptableSlackBytes >= 0 ? acceptableSlackBytes : std::max(kAcceptableSlackBytes, movie.fileSize / 20)))
        return InPlace::notWorthIt;

    Mp4BoxWriter first;
    first.bytes(index);
    if (slack > 0) {
        first.u32(quint32(slack));
        first.fourcc("free"); // its body is the rest of the room, zeros already
    }
    Mp4BoxWriter mdat;
    mdat.u32(1);
    mdat.fourcc("mdat");
    mdat.u64(quint64(movie.fileSize - mdatAt));
    Mp4BoxWriter flip;
    flip.u32(quint32(movie.moovSize + 8));
    flip.fourcc("free");

    // Until the flip these writes land inside the room, which players skip.
    step(0);
    writeAll(fd, first.data().constData(), first.size(), indexAt);
    step(1);
    writeAll(fd, mdat.data().constData(), mdat.size(), mdatAt);
    step(2);
    // The new index must not reach the disk before the data it points at.
    if (::fdatasync(fd) != 0)
        throw std::system_error(errno, std::generic_category(), "sync");
    // One write of 8 bytes turns the fragment header into free space: the new index is next.
    writeAll(fd, flip.data().constData(), flip.size(), movie.moovOffset);
    step(3);
    return InPlace::finished;
}

void writeComposition(const Composition &composition, const QString &outputPath)
{
    std::vector<Source> sources;
    QHash<QString, size_t> sourceIndex;
    for (const CompositionTrack &track : composition.tracks)
        for (const CompositionInsertion &insertion : track.insertions) {
            auto found = sourceIndex.find(insertion.sourcePath);
            if (found == sourceIndex.end()) {
                found = sourceIndex.insert(insertion.sourcePath, sources.size());
                sources.push_back(Source{insertion.sourcePath, readSource(insertion.sourcePath), insertion.atMicroseconds, {}});
            }
            Source &source = sources[*found];
            source.firstAtMicroseconds = std::min(source.firstAtMicroseconds, insertion.atMicroseconds);
            if (insertion.sourceTrack < 0 || size_t(insertion.sourceTrack) >= source.movie.tracks.size())
                throw Mp4FormatError("no such track");
        }
    // The sources' data in the order they play.
    std::vector<size_t> order(sources.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return sources[a].firstAtMicroseconds < sources[b].firstAtMicroseconds; });
    std::vector<Source> ordered;
    for (const size_t i : order)
        ordered.push_back(std::move(sources[i]));
    for (size_t i = 0; i < ordered.size(); ++i)
        sourceIndex.insert(ordered[i].path, i);

    std::vector<const Mp4Track *> firstOfEach;
    for (const CompositionTrack &track : composition.tracks)
        if (!track.insertions.isEmpty()) {
            const CompositionInsertion &first = track.insertions.first();
            firstOfEach.push_back(&ordered[sourceIndex.value(first.sourcePath)].movie.tracks[size_t(first.sourceTrack)]);
        }
    if (firstOfEach.empty())
        throw Mp4FormatError("nothing to write");
    const quint32 movieTimescale = movieTimescaleOf(firstOfEach);

    const auto index = [&]() {
        const auto offsetOf = [&](const Mp4Movie &movie, qint64 offset) {
            for (const Source &source : ordered)
                if (&source.movie == &movie)
                    return offsetIn(source, offset);
            throw Mp4FormatError("a sample of no source");
        };
        std::vector<Mp4OutputTrack> tracks;
        for (const CompositionTrack &track : composition.tracks) {
            if (track.insertions.isEmpty())
                continue;
            const Mp4Track *format = nullptr;
            std::vector<Piece> pieces;
            for (qsizetype k = 0; k < track.insertions.size(); ++k) {
                const CompositionInsertion &insertion = track.insertions[k];
                const Source &source = ordered[sourceIndex.value(insertion.sourcePath)];
                const Mp4Track *from = &source.movie.tracks[size_t(insertion.sourceTrack)];
                format = format ? format : from;
                // A gap before the next piece is filled by this one's last sample; an overlap
                // cuts this one short.
                const qint64 at = insertion.atMicroseconds;
                const qint64 end = k + 1 < track.insertions.size() ? track.insertions[k + 1].atMicroseconds
                                                                   : at + insertion.durationMicroseconds;
                const qint64 limit = Mp4Time::rescale(end, from->timescale, kMicroseconds) - Mp4Time::rescale(at, from->timescale, kMicroseconds);
                const qint64 movieLength = Mp4Time::rescale(end, movieTimescale, kMicroseconds) - Mp4Time::rescale(at, movieTimescale, kMicroseconds);
                pieces.push_back(Piece{&source.movie, from, limit, movieLength});
            }
            const qint64 leadingGap = Mp4Time::rescale(track.insertions.first().atMicroseconds, movieTimescale, kMicroseconds);
            Mp4OutputTrack laid = layOut(pieces, leadingGap, offsetOf);
            if (!laid.samples.empty())
                tracks.push_back(std::move(laid));
        }
        if (tracks.empty())
            throw Mp4FormatError("nothing to write");
        return Mp4IndexWriter::movie(tracks, movieTimescale);
    };
    writeFile(ordered, index, outputPath);
}

void rewrite(const QString &path, const QString &outputPath)
{
    std::vector<Source> sources{Source{path, readSource(path), 0, {}}};
    const std::vector<const Mp4Track *> tracks = rewrittenTracks(sources.front().movie);
    const auto index = [&]() {
        const auto offsetOf = [&](const Mp4Movie &, qint64 offset) { return offsetIn(sources.front(), offset); };
        return Mp4IndexWriter::movie(wholeTracks(sources.front().movie, tracks, offsetOf), movieTimescaleOf(tracks));
    };
    writeFile(sources, index, outputPath);
}

} // namespace Mp4Finishing
