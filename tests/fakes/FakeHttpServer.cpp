/*
 * Serves scripted replies over loopback TCP. The constructor listens on a free port and wires each
 * accepted socket to serve(). serve() buffers incoming bytes on the socket until both the headers
 * and the declared body are complete, then records the request and writes the next queued reply.
 * Tests build addresses with url() and inspect requests afterwards.
 */
#include "fakes/FakeHttpServer.h"

#include <QTcpSocket>

FakeHttpServer::FakeHttpServer()
{
    // Port 0 lets the system pick a free port, and url() reads back the one it picked.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            // A socket deletes itself once it disconnects, whether the peer closed it or serve()
            // did.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QUrl FakeHttpServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
}

void FakeHttpServer::serve(QTcpSocket *socket)
{
    // Partial reads are kept in a dynamic property on the socket, so each connection gathers its
    // own bytes across readyRead calls.
    QByteArray buffered = socket->property("buffered").toByteArray() + socket->readAll();
    const qsizetype headerEnd = buffered.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        socket->setProperty("buffered", buffered);
        return;
    }
    Request request;
    const QList<QByteArray> lines = buffered.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // colon > 0 skips lines that have no name. Names are lower-cased so lookups such as
        // content-length ignore case, and a repeated header keeps only its last value.
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // A drop reply is taken as soon as the headers are complete, before the body length is
    // checked. The request is therefore recorded with whatever body has arrived so far.
    if (!replies.isEmpty() && replies.first().dropConnection) {
        replies.removeFirst();
        request.body = buffered.mid(headerEnd + 4);
        requests.append(request);
        socket->abort();
        return;
    }
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    // For example, headers ending at offset 100 with Content-Length 20 need 124 bytes buffered.
    // Fewer bytes wait for the next read.
    if (buffered.size() < headerEnd + 4 + length) {
        socket->setProperty("buffered", buffered);
        return;
    }
    request.body = buffered.mid(headerEnd + 4, length);
    socket->setProperty("buffered", QByteArray());
    requests.append(request);

    const Reply reply = replies.isEmpty() ? Reply{500, "{}"} : replies.takeFirst();
    // A stall reply is still consumed and its request recorded, but nothing is written and the
    // socket stays open.
    if (reply.stall)
        return;
    socket->write("HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\nContent-Type: " + reply.contentType
                  + "\r\nContent-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n"
                  + reply.body);
    // Every reply ends its connection, so a later request needs a new connection.
    socket->disconnectFromHost();
}
