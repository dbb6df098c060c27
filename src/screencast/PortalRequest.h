#pragma once
// One call of a desktop portal method that answers through a Request object: the call returns
// at once and the result comes later in the Request's Response signal. We listen on the path
// the portal will use before calling, so an answer cannot slip by.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <optional>
#include <qcorotask.h>

struct PortalResponse {
    // 0: done; 1: the person cancelled; 2: ended otherwise. Absent results mean a D-Bus error
    // or no answer in time, told in `error`.
    uint code = 2;
    QVariantMap results;
    QString error;
    bool ok() const { return code == 0 && error.isEmpty(); }
};

class PortalRequest final : public QObject {
    Q_OBJECT
public:
    // Sends `call`, whose last argument is its options map (handle_token is added here), and
    // waits for the Response. Never throws.
    static QCoro::Task<PortalResponse> send(QDBusMessage call, std::chrono::milliseconds timeout);
    // A fresh token for handle_token / session_handle_token.
    static QString newToken();

signals:
    void answered(uint code, const QVariantMap &results);

private slots:
    void onResponse(uint code, const QVariantMap &results);

private:
    bool listen(const QString &path);
    void stopListening();
    QString m_path;
};
