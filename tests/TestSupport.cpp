/*
 * Helpers for tests that drive Qt code without running the application's event loop: polling waits
 * that process events, runners for coroutine tasks with a timeout, a temporary home set through
 * environment variables, and small file reads and writes.
 */
#include "TestSupport.h"

#include "support/FileLog.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace TestSupport {

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    // Polls about every 2 ms, processing events for up to 20 ms between polls; at the deadline it
    // returns false without testing the condition once more.
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

void spin(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
}

bool run(QCoro::Task<> task, int timeoutMs)
{
    bool done = false;
    // The wrapper sets done after the task finishes; events are processed until then or until the
    // timeout.
    auto wrapper = [&]() -> QCoro::Task<> {
        co_await std::move(task);
        done = true;
    };
    auto running = wrapper();
    return waitUntil([&] { return done; }, timeoutMs);
}

std::optional<QString> failureOf(QCoro::Task<> task, int timeoutMs)
{
    std::optional<QString> failure;
    // Gives the what() text of a std::exception the task throws, nothing when it succeeds, and
    // "timed out" when it does not finish in time.
    const bool finished = run([](QCoro::Task<> task, std::optional<QString> *failure) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (const std::exception &error) {
            *failure = QString::fromUtf8(error.what());
        }
    }(std::move(task), &failure), timeoutMs);
    return finished ? failure : std::optional(QStringLiteral("timed out"));
}

PrivateHome::PrivateHome()
{
    const QString root = m_dir.path();
    const QList<std::pair<QByteArray, QString>> values = {
        {"HOME", root},
        {"XDG_CONFIG_HOME", root + QStringLiteral("/config")},
        {"XDG_STATE_HOME", root + QStringLiteral("/state")},
        {"XDG_DATA_HOME", root + QStringLiteral("/data")},
        {"TOVRIKA_CAPTURES_DIR", root + QStringLiteral("/Videos/Tovrika")},
    };
    for (const auto &[name, value] : values) {
        // Records whether each variable was set, so the destructor unsets those that were not
        // instead of leaving them empty.
        m_saved.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
        qputenv(name, value.toUtf8());
    }
}

PrivateHome::~PrivateHome()
{
    for (const auto &[name, value] : m_saved) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
}

QString PrivateHome::logPath() const
{
    return m_dir.path() + QStringLiteral("/state/Tovrika/Tovrika.log");
}

QString PrivateHome::readLog() const
{
    return QString::fromUtf8(readFile(logPath()));
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &contents)
{
    // Missing parent folders are created before writing.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(contents);
}

} // namespace TestSupport
