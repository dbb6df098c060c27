// Recordings finished without re-encoding, judged by ffprobe and ffmpeg: a segment finished in
// place in the room its writer left, killed at every write of that and still playing; cut
// short; without room or with too little; segments joined by copying, compared frame by frame
// with the packet-by-packet join and with each segment played alone; a join that runs out of
// space. The sound's priming is checked in the sample tables themselves.

#include "CaptureTestSupport.h"
#include "MediaFixtures.h"
#include "MediaProbe.h"
#include "RecorderSegments.h"

#include "app/CaptureMedia.h"
#include "platform/linux/FfmpegMediaToolkit.h"
#include "platform/linux/mp4/Mp4Finishing.h"
#include "platform/linux/mp4/Mp4Reader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <limits>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using CaptureTest::settle;
using MediaFixtures::Clip;
using MediaFixtures::Sound;

namespace {

constexpr qint64 kAnySlack = std::numeric_limits<qint64>::max();

QStringList boxTypes(const QString &path)
{
    QStringList types;
    for (const MediaProbe::Box &box : MediaProbe::topLevel(path))
        types << box.type;
    return types;
}

bool indexFirst(const QString &path)
{
    const QStringList types = boxTypes(path);
    return types.contains(QStringLiteral("moov")) && !types.contains(QStringLiteral("moof"))
        && types.indexOf(QStringLiteral("moov")) < types.indexOf(QStringLiteral("mdat"));
}

// Decode times that only ever grow: no two samples at one time, no sample starting inside the
// one before it.
bool strictlyIncreasing(const QList<MediaProbe::Packet> &packets)
{
    for (qsizetype i = 1; i < packets.size(); ++i)
        if (packets[i].dts <= packets[i - 1].dts || packets[i].dts < packets[i - 1].dts + packets[i - 1].duration)
            return false;
    return !packets.isEmpty();
}

QByteArray bytesFrom(const QString &path, qint64 offset)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return {};
    return file.readAll();
}

// Runs `work` in a child process; answers how the child ended (its exit code, or 128 + the
// signal that ended it).
template <typename Work>
int inChild(Work work)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(work());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// The composition the app makes of segments, as CaptureMedia::mergeSegments builds it.
Composition compositionOf(const QStringList &segments)
{
    Composition composition;
    composition.tracks.append(CompositionTrack{MediaKind::video, {}});
    qint64 at = 0;
    for (const QString &segment : segments) {
        const MediaAsset asset = FfmpegMediaToolkit::inspect(segment);
        composition.tracks[0].insertions.append(CompositionInsertion{segment, asset.videoTracks.first().index, asset.durationMicroseconds, at});
        for (qsizetype i = 0; i < asset.audioTracks.size(); ++i) {
            if (composition.tracks.size() < i + 2)
                composition.tracks.append(CompositionTrack{MediaKind::audio, {}});
            composition.tracks[i + 1].insertions.append(CompositionInsertion{segment, asset.audioTracks[i].index, asset.durationMicroseconds, at});
        }
        at += asset.durationMicroseconds;
    }
    return composition;
}

class Mp4FinishingTest : public ::testing::Test {
protected:
    // A clip of the ffmpeg tool, written as the recorder writes a segment.
    QString segment(const QString &name, const Clip &spec, std::optional<qint64> roomBytes = std::nullopt)
    {
        Clip regular = spec;
        regular.fragmented = false;
        const QString source = dir.filePath(QStringLiteral("source-") + name);
        EXPECT_EQ(MediaFixtures::makeClip(source, regular), QString());
        const QString path = dir.filePath(name);
        EXPECT_EQ(RecorderSegments::write(source, path, roomBytes), QString());
        return path;
    }
    QString copyOf(const QString &path, const QString &name)
    {
        const QString copy = dir.filePath(name);
        QFile::remove(copy);
        EXPECT_TRUE(QFile::copy(path, copy));
        return copy;
    }

    TestSupport::PrivateHome home;
    QTemporaryDir dir;
    FfmpegMediaToolkit media;
};

} // namespace

TEST_F(Mp4FinishingTest, ASegmentFinishesInPlaceWithItsIndexFirstAndItsSamplesUnmoved)
{
    const QString recording = segment(QStringLiteral("Screen Recording.mp4"), {3, Sound::tone});
    const QString source = dir.filePath(QStringLiteral("source-Screen Recording.mp4"));

    // As recorded: fragments after the index and its room; the priming sound packet at its
    // real time, before zero, and decode times that only grow.
    const QList<MediaProbe::Box> before = MediaProbe::topLevel(recording);
    ASSERT_GE(before.size(), 5);
    EXPECT_EQ(before[1].type, QStringLiteral("moov"));
    EXPECT_EQ(before[2].type, QStringLiteral("free"));
    EXPECT_EQ(before[3].type, QStringLiteral("moof"));
    const QList<MediaProbe::Packet> recordedSound = MediaProbe::packets(recording, QStringLiteral("a"));
    ASSERT_FALSE(recordedSound.isEmpty());
    EXPECT_EQ(recordedSound.first().dts, -1024);
    EXPECT_TRUE(strictlyIncreasing(recordedSound));
    EXPECT_TRUE(MediaProbe::probe(recording).ok);
    const qint64 size = QFileInfo(recording).size();
    const QByteArray samples = bytesFrom(recording, before[3].offset);

    ASSERT_EQ(Mp4Finishing::finishInPlace(recording, {}, kAnySlack), Mp4Finishing::InPlace::finished);

    EXPECT_EQ(boxTypes(recording), (QStringList{QStringLiteral("ftyp"), QStringLiteral("free"), QStringLiteral("moov"),
                                                QStringLiteral("free"), QStringLiteral("mdat")}));
    EXPECT_EQ(QFileInfo(recording).size(), size);
    EXPECT_EQ(bytesFrom(recording, before[3].offset), samples); // not one byte of media moved
    const MediaProbe::Result probe = MediaProbe::probe(recording);
    ASSERT_TRUE(probe.ok) << probe.errors.toStdString();
    EXPECT_NEAR(probe.durationSeconds, 3, 0.05);
    for (const QString &type : {QStringLiteral("v"), QStringLiteral("a")}) {
        SCOPED_TRACE(type.toStdString());
        EXPECT_EQ(MediaFixtures::packetHashes(recording, type), MediaFixtures::packetHashes(source, type));
        // Played, it is the very clip it came from.
        EXPECT_EQ(MediaProbe::decodedFrameHashes(recording, type), MediaProbe::decodedFrameHashes(source, type));
        EXPECT_TRUE(strictlyIncreasing(MediaProbe::packets(recording, type, true)));
    }
    // The priming is kept and hidden by the sound track's edit: shown from sample 1024 on.
    const auto edits = MediaProbe::editLists(recording);
    ASSERT_EQ(edits.size(), 2);
    EXPECT_TRUE(edits[0].isEmpty());
    EXPECT_EQ(edits[1], (QList<std::pair<qint64, qint64>>{{3 * 48000, 1024}}));
    const QList<MediaProbe::Packet> sound = MediaProbe::packets(recording, QStringLiteral("a"));
    EXPECT_EQ(sound.first().pts, -1024);
    EXPECT_TRUE(sound.first().flags.contains(QLatin1Char('D'))) << sound.first().flags.toStdString();
}

TEST_F(Mp4FinishingTest, KilledAtAnyWriteOfFinishingTheFileStillPlays)
{
    const QString recording = segment(QStringLiteral("recording.mp4"), {3, Sound::tone});
    const int frames = MediaProbe::probe(recording).ofType(QStringLiteral("video")).value(0).frames;
    ASSERT_EQ(frames, 90);
    for (int step = 0; step <= 3; ++step) {
        SCOPED_TRACE(step);
        const QString file = copyOf(recording, QStringLiteral("killed.mp4"));
        const int ended = inChild([&] {
            Mp4Finishing::finishInPlace(file, [&](int writesDone) {
                if (writesDone == step)
                    ::raise(SIGKILL);
            }, kAnySlack);
            return 0;
        });
        EXPECT_EQ(ended, 128 + SIGKILL);
        const MediaProbe::Result probe = MediaProbe::probe(file);
        ASSERT_TRUE(probe.ok) << probe.errors.toStdString();
        EXPECT_EQ(probe.ofType(QStringLiteral("video")).value(0).frames, frames);
        EXPECT_NEAR(probe.durationSeconds, 3, 0.05);
        // Fragments until the last write, finished after it.
        EXPECT_EQ(indexFirst(file), step == 3) << boxTypes(file).join(' ').toStdString();
        if (step < 3) {
            // The next attempt completes what was begun.
            EXPECT_EQ(Mp4Finishing::finishInPlace(file, {}, kAnySlack), Mp4Finishing::InPlace::finished);
            EXPECT_TRUE(indexFirst(file));
            EXPECT_TRUE(MediaProbe::probe(file).ok);
        }
    }
}

TEST_F(Mp4FinishingTest, ASegmentCutShortFinishesUpToItsLastWholeFragment)
{
    const QString recording = segment(QStringLiteral("cut.mp4"), {3, Sound::tone});
    QList<MediaProbe::Box> boxes = MediaProbe::topLevel(recording);
    ASSERT_EQ(boxes.last().type, QStringLiteral("mdat"));
    const MediaProbe::Box lastFragment = boxes[boxes.size() - 2];
    ASSERT_EQ(lastFragment.type, QStringLiteral("moof"));
    // Killed halfway through writing its last second.
    ASSERT_TRUE(QFile::resize(recording, boxes.last().offset + boxes.last().size / 2));

    ASSERT_EQ(Mp4Finishing::finishInPlace(recording, {}, kAnySlack), Mp4Finishing::InPlace::finished);
    EXPECT_TRUE(indexFirst(recording));
    const MediaProbe::Result probe = MediaProbe::probe(recording);
    ASSERT_TRUE(probe.ok) << probe.errors.toStdString();
    EXPECT_EQ(probe.ofType(QStringLiteral("video")).value(0).frames, 60);
    EXPECT_NEAR(probe.durationSeconds, 2, 0.05);
}

TEST_F(Mp4FinishingTest, SegmentsWithoutRoomOrWithTooLittleAreRewrittenByCopying)
{
    const QString source = dir.filePath(QStringLiteral("clip.mp4"));
    ASSERT_EQ(MediaFixtures::makeClip(source, {2, Sound::tone, 1, false}), QString());
    const QString earlier = dir.filePath(QStringLiteral("earlier.mp4"));
    ASSERT_EQ(RecorderSegments::writeAsEarlierRecorders(source, earlier), QString());
    // The fault of earlier recorders: the priming packet and the first sound at one decode time.
    const QList<MediaProbe::Packet> earlierSound = MediaProbe::packets(earlier, QStringLiteral("a"), true);
    ASSERT_GE(earlierSound.size(), 2);
    EXPECT_EQ(earlierSound[0].dts, earlierSound[1].dts);

    const QString cramped = dir.filePath(QStringLiteral("cramped.mp4"));
    ASSERT_EQ(RecorderSegments::write(source, cramped, 64), QString());
    const QString small = dir.filePath(QStringLiteral("small.mp4"));
    ASSERT_EQ(RecorderSegments::write(source, small), QString());

    struct Case {
        const char *what;
        QString file;
        Mp4Finishing::InPlace inPlace;
    };
    const Case cases[] = {
        {"written by an earlier recorder, without room", earlier, Mp4Finishing::InPlace::noRoom},
        {"a room too small for the index", cramped, Mp4Finishing::InPlace::noRoom},
        {"a short recording that would be mostly room", small, Mp4Finishing::InPlace::notWorthIt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray before = TestSupport::readFile(c.file);
        EXPECT_EQ(Mp4Finishing::finishInPlace(c.file), c.inPlace);
        EXPECT_EQ(TestSupport::readFile(c.file), before); // untouched

        EXPECT_EQ(settle(CaptureMedia::optimizeForStreaming(media, c.file)).value, c.file);
        EXPECT_TRUE(indexFirst(c.file)) << boxTypes(c.file).join(' ').toStdString();
        const MediaProbe::Result probe = MediaProbe::probe(c.file);
        ASSERT_TRUE(probe.ok) << probe.errors.toStdString();
        EXPECT_NEAR(probe.durationSeconds, 2, 0.05);
        EXPECT_EQ(MediaFixtures::packetHashes(c.file, QStringLiteral("v")), MediaFixtures::packetHashes(source, QStringLiteral("v")));
        EXPECT_EQ(MediaFixtures::packetHashes(c.file, QStringLiteral("a")), MediaFixtures::packetHashes(source, QStringLiteral("a")));
        // Earlier recordings get their priming placed before the sound, behind an edit.
        EXPECT_TRUE(strictlyIncreasing(MediaProbe::packets(c.file, QStringLiteral("a"), true)));
        EXPECT_EQ(MediaProbe::editLists(c.file).value(1), (QList<std::pair<qint64, qint64>>{{2 * 48000, 1024}}));
        // Not one byte wasted on room left empty.
        EXPECT_FALSE(boxTypes(c.file).contains(QStringLiteral("free")));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 4); // no temporary file left behind
}

TEST_F(Mp4FinishingTest, JoiningCopiesTheSamplesAndPlaysLikeThePacketByPacketJoin)
{
    const QStringList segments = {segment(QStringLiteral("one.mp4"), {2, Sound::tone}),
                                  segment(QStringLiteral("two.mp4"), {1.5, Sound::tone}),
                                  segment(QStringLiteral("three.mp4"), {2.5, Sound::tone})};
    const QString joined = dir.filePath(QStringLiteral("joined.mp4"));
    ASSERT_EQ(settle(CaptureMedia::mergeSegments(media, segments, joined)).errorText(), QString());
    const QString remuxed = dir.filePath(QStringLiteral("remuxed.mp4"));
    ASSERT_NO_THROW(FfmpegMediaToolkit::remuxComposition(compositionOf(segments), remuxed));
    EXPECT_TRUE(home.readLog().contains(QStringLiteral("merged 3 segments")));
    EXPECT_FALSE(home.readLog().contains(QStringLiteral("remuxing"))) << home.readLog().toStdString();

    // The same tracks and durations as the packet-by-packet join, within one frame.
    const MediaProbe::Result probe = MediaProbe::probe(joined);
    const MediaProbe::Result reference = MediaProbe::probe(remuxed);
    ASSERT_TRUE(probe.ok) << probe.errors.toStdString();
    ASSERT_TRUE(reference.ok) << reference.errors.toStdString();
    ASSERT_EQ(probe.streams.size(), reference.streams.size());
    for (qsizetype i = 0; i < probe.streams.size(); ++i) {
        EXPECT_EQ(probe.streams[i].codecName, reference.streams[i].codecName);
        EXPECT_NEAR(probe.streams[i].durationSeconds, reference.streams[i].durationSeconds, 1.0 / 30);
    }
    EXPECT_NEAR(probe.durationSeconds, 6, 1.0 / 30);
    EXPECT_TRUE(indexFirst(joined));
    EXPECT_FALSE(boxTypes(joined).contains(QStringLiteral("free"))); // the index takes what it needs

    // The same pictures, frame by frame, as that join and as the segments played one by one.
    QStringList pictures;
    std::vector<qint16> sound;
    for (const QString &s : segments) {
        const QString clip = dir.filePath(QStringLiteral("source-") + QFileInfo(s).fileName());
        pictures += MediaProbe::decodedFrameHashes(clip, QStringLiteral("v"));
        const std::vector<qint16> alone = MediaProbe::decodedSound(clip);
        sound.insert(sound.end(), alone.begin(), alone.end());
    }
    EXPECT_EQ(MediaProbe::decodedFrameHashes(joined, QStringLiteral("v")), pictures);
    EXPECT_EQ(MediaProbe::decodedFrameHashes(remuxed, QStringLiteral("v")), pictures);
    // The same sound as the segments played one by one, sample for sample. A decoder that runs
    // on through a join carries its noise-substitution state across, so the samples may differ
    // a little, never by more than 1 % of the tone's peak.
    const std::vector<qint16> heard = MediaProbe::decodedSound(joined);
    ASSERT_EQ(heard.size(), sound.size());
    int peak = 0;
    int worst = 0;
    for (size_t i = 0; i < sound.size(); ++i) {
        peak = std::max(peak, std::abs(int(sound[i])));
        worst = std::max(worst, std::abs(int(heard[i]) - int(sound[i])));
    }
    ASSERT_GT(peak, 1000);
    EXPECT_LE(worst, peak / 100);

    // In the sample tables: decode times only grow, and each segment's priming is hidden by an
    // edit of its own, so no sound overlaps at a join.
    EXPECT_TRUE(strictlyIncreasing(MediaProbe::packets(joined, QStringLiteral("v"), true)));
    EXPECT_TRUE(strictlyIncreasing(MediaProbe::packets(joined, QStringLiteral("a"), true)));
    const auto edits = MediaProbe::editLists(joined);
    ASSERT_EQ(edits.size(), 2);
    EXPECT_TRUE(edits[0].isEmpty());
    // Each segment's media: its priming (1024), then its sound; shown from after the priming.
    const QList<std::pair<qint64, qint64>> expected = {{96000, 1024}, {72000, 1024 + 96000 + 1024}, {120000, 1024 + 96000 + 1024 + 72000 + 1024}};
    EXPECT_EQ(edits[1], expected);
}

TEST_F(Mp4FinishingTest, AJoinThatRunsOutOfSpaceLeavesNothingAndKeepsTheSegments)
{
    const QStringList segments = {segment(QStringLiteral("one.mp4"), {2, Sound::tone}), segment(QStringLiteral("two.mp4"), {2, Sound::tone})};
    const Composition composition = compositionOf(segments);
    const QString joined = dir.filePath(QStringLiteral("joined.mp4"));
    const QByteArray first = TestSupport::readFile(segments[0]);
    const int ended = inChild([&] {
        // The new file may not grow past 100 kB: writing fails as on a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100 * 1024, 100 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            Mp4Finishing::writeComposition(composition, joined);
        } catch (const PlatformError &error) {
            return error.code() == MediaToolkitErrors::writeFailed ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(ended, 0);
    EXPECT_FALSE(QFileInfo::exists(joined));
    EXPECT_EQ(TestSupport::readFile(segments[0]), first);
    EXPECT_TRUE(MediaProbe::probe(segments[1]).ok);
}

qint64 mediaDataBytes(const QString &path)
{
    qint64 bytes = 0;
    for (const MediaProbe::Box &box : MediaProbe::topLevel(path))
        if (box.type == QLatin1String("mdat"))
            bytes += box.size - 8;
    return bytes;
}

QList<std::pair<qint64, qint64>> timesOf(const QList<MediaProbe::Packet> &packets)
{
    QList<std::pair<qint64, qint64>> times;
    for (const MediaProbe::Packet &packet : packets)
        times.append({packet.dts, packet.duration});
    return times;
}

TEST_F(Mp4FinishingTest, JoiningIntoTheFirstSegmentCopiesOnlyTheOthersAndPlaysTheSame)
{
    const QStringList segments = {segment(QStringLiteral("one.mp4"), {2, Sound::tone}),
                                  segment(QStringLiteral("two.mp4"), {1.5, Sound::tone}),
                                  segment(QStringLiteral("three.mp4"), {2.5, Sound::tone})};
    const Composition composition = compositionOf(segments);
    const QString copied = dir.filePath(QStringLiteral("copied.mp4"));
    ASSERT_NO_THROW(Mp4Finishing::writeComposition(composition, copied));
    const QByteArray second = TestSupport::readFile(segments[1]);
    const qint64 appended = mediaDataBytes(segments[1]) + mediaDataBytes(segments[2]);
    const qint64 firstSize = QFileInfo(segments[0]).size();

    const QString joined = dir.filePath(QStringLiteral("joined.mp4"));
    ASSERT_EQ(Mp4Finishing::joinInPlace(composition, joined, {}, kAnySlack), Mp4Finishing::InPlace::finished);
    EXPECT_FALSE(QFileInfo::exists(segments[0])); // it became the joined file
    EXPECT_EQ(TestSupport::readFile(segments[1]), second);
    EXPECT_TRUE(QFileInfo::exists(segments[2]));
    // The first segment's bytes stayed where they were; only the others' samples were added.
    EXPECT_EQ(QFileInfo(joined).size(), firstSize + 16 + appended);

    // It is the copied join in all a player reads: tables, edits, pictures and sound.
    EXPECT_TRUE(indexFirst(joined)) << boxTypes(joined).join(' ').toStdString();
    const MediaProbe::Result probe = MediaProbe::probe(joined);
    ASSERT_TRUE(probe.ok) << probe.errors.toStdString();
    EXPECT_NEAR(probe.durationSeconds, 6, 1.0 / 30);
    EXPECT_EQ(MediaProbe::editLists(joined), MediaProbe::editLists(copied));
    for (const QString &type : {QStringLiteral("v"), QStringLiteral("a")}) {
        SCOPED_TRACE(type.toStdString());
        EXPECT_EQ(timesOf(MediaProbe::packets(joined, type, true)), timesOf(MediaProbe::packets(copied, type, true)));
        EXPECT_EQ(MediaFixtures::packetHashes(joined, type), MediaFixtures::packetHashes(copied, type));
    }
    EXPECT_EQ(MediaProbe::decodedFrameHashes(joined, QStringLiteral("v")), MediaProbe::decodedFrameHashes(copied, QStringLiteral("v")));
    EXPECT_EQ(MediaProbe::decodedSound(joined), MediaProbe::decodedSound(copied));
}

TEST_F(Mp4FinishingTest, KilledAtAnyWriteOfJoiningIntoTheFirstSegmentEveryFilePlays)
{
    const QStringList originals = {segment(QStringLiteral("one.mp4"), {2, Sound::tone}), segment(QStringLiteral("two.mp4"), {2, Sound::tone})};
    for (int step = 0; step <= 6; ++step) {
        SCOPED_TRACE(step);
        const QStringList segments = {copyOf(originals[0], QStringLiteral("a.mp4")), copyOf(originals[1], QStringLiteral("b.mp4"))};
        const Composition composition = compositionOf(segments);
        const QString joined = dir.filePath(QStringLiteral("joined.mp4"));
        QFile::remove(joined);
        const int ended = inChild([&] {
            Mp4Finishing::joinInPlace(composition, joined, [&](int writesDone) {
                if (writesDone == step)
                    ::raise(SIGKILL);
            }, kAnySlack);
            return 0;
        });
        EXPECT_EQ(ended, 128 + SIGKILL);
        // Until the flip the first segment plays as itself; after it, as the whole recording,
        // under its old name until the rename. (Steps: 1-2 the index, 3 the appended space,
        // 4 the data, 5 the flip, 6 the rename.)
        const bool flipped = step >= 5;
        const QString first = step == 6 ? joined : segments[0];
        const MediaProbe::Result probe = MediaProbe::probe(first);
        ASSERT_TRUE(probe.ok) << probe.errors.toStdString();
        EXPECT_NEAR(probe.durationSeconds, flipped ? 4 : 2, 0.05);
        EXPECT_EQ(probe.ofType(QStringLiteral("video")).value(0).frames, flipped ? 120 : 60);
        EXPECT_EQ(indexFirst(first), flipped);
        EXPECT_EQ(QFileInfo::exists(joined), step == 6);
        EXPECT_EQ(TestSupport::readFile(segments[1]), TestSupport::readFile(originals[1]));
    }
}

TEST_F(Mp4FinishingTest, AJoinIntoTheFirstSegmentThatRunsOutOfSpaceLeavesItAsItWas)
{
    const QStringList segments = {segment(QStringLiteral("one.mp4"), {2, Sound::tone}), segment(QStringLiteral("two.mp4"), {2, Sound::tone})};
    const Composition composition = compositionOf(segments);
    const QByteArray first = TestSupport::readFile(segments[0]);
    const QString joined = dir.filePath(QStringLiteral("joined.mp4"));
    const int ended = inChild([&] {
        // The first segment may not grow by more than 10 kB: writing fails as on a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t most = rlim_t(first.size() + 10 * 1024);
        const rlimit limit{most, most};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            Mp4Finishing::joinInPlace(composition, joined, {}, kAnySlack);
        } catch (const PlatformError &error) {
            return error.code() == MediaToolkitErrors::writeFailed ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(ended, 0);
    EXPECT_FALSE(QFileInfo::exists(joined));
    EXPECT_EQ(TestSupport::readFile(segments[0]), first);
    EXPECT_TRUE(MediaProbe::probe(segments[1]).ok);
}

TEST_F(Mp4FinishingTest, DamagedSegmentsAreRefusedOrReadWithinTheirBounds)
{
    const QString recording = segment(QStringLiteral("recording.mp4"), {2, Sound::tone});
    const QByteArray bytes = TestSupport::readFile(recording);
    const QList<MediaProbe::Box> boxes = MediaProbe::topLevel(recording);
    ASSERT_GE(boxes.size(), 5);
    const QString damaged = dir.filePath(QStringLiteral("damaged.mp4"));
    int refused = 0;
    int read = 0;
    const auto check = [&](qint64 size) {
        try {
            const Mp4Movie movie = Mp4Reader::readFragmented(damaged);
            for (const Mp4Track &track : movie.tracks)
                for (const Mp4Sample &sample : track.samples)
                    ASSERT_TRUE(sample.offset >= 0 && sample.offset + sample.size <= size);
            ++read;
        } catch (const Mp4FormatError &) {
            ++refused;
        } catch (const std::system_error &) {
            ++refused;
        }
    };
    // Cut anywhere.
    for (qsizetype length = 0; length < bytes.size(); length += std::max<qsizetype>(1, bytes.size() / 400)) {
        TestSupport::writeFile(damaged, bytes.left(length));
        check(length);
    }
    // Any byte of the header and of the first fragment's header changed.
    TestSupport::writeFile(damaged, bytes);
    QFile file(damaged);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Unbuffered));
    for (const MediaProbe::Box &box : {boxes[1], boxes[3]})
        for (qint64 at = box.offset; at < box.offset + box.size; ++at)
            for (const char value : {'\x00', '\xff', '\x7f'}) {
                file.seek(at);
                file.write(&value, 1);
                check(bytes.size());
                file.seek(at);
                file.write(bytes.constData() + at, 1);
            }
    EXPECT_GT(refused, 0);
    EXPECT_GT(read, 0);
}
