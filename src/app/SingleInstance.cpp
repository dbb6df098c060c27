/*
 * Decides which process is the first one by a lock file in a folder, and lets later processes pass
 * it messages over a local socket in the same folder. The first process calls tryLock and then
 * listen. A later one calls handOver or handOverAction, which write one compact JSON object per
 * line. readMessages turns each received line into one of three signals: reopen, an action name,
 * or a list of URLs.
 */
#include "app/SingleInstance.h"

#include "support/FileLog.h"
#include "support/XdgPaths.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

namespace {
constexpr qsizetype kMaxMessageBytes = 64 * 1024;
}

SingleInstance::SingleInstance(QString folder, QObject *parent)
    : QObject(parent)
    , m_folder(std::move(folder))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultFolder()
{
    return XdgPaths::runtimeDir() + QStringLiteral("/tovrika");
}

QString SingleInstance::socketPath() const
{
    return m_folder + QStringLiteral("/instance.sock");
}

bool SingleInstance::tryLock()
{
    // The folder is restricted to its owner before the lock and the socket are created in it.
    QDir().mkpath(m_folder);
    QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_lock = std::make_unique<QLockFile>(m_folder + QStringLiteral("/instance.lock"));
    m_lock->setStaleLockTime(0); // only a dead owner makes the lock stale, never its age
    // A timeout of 0 makes tryLock return at once instead of waiting for the other holder.
    if (m_lock->tryLock(0))
        return true;
    // On failure the lock object is dropped, so a failed attempt holds nothing.
    m_lock.reset();
    return false;
}

bool SingleInstance::listen()
{
    m_server = std::make_unique<QLocalServer>();
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        // Each accepted socket deletes itself on disconnect; its data is read as it arrives.
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessages(socket); });
        }
    });
    // This must come before listen, which fails when the socket file already exists.
    QLocalServer::removeServer(socketPath()); // left behind by a crashed instance
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (m_server->listen(socketPath()))
        return true;
    FileLog::write(QStringLiteral("single instance: couldn't listen on %1: %2").arg(socketPath(), m_server->errorString()));
    return false;
}

bool SingleInstance::handOver(const QList<QUrl> &urls, int timeoutMs) const
{
    QJsonObject message;
    if (urls.isEmpty()) {
        // No URLs gives {"reopen":true}; otherwise {"urls":[...]} with each URL fully encoded.
        message.insert(QStringLiteral("reopen"), true);
    } else {
        QJsonArray list;
        for (const QUrl &url : urls)
            list.append(url.toString(QUrl::FullyEncoded));
        message.insert(QStringLiteral("urls"), list);
    }
    return send(message, timeoutMs);
}

bool SingleInstance::handOverAction(const QString &name, int timeoutMs) const
{
    // For example {"action":"record-area"}.
    return send(QJsonObject{{QStringLiteral("action"), name}}, timeoutMs);
}

bool SingleInstance::send(const QJsonObject &message, int timeoutMs) const
{
    // The running instance may still be starting: retry the connection for a while.
    QLocalSocket socket;
    // Up to 10 attempts of timeoutMs/10 each: with the default 3000 ms, that is 300 ms per try and
    // about 3 seconds in all.
    for (int attempt = 0; attempt < 10; ++attempt) {
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(timeoutMs / 10))
            break;
        socket.abort();
    }
    if (socket.state() != QLocalSocket::ConnectedState)
        return false;
    // The trailing newline ends the message, because the receiver only handles complete lines.
    socket.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // Returns true once the bytes are written; the receiver does not confirm that it handled them.
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

void SingleInstance::readMessages(QLocalSocket *socket)
{
    // A partial line stays buffered until a later readyRead completes it.
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine(kMaxMessageBytes);
        // Malformed JSON yields an empty object, which matches none of the cases below and is
        // dropped.
        const QJsonObject message = QJsonDocument::fromJson(line).object();
        // The checks run in order: reopen first, then a non-empty action, then URLs. A line with
        // both reopen and urls only reopens.
        if (message.value(QStringLiteral("reopen")).toBool()) {
            emit reopenRequested();
            continue;
        }
        if (const QString action = message.value(QStringLiteral("action")).toString(); !action.isEmpty()) {
            emit actionRequested(action);
            continue;
        }
        QList<QUrl> urls;
        for (const QJsonValue &value : message.value(QStringLiteral("urls")).toArray()) {
            // Invalid URLs are skipped, and a message whose URLs are all invalid emits nothing.
            const QUrl url(value.toString(), QUrl::StrictMode);
            if (url.isValid())
                urls.append(url);
        }
        if (!urls.isEmpty())
            emit urlsReceived(urls);
    }
    // A client that sends an endless line is dropped rather than buffered.
    if (socket->bytesAvailable() > kMaxMessageBytes)
        socket->abort();
}
