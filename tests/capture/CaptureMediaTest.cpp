// Finishing's media operations on real files through the FFmpeg toolkit, judged by ffprobe:
// joining, the rewrite for streaming, imports, the silence check and posters, with bad input.

#include "CaptureTestSupport.h"
#include "MediaFixtures.h"
#include "MediaProbe.h"

#include "app/CaptureMedia.h"
#include "support/Config.h"
#include "platform/linux/FfmpegMediaToolkit.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using CaptureTest::settle;
using MediaFixtures::Clip;
using MediaFixtures::Sound;

namespace {

// Fixture shared by the tests below: the private home gives them a log to read, the temporary
// directory holds every input and output, and the one toolkit instance is passed to each
// CaptureMedia call.
class CaptureMediaTest : public ::testing::Test {
protected:
    // Builds a generated clip at name inside the test directory. A non-empty error from makeClip
    // is recorded as a non-fatal failure tagged with the name, and the path is still returned, so
    // later checks report on a missing or broken file rather than crashing.
    QString clip(const QString &name, const Clip &spec)
    {
        const QString path = dir.filePath(name);
        const QString error = MediaFixtures::makeClip(path, spec);
        EXPECT_EQ(error, QString()) << name.toStdString();
        return path;
    }
    // Writes raw bytes under name, for inputs that are not real media, such as empty, truncated or
    // plain-text files.
    QString file(const QString &name, const QByteArray &contents)
    {
        const QString path = dir.filePath(name);
        TestSupport::writeFile(path, contents);
        return path;
    }
    // What a recording folder holds besides the named files (temporary leftovers).
    QStringList entries() const { return QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot); }

    // Its log is read at the end of the poster test, to show that a video without a picture is
    // logged as a poster failure.
    TestSupport::PrivateHome home;
    // Every file a test makes lands here, so counting entries() shows whether an operation left
    // temporary files beside its output.
    QTemporaryDir dir;
    FfmpegMediaToolkit media;
};

// Asks ffprobe for the start_time of the streams picked by type, such as "a:0", as bare CSV text.
// Empty output or text that is not a number converts to 0, and the wait is capped at 60 seconds.
double streamStart(const QString &path, const QString &type)
{
    QProcess process;
    process.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                              type, QStringLiteral("-show_entries"), QStringLiteral("stream=start_time"),
                                              QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed().toDouble();
}

// Bytes of free space between the index and the media data at the top level of an MPEG-4 file.
qint64 freeBytesBeforeMedia(const QString &path)
{
    // -1 marks a file that cannot be opened, so it is distinct from a file with 0 free bytes.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    qint64 offset = 0;
    qint64 freeBytes = 0;
    // Walks the top-level boxes by their 32-bit big-endian size headers and sums free and skip
    // boxes until mdat. Sizes under 8 stop the walk, because they would never move the offset
    // forward. Example: ftyp of 32 bytes, moov of 1000, free of 500, then mdat gives 500.
    while (offset + 8 <= file.size()) {
        file.seek(offset);
        const QByteArray header = file.read(8);
        const qint64 size = (qint64(quint8(header[0])) << 24) | (qint64(quint8(header[1])) << 16)
            | (qint64(quint8(header[2])) << 8) | qint64(quint8(header[3]));
        const QByteArray type = header.mid(4, 4);
        if (type == "mdat" || size < 8)
            break;
        if (type == "free" || type == "skip")
            freeBytes += size;
        offset += size;
    }
    return freeBytes;
}

} // namespace

// Three tone clips of 2, 1.5 and 2 seconds should join into 5.5 seconds with one video track and
// one audio track. 165 frames over 5.5 seconds is 30 frames per second.
TEST_F(CaptureMediaTest, ThreeSegmentsJoinByCopyingPacketsWithTheIndexFirst)
{
    const QList<QString> segments = {clip(QStringLiteral("one.mp4"), {2, Sound::tone}),
                                     clip(QStringLiteral("two.mp4"), {1.5, Sound::tone}),
                                     clip(QStringLiteral("three.mp4"), {2, Sound::tone})};
    const QString merged = dir.filePath(QStringLiteral("Screen Recording merged.mp4"));
    // ASSERT stops the test here, so a failed join is not followed by probing a file that may not
    // exist.
    ASSERT_EQ(settle(CaptureMedia::mergeSegments(media, segments, merged)).errorText(), QString());

    const MediaProbe::Result probe = MediaProbe::probe(merged);
    ASSERT_TRUE(probe.ok) << probe.errors.toStdString();
    EXPECT_NEAR(probe.durationSeconds, 5.5, 0.1);
    ASSERT_EQ(probe.ofType(QStringLiteral("video")).size(), 1);
    ASSERT_EQ(probe.ofType(QStringLiteral("audio")).size(), 1);
    EXPECT_EQ(probe.ofType(QStringLiteral("video")).first().frames, 165);

    // Copied, not re-encoded: the same packets, byte for byte, in order.
    QStringList expected;
    for (const QString &segment : segments)
        expected += MediaFixtures::packetHashes(segment, QStringLiteral("v"));
    EXPECT_EQ(MediaFixtures::packetHashes(merged, QStringLiteral("v")), expected);

    // moov ahead of mdat means the index comes before the media data, so a player can begin
    // without reading to the end of the file.
    const QStringList boxes = MediaProbe::topLevelBoxes(merged);
    ASSERT_TRUE(boxes.contains(QStringLiteral("moov")) && boxes.contains(QStringLiteral("mdat"))) << boxes.join(' ').toStdString();
    EXPECT_LT(boxes.indexOf(QStringLiteral("moov")), boxes.indexOf(QStringLiteral("mdat")));
    for (const QString &segment : segments)
        EXPECT_TRUE(QFileInfo::exists(segment)); // deleting them is the caller's business
}

// Audio tracks are matched by their position across segments. A segment without sound leaves a gap
// instead of dropping the track, sound that appears only in the second segment starts at 2
// seconds, and two tracks followed by one still gives two tracks.
TEST_F(CaptureMediaTest, AudioTracksJoinByPositionAndMissingOnesLeaveGaps)
{
    struct Case {
        const char *what;
        QList<Clip> clips;
        int audioTracks;
        // Compared with the merged file's first audio stream start time, allowing 0.05 seconds
        // either way.
        double audioStartsAt; // seconds
    };
    const Case cases[] = {
        {"a segment without sound in the middle", {{2, Sound::tone}, {2, Sound::none}, {2, Sound::tone}}, 1, 0},
        {"sound only from the second segment", {{2, Sound::none}, {2, Sound::tone}}, 1, 2},
        {"two tracks, then one", {{2, Sound::tone, 2}, {2, Sound::tone, 1}}, 2, 0},
        {"no sound anywhere", {{1, Sound::none}, {1, Sound::none}}, 0, 0},
    };
    // Numbers each case's segment and output files, so a later case never overwrites an earlier
    // one.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QList<QString> segments;
        for (const Clip &spec : c.clips)
            segments << clip(QStringLiteral("case%1-%2.mp4").arg(n).arg(segments.size()), spec);
        const QString merged = dir.filePath(QStringLiteral("merged%1.mp4").arg(n++));
        ASSERT_EQ(settle(CaptureMedia::mergeSegments(media, segments, merged)).errorText(), QString());
        const MediaProbe::Result probe = MediaProbe::probe(merged);
        ASSERT_TRUE(probe.ok) << probe.errors.toStdString();
        EXPECT_EQ(probe.ofType(QStringLiteral("audio")).size(), c.audioTracks);
        // Checked only when audio exists, because with no audio stream streamStart has nothing to
        // read.
        if (c.audioTracks > 0) {
            EXPECT_NEAR(streamStart(merged, QStringLiteral("a:0")), c.audioStartsAt, 0.05);
        }
    }
}

// Each kind of bad second segment must make the join fail with an error text, leave no merged
// file, and leave both inputs unchanged byte for byte.
TEST_F(CaptureMediaTest, BadSegmentsFailTheJoinAndLeaveEverythingInPlace)
{
    const QString good = clip(QStringLiteral("good.mp4"), {2, Sound::tone, 1, false});
    // The good clip's bytes also build the truncated case below, which keeps only their first
    // third.
    const QByteArray goodBytes = TestSupport::readFile(good);
    struct Case {
        const char *what;
        QString bad;
    };
    const Case cases[] = {
        {"empty file", file(QStringLiteral("empty.mp4"), {})},
        {"not media", file(QStringLiteral("notes.mp4"), "these are words, not pictures\n")},
        {"index cut off", file(QStringLiteral("cut.mp4"), goodBytes.left(goodBytes.size() / 3))},
        {"missing", dir.filePath(QStringLiteral("missing.mp4"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Reading the bad input before and after the join shows that the join neither edits nor
        // deletes it.
        const QByteArray before = TestSupport::readFile(c.bad);
        // Every case writes to the same output path, and the check that it does not exist after
        // each failure catches anything a failed join leaves behind.
        const QString merged = dir.filePath(QStringLiteral("merged.mp4"));
        const auto outcome = settle(CaptureMedia::mergeSegments(media, {good, c.bad}, merged));
        EXPECT_FALSE(outcome.errorText().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(merged));
        EXPECT_EQ(TestSupport::readFile(good), goodBytes);
        EXPECT_EQ(TestSupport::readFile(c.bad), before);
    }
}

// A fragmented recording is rewritten at its own path. Afterwards moov precedes mdat, no moof
// remains, the video packets and the duration are unchanged, and the folder holds only that one
// file.
TEST_F(CaptureMediaTest, OptimizingRewritesInPlaceOrKeepsTheFileUntouched)
{
    const QString recording = clip(QStringLiteral("Screen Recording.mp4"), {3, Sound::tone});
    const QStringList packets = MediaFixtures::packetHashes(recording, QStringLiteral("v"));
    // An index above 0 shows that moof is present and is not the first box, so the rewrite really
    // has fragments to remove.
    ASSERT_GT(MediaProbe::topLevelBoxes(recording).indexOf(QStringLiteral("moof")), 0); // fragmented to begin with

    const auto optimized = settle(CaptureMedia::optimizeForStreaming(media, recording));
    EXPECT_EQ(optimized.value, recording);
    const QStringList boxes = MediaProbe::topLevelBoxes(recording);
    EXPECT_LT(boxes.indexOf(QStringLiteral("moov")), boxes.indexOf(QStringLiteral("mdat"))) << boxes.join(' ').toStdString();
    EXPECT_FALSE(boxes.contains(QStringLiteral("moof")));
    EXPECT_EQ(MediaFixtures::packetHashes(recording, QStringLiteral("v")), packets);
    EXPECT_NEAR(MediaProbe::probe(recording).durationSeconds, 3, 0.1);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("Screen Recording.mp4")});

    // Files that cannot be rewritten come back as they were, and nothing is left beside them.
    for (const QByteArray &contents : {QByteArray(), QByteArray("not a video at all")}) {
        const QString odd = file(QStringLiteral("odd.mp4"), contents);
        EXPECT_EQ(settle(CaptureMedia::optimizeForStreaming(media, odd)).value, odd);
        EXPECT_EQ(TestSupport::readFile(odd), contents);
        EXPECT_EQ(entries().size(), 2);
    }
}

// Calls remuxPassthrough directly with two amounts of room: -1, which the case text describes as
// estimated from the recording's own index, and 64 bytes. Both must give a valid 3-second file
// with moov before mdat and the same video and audio packets.
TEST_F(CaptureMediaTest, RemuxingPutsTheIndexFirstInTheRoomKeptForItOrAfterwardsWhenItDoesNotFit)
{
    const QString recording = clip(QStringLiteral("Screen Recording.mp4"), {3, Sound::tone});
    const QStringList video = MediaFixtures::packetHashes(recording, QStringLiteral("v"));
    const QStringList audio = MediaFixtures::packetHashes(recording, QStringLiteral("a"));
    struct Case {
        const char *what;
        qint64 room;
    };
    const Case cases[] = {{"room estimated from the recording's own index", -1}, {"far too little room", 64}};
    QList<qint64> freeBytes;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString copy = dir.filePath(QStringLiteral("copy%1.mp4").arg(freeBytes.size()));
        // Wrapped so that an exception counts as a failed expectation instead of ending the test.
        EXPECT_NO_THROW(FfmpegMediaToolkit::remuxPassthrough(recording, copy, c.room));
        const MediaProbe::Result probe = MediaProbe::probe(copy);
        ASSERT_TRUE(probe.ok) << probe.errors.toStdString();
        EXPECT_NEAR(probe.durationSeconds, 3, 0.1);
        const QStringList boxes = MediaProbe::topLevelBoxes(copy);
        ASSERT_TRUE(boxes.contains(QStringLiteral("moov"))) << boxes.join(' ').toStdString();
        EXPECT_LT(boxes.indexOf(QStringLiteral("moov")), boxes.indexOf(QStringLiteral("mdat"))) << boxes.join(' ').toStdString();
        EXPECT_EQ(MediaFixtures::packetHashes(copy, QStringLiteral("v")), video);
        EXPECT_EQ(MediaFixtures::packetHashes(copy, QStringLiteral("a")), audio);
        // The free and skip bytes ahead of mdat for each case, compared after the loop.
        freeBytes << freeBytesBeforeMedia(copy);
    }
    // Written in one pass, the unused part of the room stays behind the index; moved there
    // afterwards, the index takes no more than it needs.
    EXPECT_GT(freeBytes[0], freeBytes[1]);
    // Three files: the recording and its two copies, with no temporary leftovers.
    EXPECT_EQ(entries().size(), 3);
}

// A Matroska clip is rewritten as holiday.mp4 with the same video packets. A GIF, a text file
// named .mov and a missing path are each refused with a RemuxError and one fixed user message.
TEST_F(CaptureMediaTest, ImportsAreRewrittenAsMp4OrRefused)
{
    const QString mkv = dir.filePath(QStringLiteral("holiday.mkv"));
    ASSERT_EQ(MediaFixtures::makeClip(mkv, {2, Sound::tone, 1, false}), QString());
    const auto converted = settle(CaptureMedia::remuxToMP4(media, mkv));
    ASSERT_EQ(converted.errorText(), QString());
    EXPECT_EQ(QFileInfo(*converted.value).fileName(), QStringLiteral("holiday.mp4"));
    // The converted file lands under the system temporary path, not beside the source.
    EXPECT_TRUE(converted.value->startsWith(QDir::tempPath()));
    const MediaProbe::Result probe = MediaProbe::probe(*converted.value);
    EXPECT_TRUE(probe.ok) << probe.errors.toStdString();
    EXPECT_EQ(MediaFixtures::packetHashes(*converted.value, QStringLiteral("v")), MediaFixtures::packetHashes(mkv, QStringLiteral("v")));
    // Removes the output's whole directory, so the test leaves nothing behind in the temporary
    // area.
    QDir(QFileInfo(*converted.value).absolutePath()).removeRecursively();

    const QString gif = dir.filePath(QStringLiteral("loop.gif"));
    // Generates a 1-second, 64x48 animated GIF at 10 frames per second from ffmpeg's lavfi test
    // source: real media, but in a format the import refuses.
    ASSERT_EQ(MediaFixtures::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                     QStringLiteral("testsrc2=size=64x48:rate=10"), QStringLiteral("-t"), QStringLiteral("1"), gif}),
              QString());
    const QString refusal = QStringLiteral("This video's format can't be shared directly. Export it as an MP4 and try again.");
    for (const QString &path : {gif, file(QStringLiteral("fake.mov"), "nope"), dir.filePath(QStringLiteral("gone.mov"))}) {
        const auto outcome = settle(CaptureMedia::remuxToMP4(media, path));
        EXPECT_TRUE(outcome.errorAs<RemuxError>()) << path.toStdString();
        EXPECT_EQ(outcome.errorText(), refusal);
    }
}

// A 6-second digital silence counts as silent, but a 4-second one does not, so length matters as
// well as level. No audio track at all counts as silent, and an unreadable file counts as not
// silent.
TEST_F(CaptureMediaTest, SilenceIsJudgedFromTheAverageAudioRate)
{
    struct Case {
        const char *what;
        Clip clip;
        bool silent;
    };
    const Case cases[] = {
        {"a tone", {6, Sound::tone}, false},
        {"digital silence", {6, Sound::silence}, true},
        {"silence, but only 4 seconds", {4, Sound::silence}, false},
        {"no audio track at all", {6, Sound::none}, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each clip is made both fragmented and unfragmented, so the answer must not depend on the
        // file layout.
        for (const bool fragmented : {true, false}) {
            Clip spec = c.clip;
            spec.fragmented = fragmented;
            const QString path = clip(QStringLiteral("sound%1.mp4").arg(n++), spec);
            EXPECT_EQ(settle(CaptureMedia::audioLooksSilent(media, path)).value, c.silent) << "fragmented " << fragmented;
        }
    }
    EXPECT_EQ(settle(CaptureMedia::audioLooksSilent(media, file(QStringLiteral("junk.mp4"), "junk"))).value, false);
}

// The poster path is the video's base name with .png inside the posters folder. A video preview
// writes the 320x240 first frame there and returns that path.
TEST_F(CaptureMediaTest, PosterIsTheFirstFrameTurnedUpright)
{
    const QString video = clip(QStringLiteral("Screen Recording 2026-01-02 at 3.04.05 PM.mp4"), {1, Sound::none});
    const QString poster = CaptureMedia::posterURL(video);
    EXPECT_EQ(poster, Config::postersFolder() + QStringLiteral("/Screen Recording 2026-01-02 at 3.04.05 PM.png"));
    const auto preview = settle(CaptureMedia::previewImage(media, video, CaptureKind::video));
    EXPECT_EQ(preview.value, std::optional<QString>(poster));
    const QImage picture(poster);
    EXPECT_EQ(picture.size(), QSize(320, 240));
    // A center pixel brighter than zero shows the poster is not a blank black frame.
    EXPECT_GT(picture.pixelColor(160, 120).value(), 0);

    // A phone video stored sideways comes out upright, as ffmpeg itself turns it.
    const QString upright = clip(QStringLiteral("upright.mp4"), {1, Sound::none, 1, false});
    const QString sideways = dir.filePath(QStringLiteral("phone.mp4"));
    ASSERT_EQ(MediaFixtures::ffmpeg({QStringLiteral("-i"), upright, QStringLiteral("-c"), QStringLiteral("copy"),
                                     QStringLiteral("-metadata:s:v"), QStringLiteral("rotate=90"), sideways}),
              QString());
    const QString reference = dir.filePath(QStringLiteral("reference.png"));
    ASSERT_EQ(MediaFixtures::ffmpeg({QStringLiteral("-i"), sideways, QStringLiteral("-frames:v"), QStringLiteral("1"), reference}), QString());
    ASSERT_EQ(settle(CaptureMedia::generatePoster(media, sideways)).errorText(), QString());
    const QImage turned(CaptureMedia::posterURL(sideways));
    const QImage expected(reference);
    // The 320x240 source turned a quarter turn becomes 240x320.
    ASSERT_EQ(turned.size(), QSize(240, 320));
    ASSERT_EQ(expected.size(), turned.size());
    for (const QPoint at : {QPoint(30, 30), QPoint(210, 30), QPoint(30, 290), QPoint(210, 290), QPoint(120, 160)}) {
        const QColor a = turned.pixelColor(at);
        const QColor b = expected.pixelColor(at);
        // A summed RGB difference under 60 allows for scaling and encoding noise, but a wrong
        // rotation would put different content at the corners.
        EXPECT_LT(std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()), 60)
            << at.x() << "," << at.y();
    }

    // A screenshot is its own preview; a file without a picture has none and only logs.
    const QString shot = file(QStringLiteral("shot.png"), "png bytes");
    EXPECT_EQ(settle(CaptureMedia::previewImage(media, shot, CaptureKind::screenshot)).value, std::optional<QString>(shot));
    const QString audioOnly = dir.filePath(QStringLiteral("voice.mp4"));
    ASSERT_EQ(MediaFixtures::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                     QStringLiteral("sine=frequency=300"), QStringLiteral("-t"), QStringLiteral("1"), audioOnly}),
              QString());
    // An audio-only file gives no error, and a finished result whose value is an empty optional,
    // meaning no poster exists.
    const auto none = settle(CaptureMedia::previewImage(media, audioOnly, CaptureKind::video));
    EXPECT_EQ(none.errorText(), QString());
    ASSERT_TRUE(none.value.has_value());
    EXPECT_EQ(*none.value, std::nullopt);
    EXPECT_TRUE(home.readLog().contains(QStringLiteral("poster generation failed: "))) << home.readLog().toStdString();
}
