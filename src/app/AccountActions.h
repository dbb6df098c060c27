#pragma once
// The program-wide actions of the Settings menu and the control panel that are not about
// signing in: automatic updates and the interactive update check (also asked for by the
// update-required alert), sending diagnostics, the hotkey settings window, and starting
// Tovrika Region Share.

#include <QObject>
#include <QString>
#include <optional>
#include <qcorotask.h>

class AppState;

class AccountActions final : public QObject {
    Q_OBJECT
public:
    static inline const QString regionShareProgram = QStringLiteral("tovrika-region-share");

    explicit AccountActions(AppState &app);

    // Start-up: the automatic-updates switch read from the updater, scheduled update checks,
    // and the update-required alert's "Check for Updates…" connected.
    void start();

    // On: checking, then downloading, automatically. Off: downloading, then checking, no more.
    void setAutomaticUpdates(bool on);
    void checkForUpdates();
    // The menu's "Send Diagnostics", with its notification.
    QCoro::Task<> sendDiagnostics();
    void customizeHotKeys();

    // The Region Share program beside this one, else the one on PATH, else nothing.
    std::optional<QString> regionShareAppURL() const;
    void openRegionShare();
    // Where regionShareAppURL() looks (tests point it elsewhere).
    void setRegionShareSearch(const QString &programFolder, const QString &searchPath);

private:
    AppState &m_app;
    QString m_programFolder;
    QString m_searchPath;
};
