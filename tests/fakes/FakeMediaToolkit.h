/*
 * loadAsset describes any existing path on the fly, unless assets holds an entry for that path.
 * The description is one video track, plus an audio track when audioRate is set. The export calls
 * share the exports gate and log their inputs in exported, finishedInPlace and compositions.
 * Sources are read only after the gate lets a call through, so a file changed while a call waits
 * is what gets joined or copied. Device lists come straight from the public fields.
 */
#pragma once
// A media toolkit over plain files: every existing file is a recording of `duration` with the
// tracks the test gives it, joins concatenate bytes, rewrites copy them, and each operation can
// be made to fail or to wait until the test lets it go.

#include "fakes/Gate.h"
#include "platform/MediaToolkit.h"

#include <QFile>
#include <QMap>

class FakeMediaToolkit final : public MediaToolkit {
public:
    QList<MediaDevice> audioInputDevices() override { return microphones; }
    std::optional<MediaDevice> defaultAudioInputDevice() override { return defaultMicrophone; }
    QList<MediaDevice> videoInputDevices() override { return cameras; }
    std::optional<MediaDevice> defaultVideoInputDevice() override
    {
        // The first camera counts as the default; with no cameras there is none.
        return cameras.isEmpty() ? std::nullopt : std::optional(cameras.first());
    }

    QCoro::Task<MediaAsset> loadAsset(QString path) override
    {
        // Existence is checked before the assets map, so a scripted asset for a missing path still
        // throws cannotOpen.
        if (!QFile::exists(path))
            throw PlatformError(MediaToolkitErrors::domain(), MediaToolkitErrors::cannotOpen,
                                QStringLiteral("The file couldn't be opened."));
        if (assets.contains(path))
            co_return assets.value(path);
        MediaAsset asset{path, durationMicroseconds, {MediaTrack{0, MediaKind::video, QStringLiteral("h264"), durationMicroseconds, 2e6}}, {}};
        if (audioRate)
            asset.audioTracks.append(MediaTrack{1, MediaKind::audio, QStringLiteral("aac"), durationMicroseconds, *audioRate});
        co_return asset;
    }

    // Only paths listed in incompatible report false.
    QCoro::Task<bool> canExportPassthroughToMP4(QString path) override { co_return !incompatible.contains(path); }

    QCoro::Task<> exportPassthrough(QString path, QString outputPath) override
    {
        co_await exports.pass();
        if (exportFailure)
            throw *exportFailure;
        // An existing output is removed first, because QFile::copy does not overwrite an existing
        // file.
        QFile::remove(outputPath);
        QFile::copy(path, outputPath);
        exported.append(path);
    }

    QCoro::Task<> exportComposition(Composition composition, QString outputPath) override
    {
        co_await exports.pass();
        if (mergeFailure)
            throw *mergeFailure;
        QByteArray joined;
        // Only the first track's insertions are joined, in their order. A source that can't be
        // opened is left out, and a composition with no tracks gives an empty output file.
        if (!composition.tracks.isEmpty())
            for (const CompositionInsertion &piece : composition.tracks.first().insertions) {
                QFile source(piece.sourcePath);
                if (source.open(QIODevice::ReadOnly))
                    joined += source.readAll();
            }
        QFile out(outputPath);
        if (out.open(QIODevice::WriteOnly))
            out.write(joined);
        compositions.append(composition);
    }

    // Never joins in place, and returns without waiting at the gate.
    QCoro::Task<bool> joinInPlace(Composition, QString) override { co_return false; }

    QCoro::Task<bool> finishInPlace(QString path) override
    {
        // When finishesInPlace is false, the call returns at once without waiting at the gate or
        // checking exportFailure.
        if (!finishesInPlace)
            co_return false;
        co_await exports.pass();
        // exportFailure also fails in-place finishing, so this one field fails both kinds of
        // rewrite.
        if (exportFailure)
            throw *exportFailure;
        finishedInPlace.append(path);
        co_return true;
    }

    QCoro::Task<QImage> firstFrame(QString path) override
    {
        if (!QFile::exists(path))
            throw PlatformError(MediaToolkitErrors::domain(), MediaToolkitErrors::noVideo, QStringLiteral("No picture."));
        // Every frame is the same fixed 32 by 18 plain picture, whatever the file holds.
        QImage frame(32, 18, QImage::Format_RGB32);
        frame.fill(Qt::darkGreen);
        co_return frame;
    }

    QList<MediaDevice> microphones;
    std::optional<MediaDevice> defaultMicrophone;
    QList<MediaDevice> cameras;
    // In microseconds, so the default makes every file a three-second recording.
    qint64 durationMicroseconds = 3'000'000;
    std::optional<double> audioRate = 128000; // nothing: files without an audio track
    QMap<QString, MediaAsset> assets;
    QStringList incompatible;
    // Thrown by exportPassthrough and finishInPlace after the gate. mergeFailure does the same for
    // exportComposition.
    std::optional<PlatformError> exportFailure;
    std::optional<PlatformError> mergeFailure;
    bool finishesInPlace = false; // true: every file has room for its index
    QStringList exported;
    QStringList finishedInPlace;
    QList<Composition> compositions;
    Gate exports; // closed: joins and rewrites wait
};
