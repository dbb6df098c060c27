#pragma once
// A request that got no HTTP response at all (no connection, time-out, TLS failure...).
// Keeps Qt's network error so that callers can tell transient failures from others.

#include "support/L10n.h"
#include "support/UserFacingError.h"

#include <QNetworkReply>

class TransportError final : public UserFacingError {
public:
    TransportError(QNetworkReply::NetworkError code, const QString &description)
        : UserFacingError(description), m_code(code)
    {
    }
    // The failure of a reply that got no HTTP status. Qt reports its transfer time-out as a
    // cancellation; we never cancel on our own, so a cancellation at the time-out is a time-out.
    static TransportError fromReply(const QNetworkReply &reply, qint64 elapsedMs, qint64 timeoutMs)
    {
        if (reply.error() == QNetworkReply::OperationCanceledError && elapsedMs >= timeoutMs - 50)
            return TransportError(QNetworkReply::TimeoutError, L10n::tr(QStringLiteral("The request timed out.")));
        return TransportError(reply.error(), reply.errorString());
    }

    QNetworkReply::NetworkError networkError() const { return m_code; }
    QString domain() const override { return QStringLiteral("QNetworkReply"); }
    int code() const override { return int(m_code); }

private:
    QNetworkReply::NetworkError m_code;
};
