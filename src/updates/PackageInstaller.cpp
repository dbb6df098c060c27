/*
 * Installs a downloaded package by running external programs without blocking the event loop.
 * install looks up pkexec on the PATH. If it is found, install runs it with apt-get install -y on
 * the package and maps the result: pkexec's dismissal and refusal statuses become installRefused,
 * and other non-zero exits become installFailed with apt's last error line. Without pkexec, the
 * package is passed to the opener command, and the result is handedToSoftwareCentre. runToEnd
 * drives one QProcess to completion and gathers its status and standard error into Finished.
 */
#include "updates/PackageInstaller.h"

#include "support/FileLog.h"
#include "support/L10n.h"
#include "updates/UpdateError.h"

#include <QProcess>
#include <QStandardPaths>
#include <qcorosignal.h>

namespace {

// pkexec's own statuses: the user dismissed the dialog, or was not allowed.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorised = 127;

// What runToEnd learned about one process. started is false only when the program could not be
// launched.
struct Finished {
    bool started = false;
    int exitCode = 0;
    bool crashed = false;
    QString errorString;
    QByteArray errorOutput;
};

// Runs the program to its end without blocking the event loop.
QCoro::Task<Finished> runToEnd(QString program, QStringList arguments)
{
    // The process lives in the coroutine frame, so it survives each suspension in the loop below.
    QProcess process;
    // Separate channels let standard error be read on its own for apt's messages. Standard output
    // is not read.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // Input comes from the null device, so the child never waits for input from this program.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    // Changes to NotRunning both when it ends and when it cannot start.
    while (process.state() != QProcess::NotRunning)
        co_await qCoro(&process, &QProcess::stateChanged);
    Finished result;
    result.started = process.error() != QProcess::FailedToStart;
    result.exitCode = process.exitCode();
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.errorString = process.errorString();
    result.errorOutput = process.readAllStandardError();
    co_return result;
}

// apt's last error line ("E: ..."), which says what went wrong.
QString lastAptError(const QByteArray &errorOutput)
{
    // Example: "W: x\nE: Unable to locate\n" gives "Unable to locate". Without an "E: " line the
    // last line is used. Empty output yields an empty string, which install replaces with the exit
    // status.
    const QList<QByteArray> lines = errorOutput.trimmed().split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (it->startsWith("E: "))
            return QString::fromUtf8(it->mid(3)).trimmed();
    }
    return lines.isEmpty() ? QString() : QString::fromUtf8(lines.last()).trimmed();
}

UpdateError failed(const QString &reason)
{
    return UpdateError(UpdateError::Kind::installFailed,
                       L10n::text(QStringLiteral("The update could not be installed: {reason}"), {{QStringLiteral("reason"), reason}}));
}

} // namespace

namespace PackageInstaller {

QCoro::Task<Outcome> install(QString packagePath, Commands commands)
{
    // findExecutable returns an empty string when the name is not found on the PATH.
    const QString pkexec = QStandardPaths::findExecutable(commands.pkexec);
    if (pkexec.isEmpty()) {
        const QString opener = QStandardPaths::findExecutable(commands.opener);
        if (opener.isEmpty())
            throw failed(L10n::tr(QStringLiteral("neither pkexec nor xdg-open is installed.")));
        FileLog::write(QStringLiteral("updater: pkexec missing, handing %1 to the software centre").arg(packagePath));
        // Named arguments: GCC 12 destroys a temporary made for a coroutine's parameter twice.
        const QStringList openerArguments{packagePath};
        const Finished opened = co_await runToEnd(opener, openerArguments);
        // Launch failure, a crash and a non-zero exit all fail. The process's own error text is
        // used only when it never started.
        if (!opened.started || opened.crashed || opened.exitCode != 0)
            throw failed(opened.started ? L10n::tr(QStringLiteral("the software centre could not be opened.")) : opened.errorString);
        co_return Outcome::handedToSoftwareCentre;
    }

    FileLog::write(QStringLiteral("updater: installing %1 with pkexec apt-get").arg(packagePath));
    // pkexec runs aptGet with these arguments, and -y answers apt's confirmation prompts.
    const QStringList arguments{commands.aptGet, QStringLiteral("install"), QStringLiteral("-y"), packagePath};
    const Finished run = co_await runToEnd(pkexec, arguments);
    if (!run.started)
        throw failed(run.errorString);
    if (run.crashed)
        throw failed(L10n::tr(QStringLiteral("the installer stopped unexpectedly.")));
    // Checked before the generic non-zero case, so a refused permission is reported as
    // installRefused rather than as an apt failure.
    if (run.exitCode == kPkexecDismissed || run.exitCode == kPkexecNotAuthorised) {
        FileLog::write(QStringLiteral("updater: install not authorised (pkexec status %1)").arg(run.exitCode));
        throw UpdateError(UpdateError::Kind::installRefused,
                          L10n::tr(QStringLiteral("The update was not installed because permission was not given.")));
    }
    if (run.exitCode != 0) {
        const QString detail = lastAptError(run.errorOutput);
        FileLog::write(QStringLiteral("updater: apt-get failed with status %1: %2").arg(run.exitCode).arg(detail));
        // When apt wrote nothing usable, the message falls back to the numeric exit status.
        throw failed(detail.isEmpty() ? L10n::text(QStringLiteral("apt-get ended with status {status}."),
                                                   {{QStringLiteral("status"), QString::number(run.exitCode)}})
                                      : detail);
    }
    co_return Outcome::installed;
}

} // namespace PackageInstaller
