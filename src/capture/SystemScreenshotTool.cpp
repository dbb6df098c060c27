/*
 * Finds the desktop's screenshot tool, builds its command line and runs it under a watchdog. find
 * picks the tool. run starts it through startProcess, waits up to the given timeout and then stops
 * it. ownFolder reads the tool's own save folder from its settings. searchFolders and
 * newestScreenshot then scan that folder and the usual picture folders for the newest file
 * modified since a given time.
 */
#include "capture/SystemScreenshotTool.h"

#include "support/L10n.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <memory>
#include <qcoroprocess.h>
#include <qcorosignal.h>

namespace {

// How long run() waits after terminate(), and again after kill(), before it stops waiting.
constexpr auto kTerminateGrace = std::chrono::seconds(5);

// A setting that holds a folder, written as a path or a file: URL.
std::optional<QString> folderSetting(const QString &value)
{
    // Surrounding whitespace, including the newline a command prints, goes first. A lone quote
    // character is kept, since stripping needs a quote at both ends and at least two characters.
    QString trimmed = value.trimmed();
    if (trimmed.startsWith(QLatin1Char('\'')) && trimmed.endsWith(QLatin1Char('\'')) && trimmed.size() >= 2)
        trimmed = trimmed.mid(1, trimmed.size() - 2); // gsettings quotes its texts
    if (trimmed.isEmpty())
        return std::nullopt;
    const QUrl url(trimmed);
    const QString path = url.isLocalFile() ? url.toLocalFile() : trimmed;
    if (!QDir::isAbsolutePath(path))
        return std::nullopt;
    return QDir::cleanPath(path);
}

// Starts the program and answers whether it runs. A program that cannot be executed fails
// right away rather than after a time-out.
QCoro::Task<bool> startProcess(QProcess *process, QString program, QStringList arguments)
{
    process->start(program, arguments);
    // Starting gives way to Running or, when the program cannot be executed, to NotRunning; each
    // state change wakes the loop so it can look again.
    while (process->state() == QProcess::Starting)
        co_await qCoro(process, &QProcess::stateChanged);
    co_return process->state() == QProcess::Running;
}

QString configFile(const QString &relative)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') + relative;
}

} // namespace

SystemScreenshotTool::SystemScreenshotTool(Kind kind, QString program, QStringList leadingArguments)
    : m_kind(kind)
    , m_program(std::move(program))
    , m_leadingArguments(std::move(leadingArguments))
{
}

std::optional<SystemScreenshotTool> SystemScreenshotTool::find()
{
    // The environment variable wins over any installed tool. It is split like a shell command
    // line, so quoted words stay whole, and its first word is the program.
    const QString custom = qEnvironmentVariable("TOVRIKA_SCREENSHOT_TOOL").trimmed();
    if (!custom.isEmpty()) {
        QStringList words = QProcess::splitCommand(custom);
        // A value that splits into no words falls through to the known tools.
        if (!words.isEmpty()) {
            const QString program = words.takeFirst();
            return SystemScreenshotTool(Kind::custom, program, words);
        }
    }
    // Searched on PATH in this order; the first one found is used.
    const std::pair<const char *, Kind> known[] = {
        {"gnome-screenshot", Kind::gnomeScreenshot},
        {"spectacle", Kind::spectacle},
        {"xfce4-screenshooter", Kind::xfce4Screenshooter},
    };
    for (const auto &[name, kind] : known) {
        const QString program = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!program.isEmpty())
            return SystemScreenshotTool(kind, program);
    }
    return std::nullopt;
}

QStringList SystemScreenshotTool::arguments(int delaySeconds, const QString &path) const
{
    // Leading arguments from the environment come first, then the tool's own flags, and the path
    // always last.
    QStringList arguments = m_leadingArguments;
    const bool delayed = delaySeconds > 0;
    switch (m_kind) {
    case Kind::gnomeScreenshot:
        arguments << QStringLiteral("--area");
        if (delayed)
            arguments << QStringLiteral("--delay=%1").arg(delaySeconds);
        arguments << QStringLiteral("--file=") + path;
        break;
    case Kind::spectacle:
        // In the background: no window of its own, no notification; its delay is in milliseconds.
        arguments << QStringLiteral("--background") << QStringLiteral("--nonotify") << QStringLiteral("--region");
        // Example: a delay of 3 becomes "--delay 3000". The product is formed in 64 bits, so a
        // large delay cannot overflow int.
        if (delayed)
            arguments << QStringLiteral("--delay") << QString::number(qint64(delaySeconds) * 1000);
        arguments << QStringLiteral("--output") << path;
        break;
    case Kind::xfce4Screenshooter:
        arguments << QStringLiteral("--region");
        if (delayed)
            arguments << QStringLiteral("--delay") << QString::number(delaySeconds);
        arguments << QStringLiteral("--save") << path;
        break;
    case Kind::custom:
        arguments << QStringLiteral("-i");
        if (delayed)
            arguments << QStringLiteral("-T") << QString::number(delaySeconds);
        arguments << path;
        break;
    }
    return arguments;
}

QCoro::Task<SystemScreenshotTool::Outcome> SystemScreenshotTool::run(int delaySeconds, QString path,
                                                                     std::chrono::milliseconds timeout) const
{
    Outcome outcome;
    // Owned here, so the process is destroyed on every return path. Its standard streams go to the
    // null device, so the tool reads no input and its output is discarded.
    const auto process = std::make_unique<QProcess>();
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    const QStringList arguments = this->arguments(delaySeconds, path);
    const QString program = m_program;
    outcome.started = co_await startProcess(process.get(), program, arguments);
    // The message names only the program's file name, plus Qt's error text.
    if (!outcome.started) {
        outcome.startError = L10n::text(QStringLiteral("{tool} could not be started: {reason}"),
                                        {{QStringLiteral("tool"), QFileInfo(m_program).fileName()},
                                         {QStringLiteral("reason"), process->errorString()}});
        co_return outcome;
    }
    // Watchdog: ask the tool to close, give it five seconds, then kill it and wait five more;
    // succeeded stays false in this case.
    if (!co_await qCoro(*process).waitForFinished(timeout)) {
        outcome.stoppedByWatchdog = true;
        process->terminate();
        if (!co_await qCoro(*process).waitForFinished(kTerminateGrace)) {
            process->kill();
            co_await qCoro(*process).waitForFinished(kTerminateGrace);
        }
        co_return outcome;
    }
    // A crash or a non-zero exit code counts as failure.
    outcome.succeeded = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    co_return outcome;
}

QCoro::Task<std::optional<QString>> SystemScreenshotTool::ownFolder() const
{
    switch (m_kind) {
    case Kind::gnomeScreenshot: {
        // Its folder lives in GSettings; without one it saves into Pictures.
        QProcess gsettings;
        gsettings.setStandardInputFile(QProcess::nullDevice());
        std::optional<QString> folder;
        const QString program = QStringLiteral("gsettings");
        const QStringList query{QStringLiteral("get"), QStringLiteral("org.gnome.gnome-screenshot"),
                                QStringLiteral("auto-save-directory")};
        // The query gets five seconds; a gsettings that is still running after that is killed
        // below.
        const bool started = co_await startProcess(&gsettings, program, query);
        const bool finished = started && co_await qCoro(gsettings).waitForFinished(std::chrono::seconds(5));
        // Any failure, or a value that is not an absolute folder, falls back to Pictures; the
        // result is nothing when that location is unknown.
        if (finished && gsettings.exitStatus() == QProcess::NormalExit && gsettings.exitCode() == 0)
            folder = folderSetting(QString::fromUtf8(gsettings.readAllStandardOutput()));
        else if (gsettings.state() != QProcess::NotRunning)
            gsettings.kill();
        if (folder)
            co_return folder;
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        co_return pictures.isEmpty() ? std::nullopt : std::optional(pictures);
    }
    case Kind::spectacle: {
        const QSettings settings(configFile(QStringLiteral("spectaclerc")), QSettings::IniFormat);
        // The first key holding an absolute folder wins. When neither does, the result is nothing,
        // with no fallback to Pictures.
        for (const char *key : {"ImageSave/imageSaveLocation", "General/default-save-location"}) {
            if (const auto folder = folderSetting(settings.value(QString::fromLatin1(key)).toString()))
                co_return folder;
        }
        co_return std::nullopt;
    }
    case Kind::xfce4Screenshooter: {
        const QSettings settings(configFile(QStringLiteral("xfce4/xfce4-screenshooter")), QSettings::IniFormat);
        co_return folderSetting(settings.value(QStringLiteral("screenshot_dir")).toString());
    }
    // A command from the environment has no known settings to read.
    case Kind::custom:
        co_return std::nullopt;
    }
    // Reached only when m_kind holds a value outside the enumerators.
    co_return std::nullopt;
}

QStringList SystemScreenshotTool::searchFolders(const std::optional<QString> &ownFolder)
{
    QStringList folders;
    // Example: with an own folder /home/me/Shots and Pictures at /home/me/Pictures, the list is
    // /home/me/Shots, then /home/me/Pictures/Screenshots, then each desktop location.
    if (ownFolder)
        folders << *ownFolder;
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty())
        folders << QDir(pictures).filePath(QStringLiteral("Screenshots"));
    folders << QStandardPaths::standardLocations(QStandardPaths::DesktopLocation);
    return folders;
}

std::optional<QString> SystemScreenshotTool::newestScreenshot(const QStringList &folders, const QDateTime &since)
{
    static const QStringList extensions = {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg")};
    std::optional<QString> newest;
    QDateTime newestModified;
    for (const QString &folder : folders) {
        // Hidden files are skipped; a folder that cannot be read lists nothing.
        for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Files, QDir::NoSort)) {
            // Extensions are compared lowercased, so SHOT.PNG counts.
            if (!extensions.contains(entry.suffix().toLower()))
                continue;
            const QDateTime modified = entry.lastModified();
            // An empty file, one with no valid time, or one older than `since` is skipped; a time
            // equal to `since` is kept.
            if (!modified.isValid() || modified < since || entry.size() <= 0)
                continue;
            if (!newest || modified > newestModified) {
                newest = entry.absoluteFilePath();
                newestModified = modified;
            }
        }
    }
    return newest;
}
