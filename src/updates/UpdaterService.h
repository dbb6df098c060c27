#pragma once
// The program's own updater: reads the update feed (version, build, notes, the Debian package
// with its size, SHA-256 and Ed25519 signature), offers a newer version in its window,
// downloads and verifies the package in the cache folder, and hands it to the system to
// install, then relaunches. Two switches in the settings check on their own (at start-up after
// a delay, then once a day) and download on their own. Its significant events go to the log
// ("updater: found update ...", "updater: download failed for ...", "updater: aborted: ...").
// Main thread only.

#include "updates/PackageInstaller.h"
#include "updates/UpdateRelease.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcorotask.h>

class PackageDownload;
class QNetworkAccessManager;
class SettingsStore;
class UpdateWindow;

class UpdaterService final : public QObject {
    Q_OBJECT
public:
    static inline const QString checksKey = QStringLiteral("updateChecksAutomatically");
    static inline const QString downloadsKey = QStringLiteral("updateDownloadsAutomatically");

    // What the updater works with; the defaults are this program's. Tests change them.
    struct Options {
        QByteArray publicKey;
        QString architecture;
        QString currentVersion;
        QString currentBuild;
        QString cacheFolder;
        PackageInstaller::Commands commands;
        std::chrono::milliseconds startupDelay = std::chrono::minutes(1);
        std::chrono::milliseconds checkInterval = std::chrono::hours(24);
        int feedTimeoutMs = 30000;
    };

    UpdaterService(SettingsStore &settings, QNetworkAccessManager &network, QObject *parent = nullptr);
    ~UpdaterService() override;

    Options &options() { return m_options; }
    PackageDownload &download() { return *m_download; }

    // The two switches; both are on until the user turns them off.
    bool checksAutomatically() const;
    void setChecksAutomatically(bool on);
    bool downloadsAutomatically() const;
    void setDownloadsAutomatically(bool on);

    // Start-up: the first automatic check after the delay, then one a day.
    void start();

    // The interactive check: opens the update window, or brings it forward when it is open.
    void checkForUpdates();
    bool isBusy() const { return m_interactive || m_scheduled; }
    UpdateWindow *window() const { return m_window.get(); }

    // ---- The steps ----
    // The newer release the feed offers, or nothing when this version is the newest.
    // Throws UpdateError: feedUnreachable, feedMalformed, otherArchitecture.
    QCoro::Task<std::optional<UpdateRelease>> findUpdate();
    // The verified package in the cache folder, downloaded (or resumed) when needed. A package
    // that fails a check is deleted. Throws UpdateError.
    QCoro::Task<QString> fetchPackage(UpdateRelease release);
    // A check without the window: logs, downloads when that switch is on, and notifies.
    QCoro::Task<> scheduledCheck();
    QCoro::Task<> interactiveCheck();

    QString packagePath(const UpdateRelease &release) const;

    // Starts the installed program again and quits this one; tests replace it.
    std::function<void()> relaunch;

signals:
    void downloadProgress(qint64 receivedBytes, qint64 totalBytes);
    void verifying();
    void scheduledCheckEnded();

private:
    QCoro::Task<> presentFailure(QString title, QString description);
    void finishInteractive();
    // Shows the window and waits for its answer: anything but its main button hides it and
    // ends the interactive check. Answers whether to go on.
    QCoro::Task<bool> confirmedInWindow();

    SettingsStore &m_settings;
    QNetworkAccessManager &m_network;
    Options m_options;
    std::unique_ptr<PackageDownload> m_download;
    std::unique_ptr<UpdateWindow> m_window;
    QTimer m_startupTimer;
    QTimer m_dailyTimer;
    QString m_programPath;
    bool m_interactive = false;
    bool m_scheduled = false;
    bool m_windowAbandoned = false;
    QString m_announced; // the version last announced by a notification in this run
};
