/*
 * Runs ffmpeg and ffprobe as child processes through runTool, which watches both a deadline and
 * the stop signal. The tools that write files write to "<target>.part", and finish() moves that
 * file to the target only on success. A failed run therefore leaves the target as it was.
 */
#include "server/share/MediaTools.h"

#include "server/StopSignal.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <cmath>

namespace {

// ok is true only for a normal exit with code 0. For any other result, problem says what went
// wrong.
struct ToolRun {
    bool ok = false;
    QByteArray output;
    QString problem;
};

// How often a running tool looks at the stop signal.
constexpr int kStopCheckMs = 100;

ToolRun runTool(const QString &program, const QStringList &arguments, int timeoutMs, const StopSignal &stop)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // Standard input is the null device, so a tool that reads it sees end of input at once instead
    // of waiting.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    ToolRun run;
    if (!process.waitForStarted(10000)) {
        run.problem = QStringLiteral("%1 could not be started: %2").arg(program, process.errorString());
        return run;
    }
    const QDeadlineTimer deadline(timeoutMs);
    // Waits in 100 ms slices, so a raised stop or an expired deadline is noticed within about that
    // long.
    while (!process.waitForFinished(kStopCheckMs)) {
        if (process.state() == QProcess::NotRunning)
            break;
        if (stop.isRaised() || deadline.hasExpired()) {
            process.kill();
            // Gives the killed process up to 5 seconds to end before the QProcess goes out of
            // scope.
            process.waitForFinished(5000);
            // The timeout is reported in whole seconds: 170000 ms reads as "170 seconds".
            run.problem = stop.isRaised() ? QStringLiteral("the service is stopping") : QStringLiteral("%1 took longer than %2 seconds").arg(program).arg(timeoutMs / 1000);
            return run;
        }
    }
    run.output = process.readAllStandardOutput();
    const QString errors = QString::fromUtf8(process.readAllStandardError()).trimmed();
    run.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    // Only the last line of stderr is kept. When stderr is empty, the exit code is reported
    // instead.
    if (!run.ok)
        run.problem = QStringLiteral("%1 failed: %2").arg(program, errors.isEmpty() ? QStringLiteral("exit code %1").arg(process.exitCode()) : errors.section(QLatin1Char('\n'), -1));
    return run;
}

// Tools write to a side file that only takes the final name once complete.
QString finish(const ToolRun &run, const QString &partPath, const QString &finalPath)
{
    if (!run.ok) {
        QFile::remove(partPath);
        return run.problem;
    }
    // The old target is removed first because QFile::rename does not replace an existing file.
    QFile::remove(finalPath);
    if (!QFile::rename(partPath, finalPath)) {
        QFile::remove(partPath);
        return QStringLiteral("could not move the result to %1").arg(finalPath);
    }
    return {};
}

} // namespace

namespace MediaTools {

std::optional<qint64> durationSeconds(const QString &mediaPath, const StopSignal &stop)
{
    const ToolRun run = runTool(QStringLiteral("ffprobe"),
                                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"), QStringLiteral("format=duration"),
                                 QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1:nokey=1"), mediaPath},
                                30000, stop);
    bool ok = false;
    // ffprobe prints only the number, such as "12.6", which rounds to 13. A failed run, unparsable
    // text, an infinite value or a negative value gives nothing.
    const double seconds = QString::fromUtf8(run.output).trimmed().toDouble(&ok);
    if (!run.ok || !ok || !std::isfinite(seconds) || seconds < 0)
        return std::nullopt;
    return std::llround(seconds);
}

QString makeThumbnail(const QString &sourcePath, const QString &jpegPath, const StopSignal &stop)
{
    const QString part = jpegPath + QStringLiteral(".part");
    // The output format and codec are named explicitly because ffmpeg cannot infer them from a
    // ".part" name. The "-2" keeps the aspect ratio and makes the height even.
    const ToolRun run = runTool(QStringLiteral("ffmpeg"),
                                {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), sourcePath,
                                 QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-vf"), QStringLiteral("scale=320:-2:flags=lanczos"),
                                 QStringLiteral("-q:v"), QStringLiteral("4"), QStringLiteral("-f"), QStringLiteral("image2"), QStringLiteral("-c:v"),
                                 QStringLiteral("mjpeg"), part},
                                60000, stop);
    return finish(run, part, jpegPath);
}

QString makeGif(const QString &videoPath, const QString &gifPath, const StopSignal &stop)
{
    // One palette for the whole clip, built from what changes between frames, keeps colours
    // faithful; the rectangle diff mode re-dithers only the moving parts.
    const QString filters = QStringLiteral(
        "fps=12,scale='min(960,iw)':-2:flags=lanczos,split[frames][copy];"
        "[copy]palettegen=max_colors=256:stats_mode=diff[palette];"
        "[frames][palette]paletteuse=dither=sierra2_4a:diff_mode=rectangle");
    const QString part = gifPath + QStringLiteral(".part");
    // The filters take 12 frames per second and cap the width at 960, keeping the height in
    // proportion. The split sends the same frames to palettegen and paletteuse. "-loop 0" makes
    // the GIF repeat forever. Output is forced to GIF because the file ends in ".part".
    const ToolRun run = runTool(QStringLiteral("ffmpeg"),
                                {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), videoPath,
                                 QStringLiteral("-filter_complex"), filters, QStringLiteral("-loop"), QStringLiteral("0"), QStringLiteral("-f"), QStringLiteral("gif"), part},
                                170000, stop);
    return finish(run, part, gifPath);
}

} // namespace MediaTools
