// Finishes a recording one of the two ways the app does, and times it. A recording of several
// segments is only joined (the join already writes the index at the front); a recording of one
// segment is only given its index at the front for streaming, in place when its writer left room.
//   join_bench join OUTPUT SEGMENT...   joins the segments into OUTPUT
//   join_bench rewrite FILE             gives FILE its index at the front, in place
//   join_bench segment INPUT OUTPUT     writes INPUT's pictures and sound (H.264, AAC) as the
//                                       recorder writes a segment (not timed)
//   join_bench remux OUTPUT SEGMENT...  joins as the program did before, packet by packet
//                                       through FFmpeg
// The first two print "seconds=<s>", remux "seconds=<s>" too.

#include "app/CaptureMedia.h"
#include "platform/linux/FfmpegMediaToolkit.h"
#include "RecorderSegments.h"
#include "support/FileLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <atomic>
#include <cstdio>

namespace {

// The rewrite never throws: it keeps the file as it was and says so in the log.
std::atomic<bool> rewriteFailed{false};

void report(const QElapsedTimer &clock)
{
    std::printf("seconds=%.3f\n", double(clock.nsecsElapsed()) / 1e9);
}

QCoro::Task<> join(MediaToolkit *media, QList<QString> segments, QString output, int *status)
{
    try {
        QElapsedTimer clock;
        clock.start();
        co_await CaptureMedia::mergeSegments(*media, segments, output);
        report(clock);
        *status = 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "join failed: %s\n", error.what());
    }
    QCoreApplication::quit();
}

QCoro::Task<> rewrite(MediaToolkit *media, QString file, int *status)
{
    QElapsedTimer clock;
    clock.start();
    co_await CaptureMedia::optimizeForStreaming(*media, file);
    if (rewriteFailed) {
        std::fprintf(stderr, "the rewrite for streaming failed\n");
    } else {
        report(clock);
        *status = 0;
    }
    QCoreApplication::quit();
}

// The old join: every packet read and written again by FFmpeg.
int remux(const QString &output, const QStringList &segments)
{
    try {
        Composition composition;
        QList<int> trackOf; // i-th track of a segment → composition track
        qint64 at = 0;
        for (const QString &segment : segments) {
            const MediaAsset asset = FfmpegMediaToolkit::inspect(segment);
            QList<MediaTrack> tracks = asset.videoTracks.mid(0, 1) + asset.audioTracks;
            for (int i = 0; i < tracks.size(); ++i) {
                if (i == trackOf.size()) {
                    composition.tracks.append(CompositionTrack{tracks[i].kind, {}});
                    trackOf.append(int(composition.tracks.size()) - 1);
                }
                composition.tracks[trackOf[i]].insertions.append(CompositionInsertion{segment, tracks[i].index, asset.durationMicroseconds, at});
            }
            at += asset.durationMicroseconds;
        }
        QElapsedTimer clock;
        clock.start();
        FfmpegMediaToolkit::remuxComposition(composition, output);
        report(clock);
        return 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "remux failed: %s\n", error.what());
        return 1;
    }
}

int usage()
{
    std::fprintf(stderr, "usage: join_bench join OUTPUT SEGMENT...\n"
                         "       join_bench rewrite FILE\n"
                         "       join_bench segment INPUT OUTPUT\n"
                         "       join_bench remux OUTPUT SEGMENT...\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3)
        return usage();
    const QString mode = arguments[1];
    if (mode == QLatin1String("segment") && arguments.size() == 4)
    {
        const QString failure = RecorderSegments::write(arguments[2], arguments[3]);
        if (!failure.isEmpty())
            std::fprintf(stderr, "%s\n", qPrintable(failure));
        return failure.isEmpty() ? 0 : 1;
    }
    if (mode == QLatin1String("remux") && arguments.size() >= 4)
        return remux(arguments[2], arguments.mid(3));
    const bool joining = mode == QLatin1String("join") && arguments.size() >= 4;
    const bool rewriting = mode == QLatin1String("rewrite") && arguments.size() == 3;
    if (!joining && !rewriting)
        return usage();
    FileLog::addObserver([](const QString &message) {
        if (message.startsWith(QLatin1String("optimize for streaming")) || message.startsWith(QLatin1String("finishing in place failed")))
            rewriteFailed = true;
        if (qEnvironmentVariableIsSet("JOIN_BENCH_LOG"))
            std::fprintf(stderr, "log: %s\n", qPrintable(message));
    });
    FfmpegMediaToolkit media;
    int status = 1;
    auto running = joining ? join(&media, arguments.mid(3), arguments[2], &status)
                           : rewrite(&media, arguments[2], &status);
    QCoreApplication::exec();
    return status;
}
