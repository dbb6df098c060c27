#pragma once
// Sends the end of the log to the service: when the user asks ("Send Diagnostics"), and once a
// day at most on its own when sign-in trouble keeps coming back. Secrets and e-mail addresses
// are masked before anything leaves the machine. Main thread only.

#include <QObject>
#include <QString>
#include <optional>
#include <qcorotask.h>

class AppState;

class Diagnostics final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 tailBytes = 160000;
    static constexpr qint64 troubleWindowSeconds = 86400;
    static inline const QString troubleKey = QStringLiteral("diagnosticsTrouble");
    static inline const QString lastAutoKey = QStringLiteral("diagnosticsLastAuto");

    explicit Diagnostics(AppState &app);
    ~Diagnostics() override;

    // Start-up: every line written to the log from now on reaches observe() on the main thread.
    void start();

    // Counts sign-in trouble; the third time within 24 hours starts one automatic send.
    void observe(const QString &message);
    static bool isTrouble(const QString &message);

    // Nothing on success, otherwise the text to show.
    QCoro::Task<std::optional<QString>> send(bool automatic);
    bool isSending() const { return m_sending; }

private:
    QList<qint64> troubleTimes() const;

    AppState &m_app;
    bool m_sending = false;
    std::optional<int> m_logObserver;
};
