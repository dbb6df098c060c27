/*
 * Sends one desktop portal call and waits for its answer, which comes as a Response signal on a
 * Request object rather than as the call's reply. send adds a fresh handle_token to the call's
 * options and works out the Request path the portal will use from the bus's unique name and that
 * token. It starts listening on that path before the call goes out. A temporary PortalRequest
 * passes the signal on as answered, which both fills a local slot and ends the timed wait. listen
 * and stopListening keep m_path naming the one path that is connected.
 */
#include "screencast/PortalRequest.h"

#include <QCoreApplication>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <atomic>
#include <qcorodbuspendingcall.h>
#include <qcorosignal.h>

namespace {
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
} // namespace

QString PortalRequest::newToken()
{
    // The counter is atomic and shared by every caller in the process, so tokens taken in one
    // process differ from each other, and the pid keeps them apart from another process's tokens.
    static std::atomic<int> counter{0};
    return QStringLiteral("tovrika%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
}

bool PortalRequest::listen(const QString &path)
{
    // Any earlier subscription is dropped first, so at most one path is watched. This is what lets
    // send move to the path the portal actually returned.
    stopListening();
    m_path = path;
    return QDBusConnection::sessionBus().connect(QString(), path, kRequestInterface, QStringLiteral("Response"), this,
                                                 SLOT(onResponse(uint, QVariantMap)));
}

void PortalRequest::stopListening()
{
    if (m_path.isEmpty())
        return;
    QDBusConnection::sessionBus().disconnect(QString(), m_path, kRequestInterface, QStringLiteral("Response"), this,
                                             SLOT(onResponse(uint, QVariantMap)));
    m_path.clear();
}

void PortalRequest::onResponse(uint code, const QVariantMap &results)
{
    emit answered(code, results);
}

QCoro::Task<PortalResponse> PortalRequest::send(QDBusMessage call, std::chrono::milliseconds timeout)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    PortalResponse response;
    if (!bus.isConnected()) {
        response.error = QStringLiteral("no session bus");
        co_return response;
    }
    const QString token = newToken();
    QList<QVariant> arguments = call.arguments();
    // The last argument is taken as the options map. With no arguments an empty map is made, so
    // the map holding handle_token becomes the only argument.
    QVariantMap options = arguments.isEmpty() ? QVariantMap() : arguments.takeLast().toMap();
    options.insert(QStringLiteral("handle_token"), token);
    arguments.append(options);
    call.setArguments(arguments);

    // The portal names the Request after our unique name and the token.
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString expected = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);

    PortalRequest request;
    request.listen(expected);
    // The answer may come before the reply is read: queue it.
    std::optional<std::tuple<uint, QVariantMap>> early;
    connect(&request, &PortalRequest::answered, &request,
            [&early](uint code, const QVariantMap &results) { early.emplace(code, results); });

    QDBusPendingCall pending = bus.asyncCall(call, int(timeout.count()));
    const QDBusMessage reply = co_await pending;
    if (reply.type() == QDBusMessage::ErrorMessage) {
        response.error = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        co_return response;
    }
    const QString actual = reply.arguments().isEmpty() ? QString() : reply.arguments().first().value<QDBusObjectPath>().path();
    if (!actual.isEmpty() && actual != expected && !early) // a portal older than handle_token
        request.listen(actual);

    if (!early) {
        const auto answer = co_await qCoro(&request, &PortalRequest::answered, timeout);
        // early is checked again because the connected lambda records every answer too. Only when
        // neither the awaited signal nor the lambda produced one is it a timeout.
        if (!answer && !early) {
            response.error = QStringLiteral("the desktop portal did not answer");
            request.stopListening();
            co_return response;
        }
        if (answer)
            early = *answer;
    }
    request.stopListening();
    // early is always set here: either the lambda caught the answer before the reply was read, or
    // the awaited signal supplied it.
    response.code = std::get<0>(*early);
    response.results = std::get<1>(*early);
    co_return response;
}
