/*
 * Appends timestamped lines to a log file under the XDG state directory. Each write opens the
 * file, writes one line and closes it again, so no handle stays open between calls. Failures are
 * swallowed.
 */
#include "regionshare/RegionShareLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
int openForAppend(const QByteArray &path)
{
    // O_APPEND makes every write land at the current end of the file, even when other processes
    // write to it as well.
    return ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}
} // namespace

namespace RegionShareLog {

QString path()
{
    const QString value = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored, as XDG requires, in favour of ~/.local/state.
    const QString stateHome = !value.isEmpty() && QDir::isAbsolutePath(value)
        ? QDir::cleanPath(value)
        : QDir::homePath() + QStringLiteral("/.local/state");
    return stateHome + QStringLiteral("/Tovrika/Tovrika.log");
}

void write(const QString &message)
{
    const QByteArray line = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8()
        + QByteArrayLiteral(" region share: ") + message.toUtf8() + '\n';
    const QString filePath = path();
    const QByteArray encodedPath = QFile::encodeName(filePath);
    // One append per line, so the main program's lines and ours never interleave.
    int fd = openForAppend(encodedPath);
    // Only a missing directory leads to creating it and one retry; other errors give up at once.
    if (fd < 0 && errno == ENOENT) {
        QDir().mkpath(QFileInfo(filePath).absolutePath());
        fd = openForAppend(encodedPath);
    }
    if (fd < 0)
        return;
    qsizetype written = 0;
    // The loop resumes after partial writes and after EINTR. It stops, leaving the line cut short,
    // on any other error or on a zero-byte write.
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + written, size_t(line.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    ::close(fd);
}

} // namespace RegionShareLog
