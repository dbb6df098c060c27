#pragma once
// What another process shows on the test X server, as xdotool sees it, and the processes a
// test started: for whole-program tests that drive the real binary.

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRect>
#include <optional>

namespace DesktopWindows {

// Runs a helper program to its end, killing it when it hangs; answers its standard output, or
// nothing when it failed.
inline std::optional<QByteArray> runTool(const QString &program, const QStringList &arguments, int timeoutMs = 10000)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs))
        return std::nullopt;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

struct Window {
    QString id;
    QRect geometry;
    QString name;
};

// The mapped windows of a process, found by the _NET_WM_PID Qt puts on each of them.
inline QList<Window> visibleWindows(qint64 pid)
{
    QList<Window> windows;
    const auto found = runTool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                                           QString::number(pid)});
    if (!found)
        return windows; // xdotool fails when nothing matches
    for (const QByteArray &line : found->split('\n')) {
        const QString id = QString::fromLatin1(line.trimmed());
        if (id.isEmpty())
            continue;
        const auto shell = runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
        if (!shell)
            continue; // gone meanwhile
        QHash<QString, int> values;
        for (const QByteArray &assignment : shell->split('\n')) {
            const qsizetype equals = assignment.indexOf('=');
            if (equals > 0)
                values.insert(QString::fromLatin1(assignment.left(equals)), assignment.mid(equals + 1).trimmed().toInt());
        }
        const auto name = runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id});
        windows.append({id,
                        QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")), values.value(QStringLiteral("WIDTH")),
                              values.value(QStringLiteral("HEIGHT"))),
                        name ? QString::fromUtf8(name->trimmed()) : QString()});
    }
    return windows;
}

inline QString describe(const QList<Window> &windows)
{
    QStringList parts;
    for (const Window &window : windows)
        parts << QStringLiteral("%1 \"%2\" %3x%4+%5+%6")
                     .arg(window.id, window.name)
                     .arg(window.geometry.width())
                     .arg(window.geometry.height())
                     .arg(window.geometry.x())
                     .arg(window.geometry.y());
    return parts.join(QStringLiteral("; "));
}

// Every process but this one whose environment holds `marker` (NAME=value).
inline QList<qint64> processesWith(const QByteArray &marker)
{
    QList<qint64> found;
    const qint64 self = QCoreApplication::applicationPid();
    for (const QFileInfo &entry : QDir(QStringLiteral("/proc")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isNumber = false;
        const qint64 pid = entry.fileName().toLongLong(&isNumber);
        if (!isNumber || pid == self)
            continue;
        if (TestSupport::readFile(entry.filePath() + QStringLiteral("/stat")).contains(") Z "))
            continue; // a zombie is already over
        const QList<QByteArray> environment = TestSupport::readFile(entry.filePath() + QStringLiteral("/environ")).split('\0');
        if (environment.contains(marker))
            found.append(pid);
    }
    return found;
}

inline QString sourceDir()
{
    const QString fromEnvironment = qEnvironmentVariable("TOVRIKA_SOURCE_DIR");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QDir(QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/../..")).absolutePath();
}

} // namespace DesktopWindows
