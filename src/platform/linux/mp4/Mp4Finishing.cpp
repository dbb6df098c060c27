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
#include <sys/stat.h>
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

// Where the final index goes in the room a recorder left: the index right after the room's
// header, what is left of the room as a free box, and an mdat header just before the first
// fragment that makes everything from there to the end of the file one mdat.
struct RoomLayout {
    qint64 slack = 0; // bytes of room left empty; -1: so many that a copy is the better choice
    qint64 indexAt = 0;
    qint64 mdatAt = 0;
    QByteArray index; // with the free box after it
    QByteArray mdat;
    QByteArray flip; // the 8 bytes that turn the fragment header into free space
};

std::optional<RoomLayout> roomLayout(const Mp4Movie &movie, const QByteArray &index, qint64 finalSize, qint64 acceptableSlackBytes)
{
    constexpr qint64 kMdatHeader = 16;
    RoomLayout layout;
    layout.indexAt = movie.roomOffset + 8;
    layout.mdatAt = movie.firstFragmentOffset - kMdatHeader;
    layout.slack = layout.mdatAt - layout.indexAt - index.size();
    if (layout.slack < 0 || (layout.slack > 0 && layout.slack < 8))
        return std::nullopt;
    if (layout.slack > (acceptableSlackBytes >= 0 ? acceptableSlackBytes : std::max(kAcceptableSlackBytes, finalSize / 20))) {
        layout.slack = -1;
        return layout;
    }
    Mp4BoxWriter first;
    first.bytes(index);
    if (layout.slack > 0) {
        first.u32(quint32(layout.slack));
        first.fourcc("free"); // its body is the rest of the room, zeros already
    }
    layout.index = first.take();
    Mp4BoxWriter mdat;
    mdat.u32(1);
    mdat.fourcc("mdat");
    mdat.u64(quint64(finalSize - layout.mdatAt));
    layout.mdat = mdat.take();
    Mp4BoxWriter flip;
    flip.u32(quint32(movie.moovSize + 8));
    flip.fourcc("free");
    layout.flip = flip.take();
    return layout;
}

// These writes land inside the room, which players skip, and reach the disk before anything
// that makes them visible: the index must never point at nothing.
template <typename Step>
void writeIndex(int fd, const RoomLayout &layout, Step step, int firstStep)
{
    writeAll(fd, layout.index.constData(), layout.index.size(), layout.indexAt);
    step(firstStep);
    writeAll(fd, layout.mdat.constData(), layout.mdat.size(), layout.mdatAt);
    step(firstStep + 1);
    if (::fdatasync(fd) != 0)
        throw std::system_error(errno, std::generic_category(), "sync");
}

// One write of 8 bytes turns the fragment header into free space, with the new index after it.
void flip(int fd, const Mp4Movie &movie, const RoomLayout &layout)
{
    writeAll(fd, layout.flip.constData(), layout.flip.size(), movie.moovOffset);
}

// The sources of a composition in the order they play, and the index of the file they make
// once each source's data ranges have their places (Source::rangeOut).
class CompositionPlan {
public:
    explicit CompositionPlan(const Composition &composition) : m_composition(composition)
    {
        std::vector<Source> found;
        QHash<QString, size_t> foundIndex;
        for (const CompositionTrack &track : composition.tracks)
            for (const CompositionInsertion &insertion : track.insertions) {
                auto at = foundIndex.find(insertion.sourcePath);
                if (at == foundIndex.end()) {
                    at = foundIndex.insert(insertion.sourcePath, found.size());
                    found.push_back(Source{insertion.sourcePath, readSource(insertion.sourcePath), insertion.atMicroseconds, {}});
                }
                Source &source = found[*at];
                source.firstAtMicroseconds = std::min(source.firstAtMicroseconds, insertion.atMicroseconds);
                if (insertion.sourceTrack < 0 || size_t(insertion.sourceTrack) >= source.movie.tracks.size())
                    throw Mp4FormatError("no such track");
            }
        if (found.empty())
            throw Mp4FormatError("nothing to write");
        std::stable_sort(found.begin(), found.end(),
                         [](const Source &a, const Source &b) { return a.firstAtMicroseconds < b.firstAtMicroseconds; });
        sources = std::move(found);
        for (size_t i = 0; i < sources.size(); ++i)
            m_sourceIndex.insert(sources[i].path, i);
        std::vector<const Mp4Track *> firstOfEach;
        for (const CompositionTrack &track : composition.tracks)
            if (!track.insertions.isEmpty())
                firstOfEach.push_back(&trackOf(track.insertions.first()));
        m_movieTimescale = movieTimescaleOf(firstOfEach);
    }

    QByteArray index() const
    {
        const auto offsetOf = [this](const Mp4Movie &movie, qint64 offset) {
            for (const Source &source : sources)
                if (&source.movie == &movie)
                    return offsetIn(source, offset);
            throw Mp4FormatError("a sample of no source");
        };
        std::vector<Mp4OutputTrack> tracks;
        for (const CompositionTrack &track : m_composition.tracks) {
            if (track.insertions.isEmpty())
                continue;
            std::vector<Piece> pieces;
            for (qsizetype k = 0; k < track.insertions.size(); ++k) {
                const CompositionInsertion &insertion = track.insertions[k];
                const Mp4Track &from = trackOf(insertion);
                // A gap before the next piece is filled by this one's last sample; an overlap
                // cuts this one short.
                const qint64 at = insertion.atMicroseconds;
                const qint64 end = k + 1 < track.insertions.size() ? track.insertions[k + 1].atMicroseconds
                                                                   : at + insertion.durationMicroseconds;
                const qint64 limit = Mp4Time::rescale(end, from.timescale, kMicroseconds) - Mp4Time::rescale(at, from.timescale, kMicroseconds);
                const qint64 movieLength = Mp4Time::rescale(end, m_movieTimescale, kMicroseconds)
                    - Mp4Time::rescale(at, m_movieTimescale, kMicroseconds);
                pieces.push_back(Piece{&sources[m_sourceIndex.value(insertion.sourcePath)].movie, &from, limit, movieLength});
            }
            const qint64 leadingGap = Mp4Time::rescale(track.insertions.first().atMicroseconds, m_movieTimescale, kMicroseconds);
            Mp4OutputTrack laid = layOut(pieces, leadingGap, offsetOf);
            if (!laid.samples.empty())
                tracks.push_back(std::move(laid));
        }
        if (tracks.empty())
            throw Mp4FormatError("nothing to write");
        return Mp4IndexWriter::movie(tracks, m_movieTimescale);
    }

    std::vector<Source> sources; // in the order they play

private:
    const Mp4Track &trackOf(const CompositionInsertion &insertion) const
    {
        return sources[m_sourceIndex.value(insertion.sourcePath)].movie.tracks[size_t(insertion.sourceTrack)];
    }

    const Composition &m_composition;
    QHash<QString, size_t> m_sourceIndex;
    quint32 m_movieTimescale = 1000;
};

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
    const std::optional<RoomLayout> layout = roomLayout(movie, index, movie.fileSize, acceptableSlackBytes);
    if (!layout)
        return InPlace::noRoom;
    if (layout->slack < 0)
        return InPlace::notWorthIt;
    step(0);
    writeIndex(fd, *layout, step, 1);
    flip(fd, movie, *layout);
    step(3);
    return InPlace::finished;
}

void writeComposition(const Composition &composition, const QString &outputPath)
{
    CompositionPlan plan(composition);
    const auto index = [&plan] { return plan.index(); };
    writeFile(plan.sources, index, outputPath);
}

InPlace joinInPlace(const Composition &composition, const QString &outputPath, const std::function<void(int)> &afterStep,
                    qint64 acceptableSlackBytes)
{
    const auto step = [&](int writesDone) {
        if (afterStep)
            afterStep(writesDone);
    };
    if (QFileInfo::exists(outputPath))
        return InPlace::noRoom;
    CompositionPlan plan(composition);
    Source &first = plan.sources.front();
    const Mp4Movie &movie = first.movie;
    if (movie.roomOffset < 0 || movie.roomOffset + movie.roomSize != movie.firstFragmentOffset)
        return InPlace::noRoom;

    // The first source's samples stay where they are; the others' follow its end, inside a
    // free box until the new index makes the whole a single mdat.
    constexpr qint64 kAppendedHeader = 16;
    const qint64 originalSize = movie.fileSize;
    qint64 appended = 0;
    first.rangeOut.clear();
    for (const auto &range : movie.dataRanges)
        first.rangeOut.push_back(range.first);
    for (size_t i = 1; i < plan.sources.size(); ++i) {
        Source &source = plan.sources[i];
        source.rangeOut.clear();
        for (const auto &range : source.movie.dataRanges) {
            source.rangeOut.push_back(originalSize + kAppendedHeader + appended);
            appended += range.second;
        }
    }
    const qint64 finalSize = originalSize + kAppendedHeader + appended;
    const QByteArray index = plan.index();
    const std::optional<RoomLayout> layout = roomLayout(movie, index, finalSize, acceptableSlackBytes);
    if (!layout)
        return InPlace::noRoom;
    if (layout->slack < 0)
        return InPlace::notWorthIt;

    FileDescriptor file(openOrThrow(first.path, O_RDWR));
    const int fd = file.get();
    struct stat info;
    if (::fstat(fd, &info) != 0 || info.st_size != originalSize)
        return InPlace::noRoom; // changed since it was read
    Mp4BoxWriter wrapper;
    wrapper.u32(1);
    wrapper.fourcc("free");
    wrapper.u64(quint64(kAppendedHeader + appended));
    try {
        step(0);
        // The index first, while little of the file waits to be written: its sync is cheap.
        // The samples appended after it are made durable later, before the other segments
        // are deleted (see the caller); until then those still hold them.
        writeIndex(fd, *layout, step, 1);
        // The space (a hole), then the box over it: at no moment does the file end in
        // anything but whole boxes.
        if (::ftruncate(fd, off_t(finalSize)) != 0)
            throw std::system_error(errno, std::generic_category(), "extend");
        writeAll(fd, wrapper.data().constData(), wrapper.size(), originalSize);
        step(3);
        for (size_t i = 1; i < plan.sources.size(); ++i) {
            const Source &source = plan.sources[i];
            FileDescriptor in(openOrThrow(source.path, O_RDONLY));
            for (size_t r = 0; r < source.movie.dataRanges.size(); ++r)
                copyRange(in.get(), source.movie.dataRanges[r].first, fd, source.rangeOut[r], source.movie.dataRanges[r].second);
        }
        step(4);
        flip(fd, movie, *layout);
        step(5);
    } catch (const std::system_error &error) {
        // Before the flip the first source only has more in its room and at its end: both go,
        // so it is byte for byte what it was. Should that fail too, it still plays: the room
        // and the end are free boxes.
        const QByteArray zeros(std::max(layout->index.size(), layout->mdat.size()), '\0');
        (void)::pwrite(fd, zeros.constData(), size_t(layout->index.size()), off_t(layout->indexAt));
        (void)::pwrite(fd, zeros.constData(), size_t(layout->mdat.size()), off_t(layout->mdatAt));
        (void)::ftruncate(fd, off_t(originalSize));
        throw writeFailure(outputPath, error.code().value());
    }
    // The file is the joined recording now; it takes its new name.
    if (::rename(QFile::encodeName(first.path).constData(), QFile::encodeName(outputPath).constData()) != 0)
        throw writeFailure(outputPath, errno);
    step(6);
    return InPlace::finished;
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
