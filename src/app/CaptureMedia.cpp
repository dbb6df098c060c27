/*
 * Runs the file work of finishing on MediaToolkit and on worker threads. Segments are joined in
 * one composition, and the joined file is synced before its segments are deleted. The index moves
 * to the front either in place or through a copy renamed over the original, and imports are copied
 * into MP4 in a fresh temporary folder. Errors are logged or thrown as user-facing errors, and
 * optimizeForStreaming falls back to the file as it was.
 */
#include "app/CaptureMedia.h"

#include "support/Config.h"
#include "support/FileLog.h"
#include "support/L10n.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>
#include <QtConcurrent/QtConcurrent>
#include <cstdio>
#include <unistd.h>
#include <qcorofuture.h>

namespace CaptureMedia {

namespace {
// Five seconds in microseconds, the unit of MediaAsset durations.
constexpr qint64 kSilenceMinimumMicroseconds = 5'000'000;
// In bits per second, compared with each audio track's estimated data rate.
constexpr double kSilenceBitsPerSecond = 8000;

// A random upper-case UUID without braces, used for temporary file and folder names.
QString newUuidName()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// A UserFacingError gives its translated description; any other exception gives its what() text.
QString describe(const std::exception &error)
{
    if (const auto *userFacing = dynamic_cast<const UserFacingError *>(&error))
        return userFacing->description();
    return QString::fromUtf8(error.what());
}
} // namespace

QCoro::Task<> mergeSegments(MediaToolkit &media, QList<QString> segments, QString outputPath)
{
    Composition composition;
    composition.tracks.append(CompositionTrack{MediaKind::video, {}});
    QList<int> audioTracks; // i-th audio track of a segment → composition track
    // The segments are inspected side by side; the first failure fails the join.
    std::vector<QCoro::Task<MediaAsset>> loading;
    for (const QString &segment : std::as_const(segments))
        loading.push_back(media.loadAsset(segment));
    std::vector<MediaAsset> assets;
    std::exception_ptr failure;
    // Every task is awaited even after one fails, so none is left unawaited; the failure kept is
    // that of the earliest segment in the list.
    for (QCoro::Task<MediaAsset> &task : loading) {
        try {
            assets.push_back(co_await std::move(task));
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    // From here assets holds one entry per segment, which the index s below relies on.
    if (failure)
        std::rethrow_exception(failure);
    // Start of each segment on the joined timeline: segments of 10 s and 4 s go in at 0 and
    // 10,000,000 µs.
    qint64 insertAt = 0;
    for (qsizetype s = 0; s < segments.size(); ++s) {
        const QString &segment = segments[s];
        const MediaAsset &asset = assets[size_t(s)];
        // A segment without picture adds nothing to the video track but still moves insertAt on,
        // so its sound keeps its place in time.
        if (!asset.videoTracks.isEmpty())
            composition.tracks[0].insertions.append(
                CompositionInsertion{segment, asset.videoTracks.first().index, asset.durationMicroseconds, insertAt});
        for (int i = 0; i < asset.audioTracks.size(); ++i) {
            // A segment with more audio tracks than any before it opens a new composition track:
            // with one track in the first segment and two in the second, the second segment's
            // second track starts composition track 2.
            if (i == audioTracks.size()) {
                composition.tracks.append(CompositionTrack{MediaKind::audio, {}});
                audioTracks.append(int(composition.tracks.size()) - 1);
            }
            composition.tracks[audioTracks[i]].insertions.append(
                CompositionInsertion{segment, asset.audioTracks[i].index, asset.durationMicroseconds, insertAt});
        }
        insertAt += asset.durationMicroseconds;
    }
    // Without any picture there is nothing to export.
    if (composition.tracks.first().insertions.isEmpty())
        throw RemuxError(L10n::tr(QStringLiteral("The recorded segments couldn't be combined.")));
    // The first segment usually has room for the joined index: only the others are copied.
    if (!co_await media.joinInPlace(composition, outputPath))
        co_await media.exportComposition(composition, outputPath);
    FileLog::write(QStringLiteral("merged %1 segments into %2").arg(segments.size()).arg(outputPath));
}

QFuture<void> retireSegments(QList<QString> segments, QString joined)
{
    return QtConcurrent::run([segments, joined] {
        QFile file(joined);
        // fdatasync pushes the joined file's data to disk; a failure is logged with its errno
        // text.
        if (file.open(QIODevice::ReadOnly) && ::fdatasync(file.handle()) != 0)
            FileLog::write(QStringLiteral("could not sync %1: %2").arg(QFileInfo(joined).fileName(), QString::fromLocal8Bit(strerror(errno))));
        file.close();
        // A segment path equal to the joined path is the result itself and stays.
        for (const QString &segment : segments)
            if (segment != joined)
                QFile::remove(segment);
    });
}

QCoro::Task<QString> optimizeForStreaming(MediaToolkit &media, QString path)
{
    // Most recordings have room for their index: it is written in place, the pictures and
    // sound stay where they are.
    try {
        // An in-place attempt that throws is logged and handled like one that answered false: the
        // file is rewritten instead.
        if (co_await media.finishInPlace(path)) {
            FileLog::write(QStringLiteral("finished %1 in place").arg(QFileInfo(path).fileName()));
            co_return path;
        }
    } catch (const std::exception &error) {
        FileLog::write(QStringLiteral("finishing in place failed: %1").arg(describe(error)));
    }
    // The copy goes next to the recording, so the later rename stays within one folder and file
    // system; the random name keeps it off existing files.
    const QString temporary = QFileInfo(path).absoluteDir().filePath(newUuidName() + QStringLiteral(".mp4"));
    try {
        co_await media.exportPassthrough(path, temporary);
    } catch (const std::exception &error) {
        FileLog::write(QStringLiteral("optimize for streaming failed: %1").arg(describe(error)));
        // A half-written copy is removed and the untouched recording is answered.
        QFile::remove(temporary);
        co_return path;
    }
    // rename(2) swaps the file in one step: at every moment `path` holds either the recording
    // or its optimised copy. After a long recording it waits while the file system writes the
    // new file out, so it runs on a worker thread.
    QFuture<QString> replacing = QtConcurrent::run([temporary, path]() -> QString {
        if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) == 0)
            return {};
        const QString reason = QString::fromLocal8Bit(strerror(errno));
        // When the rename fails, the original stays and the copy is dropped.
        QFile::remove(temporary);
        return reason;
    });
    const QString failure = co_await replacing;
    if (!failure.isEmpty())
        FileLog::write(QStringLiteral("optimize for streaming: could not replace %1: %2").arg(path, failure));
    else
        FileLog::write(QStringLiteral("rewrote %1 for streaming").arg(QFileInfo(path).fileName()));
    co_return path;
}

QCoro::Task<QString> remuxToMP4(MediaToolkit &media, QString path)
{
    if (!co_await media.canExportPassthroughToMP4(path))
        throw RemuxError(L10n::tr(QStringLiteral("This video's format can't be shared directly. Export it as an MP4 and try again.")));
    // A fresh folder per import lets the output keep the import's base name, "Demo.mov" becoming
    // "Demo.mp4", without meeting other files.
    const QString folder = QDir::temp().filePath(newUuidName());
    if (!QDir().mkpath(folder))
        throw PlatformError(MediaToolkitErrors::domain(), MediaToolkitErrors::writeFailed,
                            L10n::text(QStringLiteral("The temporary folder {folder} couldn't be created."), {{QStringLiteral("folder"), folder}}));
    const QString output = QDir(folder).filePath(QFileInfo(path).completeBaseName() + QStringLiteral(".mp4"));
    try {
        co_await media.exportPassthrough(path, output);
    } catch (...) {
        // A failed export leaves no folder behind; on success the folder and file are left for the
        // caller.
        QDir(folder).removeRecursively();
        throw;
    }
    co_return output;
}

QCoro::Task<bool> audioLooksSilent(MediaToolkit &media, QString path)
{
    MediaAsset asset;
    try {
        asset = co_await media.loadAsset(path);
    } catch (const std::exception &error) {
        FileLog::write(QStringLiteral("silence check skipped: %1").arg(describe(error)));
        // An unreadable file is not reported as silent.
        co_return false;
    }
    // Exactly five seconds still counts as too short to judge.
    if (asset.durationMicroseconds <= kSilenceMinimumMicroseconds)
        co_return false;
    if (asset.audioTracks.isEmpty())
        co_return true;
    // Tracks at 3,000 and 6,000 bits per second give 6,000, under 8,000, so the recording looks
    // silent.
    double highest = 0;
    for (const MediaTrack &track : std::as_const(asset.audioTracks))
        highest = std::max(highest, track.estimatedDataRate);
    co_return highest < kSilenceBitsPerSecond;
}

QString posterURL(const QString &videoPath)
{
    // completeBaseName keeps everything up to the last dot: "a.b.mp4" gets "a.b.png".
    return QDir(Config::postersFolder()).filePath(QFileInfo(videoPath).completeBaseName() + QStringLiteral(".png"));
}

QCoro::Task<QString> writePng(QImage image, QString path)
{
    // PNG encoding of a full-size frame is worth keeping off the main thread.
    // Started in a statement of its own: GCC 12 mishandles captures of a lambda inside co_await.
    QFuture<QString> writing = QtConcurrent::run([image, path]() -> QString {
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            return QStringLiteral("cannot create %1").arg(QFileInfo(path).absolutePath());
        // QSaveFile writes to a temporary file and commit() puts it at `path`, so a failure leaves
        // no partial PNG there.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return file.errorString();
        if (!image.save(&file, "PNG"))
            return QStringLiteral("cannot encode PNG");
        if (!file.commit())
            return file.errorString();
        return {};
    });
    co_return co_await writing;
}

QCoro::Task<> generatePoster(MediaToolkit &media, QString videoPath)
{
    // Errors derived from std::exception and PNG write failures both end in a log line, so callers
    // await this without handling them.
    try {
        const QImage frame = co_await media.firstFrame(videoPath);
        const QString poster = posterURL(videoPath);
        const QString failure = co_await writePng(frame, poster);
        if (!failure.isEmpty())
            FileLog::write(QStringLiteral("poster generation failed: %1").arg(failure));
    } catch (const std::exception &error) {
        FileLog::write(QStringLiteral("poster generation failed: %1").arg(describe(error)));
    }
}

QCoro::Task<std::optional<QString>> previewImage(MediaToolkit &media, QString path, CaptureKind kind)
{
    if (kind == CaptureKind::screenshot)
        co_return path;
    co_await generatePoster(media, path);
    // Checked on disk after the attempt, so a poster written earlier for the same video also
    // counts when this attempt failed.
    const QString poster = posterURL(path);
    if (QFileInfo::exists(poster))
        co_return poster;
    co_return std::nullopt;
}

} // namespace CaptureMedia
