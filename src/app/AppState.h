#pragma once
// The one long-lived object of the program. It holds the state that the tray menu and windows
// observe (phase, elapsed time, signed-in user, settings, recents), reads and writes the
// settings, and owns the services and the controllers that carry out the user's actions:
// recording control, finishing, publishing, session and app-level actions. Main thread only.

#include "app/AppPhase.h"
#include "app/CaptureServices.h"
#include "app/LastSelection.h"
#include "app/RecentCapture.h"
#include "platform/Platform.h"
#include "service/WireRecords.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class AccountActions;
class ApiClient;
class AppActions;
class AuthService;
class CaptureGate;
class Diagnostics;
class FinishingAttempts;
class HotKeySettingsController;
class HotKeys;
class InterruptedRecordings;
class Publisher;
class RecordingControl;
class RecordingFinisher;
class SessionActions;
class UpdaterService;

class AppState final : public QObject {
    Q_OBJECT
public:
    using Phase = AppPhase;

    // Shares of at most this many bytes are accepted by the service ("2 GB").
    static constexpr qint64 shareLimitBytes = 2'147'483'648;

    explicit AppState(Platform platform, QObject *parent = nullptr);
    AppState(Platform platform, CaptureServices services, QObject *parent = nullptr);
    ~AppState() override;

    // The running program's state, once start-up is over.
    static AppState *shared();

    // ---- Services ----
    const Platform &platform() const { return m_platform; }
    AuthService &auth() { return *m_auth; }
    // The web service client, made on first use and then kept.
    ApiClient &api();
    QNetworkAccessManager &network() { return m_network; }
    CaptureServices &captureServices() { return m_capture; }
    HotKeys &hotKeys() { return *m_hotKeys; }
    HotKeySettingsController &hotKeySettings() { return *m_hotKeySettings; }
    UpdaterService &updater() { return *m_updater; }
    // Grabs the hotkeys again unless the user is recording a new combination.
    void registerHotKeysUnlessSuspended();

    // ---- Controllers ----
    CaptureGate &gate() { return *m_gate; }
    FinishingAttempts &finishing() { return *m_finishing; }
    RecordingControl &recording() { return *m_recording; }
    RecordingFinisher &finisher() { return *m_finisher; }
    Publisher &publisher() { return *m_publisher; }
    SessionActions &session() { return *m_session; }
    AppActions &actions() { return *m_actions; }
    AccountActions &accountActions() { return *m_accountActions; }
    Diagnostics &diagnostics() { return *m_diagnostics; }
    InterruptedRecordings &interruptedRecordings() { return *m_interrupted; }

    // The time the recording clock reads; tests move it.
    QDateTime now() const { return m_clock(); }
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    // ---- Published state (changed() follows every change) ----
    const Phase &phase() const { return m_phase; }
    void setPhase(const Phase &phase);

    const std::optional<QString> &signedInAs() const { return m_signedInAs; }
    void setSignedInAs(const std::optional<QString> &name);
    bool signingIn() const { return m_signingIn; }
    void setSigningIn(bool on);
    // Whether the updater both checks and downloads on its own; AccountActions changes it.
    bool automaticUpdates() const { return m_automaticUpdates; }
    void setAutomaticUpdates(bool on);
    const QString &elapsed() const { return m_elapsed; }
    void setElapsed(const QString &text);
    bool annotatingScreenshot() const { return m_annotatingScreenshot; }
    void setAnnotatingScreenshot(bool on);
    bool recordingPaused() const { return m_recordingPaused; }
    void setRecordingPaused(bool paused);
    const std::optional<LastSelection> &lastSelection() const { return m_lastSelection; }
    void setLastSelection(const std::optional<LastSelection> &selection);
    const QList<RecentCapture> &recentCaptures() const { return m_recentCaptures; }
    void setRecentCaptures(const QList<RecentCapture> &captures);
    // The link of the last capture shared: the reserved one at first, then the final one.
    const std::optional<ShareLink> &lastLink() const { return m_lastLink; }
    void setLastLink(const std::optional<ShareLink> &link);

    // Library state (filled by the control panel's library).
    const QString &libraryQuery() const { return m_libraryQuery; }
    const QString &libraryError() const { return m_libraryError; }
    bool libraryLoading() const { return m_libraryLoading; }
    const std::optional<QString> &libraryFolderId() const { return m_libraryFolderId; }

    // ---- Settings: each setter changes the field, then writes it to the settings store ----
    bool micEnabled() const { return m_micEnabled; }
    void setMicEnabled(bool on);
    bool systemAudioEnabled() const { return m_systemAudioEnabled; }
    void setSystemAudioEnabled(bool on);
    bool askForCaptureName() const { return m_askForCaptureName; }
    void setAskForCaptureName(bool on);
    bool askForViewers() const { return m_askForViewers; }
    void setAskForViewers(bool on);
    bool notifyOnStart() const { return m_notifyOnStart; }
    void setNotifyOnStart(bool on);
    bool annotateScreenshots() const { return m_annotateScreenshots; }
    void setAnnotateScreenshots(bool on);
    bool useSystemScreenshotTool() const { return m_useSystemScreenshotTool; }
    void setUseSystemScreenshotTool(bool on);
    int screenshotDelaySeconds() const { return m_screenshotDelaySeconds; }
    void setScreenshotDelaySeconds(int seconds);
    const QString &languageOverride() const { return m_languageOverride; }
    // Stores the language; the relaunch offer is the app actions' business.
    void setLanguageOverride(const QString &code);
    const std::optional<QString> &micDeviceID() const { return m_micDeviceID; }
    void setMicDeviceID(const std::optional<QString> &id);
    const std::optional<QString> &cameraDeviceID() const { return m_cameraDeviceID; }
    void setCameraDeviceID(const std::optional<QString> &id);
    const QString &cameraCorner() const { return m_cameraCorner; }
    void setCameraCorner(const QString &corner);
    // Kept by the desktop's autostart folder rather than the settings file.
    bool launchAtLogin() const { return m_launchAtLogin; }
    void setLaunchAtLogin(bool on);
    // Read only: written by the service's web settings of older versions.
    bool closedCaptions() const { return m_closedCaptions; }
    const QString &captionLanguage() const { return m_captionLanguage; }
    const QString &voiceOver() const { return m_voiceOver; }

signals:
    // Any published field changed.
    void changed();
    void phaseChanged(const AppPhase &oldPhase);
    // The user asked for the program's window (reopen, welcome).
    void windowRequested();
    // The user asked to look for a newer version now.
    void updateCheckRequested();

private:
    void readSettings();
    void writeSetting(const QString &key, bool value);
    void writeSetting(const QString &key, int value);
    void writeSetting(const QString &key, const QString &value);
    void writeSetting(const QString &key, const std::optional<QString> &value);
    template <typename T>
    void assignSetting(T &field, const T &value, const QString &key);
    template <typename T>
    void assign(T &field, const T &value);

    Platform m_platform;
    std::function<QDateTime()> m_clock = [] { return QDateTime::currentDateTimeUtc(); };

    Phase m_phase;
    std::optional<QString> m_signedInAs;
    bool m_signingIn = false;
    bool m_launchAtLogin = false;
    bool m_automaticUpdates = true;
    QString m_elapsed = QStringLiteral("0:00");
    bool m_micEnabled = true;
    bool m_systemAudioEnabled = false;
    bool m_askForCaptureName = false;
    bool m_annotateScreenshots = false;
    bool m_annotatingScreenshot = false;
    QString m_languageOverride;
    int m_screenshotDelaySeconds = 5;
    bool m_useSystemScreenshotTool = false;
    bool m_askForViewers = false;
    bool m_notifyOnStart = false;
    bool m_closedCaptions = false;
    QString m_captionLanguage = QStringLiteral("en");
    QString m_voiceOver = QStringLiteral("off");
    std::optional<QString> m_micDeviceID;
    std::optional<QString> m_cameraDeviceID;
    QString m_cameraCorner = QStringLiteral("off");
    std::optional<LastSelection> m_lastSelection;
    bool m_recordingPaused = false;
    QList<RecentCapture> m_recentCaptures;
    std::optional<ShareLink> m_lastLink;
    QString m_libraryQuery;
    QString m_libraryError;
    bool m_libraryLoading = false;
    std::optional<QString> m_libraryFolderId;

    CaptureServices m_capture;
    std::unique_ptr<HotKeys> m_hotKeys;
    std::unique_ptr<HotKeySettingsController> m_hotKeySettings;
    QNetworkAccessManager m_network;
    std::unique_ptr<UpdaterService> m_updater;
    std::unique_ptr<AuthService> m_auth;
    std::unique_ptr<ApiClient> m_api;

    std::unique_ptr<CaptureGate> m_gate;
    std::unique_ptr<FinishingAttempts> m_finishing;
    std::unique_ptr<RecordingControl> m_recording;
    std::unique_ptr<RecordingFinisher> m_finisher;
    std::unique_ptr<Publisher> m_publisher;
    std::unique_ptr<SessionActions> m_session;
    std::unique_ptr<AppActions> m_actions;
    std::unique_ptr<Diagnostics> m_diagnostics;
    std::unique_ptr<AccountActions> m_accountActions;
    std::unique_ptr<InterruptedRecordings> m_interrupted;
};
