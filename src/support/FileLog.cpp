/*
 * Appends time-stamped lines to a single log file and then passes each message to every registered
 * observer. The observer list is an immutable shared vector: readers load it atomically, and add
 * and remove build a modified copy under a mutex and store it. So writers on any thread never
 * block on registration changes.
 */
#include "support/FileLog.h"

#include "support/XdgPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <atomic>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {
using Observers = std::vector<std::pair<int, FileLog::Observer>>;
// Writers read the list without a lock; changes replace it whole.
std::atomic<std::shared_ptr<const Observers>> g_observers;
// Serialises changes only, so that two concurrent copy-and-store steps cannot lose each other's
// edits.
std::mutex g_observersChange;
// Ids start at 1 and are never reused within a run. It is only touched under g_observersChange.
int g_lastObserverId = 0;

int openForAppend(const QByteArray &path)
{
    // The file is opened and closed on every write, so a log that is deleted or moved is recreated
    // on the next line.
    return ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}
} // namespace

namespace FileLog {

QString path()
{
    return XdgPaths::stateHome() + QStringLiteral("/Tovrika/Tovrika.log");
}

void write(const QString &message)
{
    const QByteArray line = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8() + ' '
                            + message.toUtf8() + '\n';
    const QString filePath = path();
    const QByteArray encodedPath = QFile::encodeName(filePath);

    // O_APPEND makes each line one append, so writers on several threads don't interleave.
    int fd = openForAppend(encodedPath);
    // Only a missing folder triggers the folder creation and a second attempt. Other open failures
    // drop the line silently.
    if (fd < 0 && errno == ENOENT) {
        QDir().mkpath(QFileInfo(filePath).absolutePath());
        fd = openForAppend(encodedPath);
    }
    if (fd >= 0) {
        qsizetype written = 0;
        // Loops over short writes and retries on EINTR. Any other error, or a zero-byte write,
        // drops the rest of the line.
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

    // Observers run even when the file write failed. They use the list snapshot loaded here, so
    // one may add or remove observers without deadlock.
    if (const auto observers = g_observers.load())
        for (const auto &[id, observer] : *observers)
            observer(message);
}

QString tail(qint64 maxBytes)
{
    QFile file(path());
    // A non-positive maxBytes, or a log that cannot be opened, gives "".
    if (maxBytes <= 0 || !file.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = file.size();
    if (size > maxBytes)
        file.seek(size - maxBytes);
    return QString::fromUtf8(file.read(std::min(size, maxBytes)));
}

int addObserver(Observer observer)
{
    const std::lock_guard lock(g_observersChange);
    const auto current = g_observers.load();
    // Copy-on-write: readers still holding the old snapshot keep a valid list.
    auto changed = current ? std::make_shared<Observers>(*current) : std::make_shared<Observers>();
    const int id = ++g_lastObserverId;
    changed->emplace_back(id, std::move(observer));
    g_observers.store(std::move(changed));
    return id;
}

void removeObserver(int id)
{
    const std::lock_guard lock(g_observersChange);
    const auto current = g_observers.load();
    if (!current)
        return;
    auto changed = std::make_shared<Observers>(*current);
    std::erase_if(*changed, [id](const auto &entry) { return entry.first == id; });
    g_observers.store(std::move(changed));
}

} // namespace FileLog
