#pragma once
// Signing in and out: the session check at start-up and every six hours, the menu's Sign In…
// with the work e-mail hint first, sign-out, and the error alert they share with other flows.

#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>
#include <qcorotask.h>

class AppState;

class SessionActions final : public QObject {
    Q_OBJECT
public:
    explicit SessionActions(AppState &app);

    // Start-up: the stored sign-in, the service callbacks and the periodic check.
    void start();

    QCoro::Task<> verifySession(bool announce);
    // The menu's "Sign In…".
    void signIn();
    void signOut();
    void cancelSignIn();
    // Interactive sign-in with the e-mail hint first; answers whether it succeeded.
    QCoro::Task<bool> runSignIn();
    QCoro::Task<> promptForEmailHintIfNeeded();
    // A plausible work e-mail typed at the hint prompt, trimmed and lower-cased; else nothing.
    static std::optional<QString> acceptableEmailHint(const QString &typed);
    // Logs the failure and shows it in a warning alert.
    QCoro::Task<> presentError(QString title, QString description, QString logDetail);

private:
    AppState &m_app;
    QTimer m_checkTimer;
};
