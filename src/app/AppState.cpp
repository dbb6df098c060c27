/*
 * Holds the program's shared state and owns its services and controllers. The constructor builds
 * services from Platform and reads stored settings. It then creates controllers that keep a
 * reference back to this object, starts them and publishes the object through shared(). Setters
 * either only change a field or also write the setting, and emit changed(). setPhase() also tells
 * FinishingAttempts about entering or leaving processing. The destructor resets the controllers
 * before the services they use are destroyed.
 */
#include "app/AppState.h"

#include "app/AccountActions.h"
#include "app/AppActions.h"
#include "app/CaptureGate.h"
#include "app/Diagnostics.h"
#include "app/FinishingAttempts.h"
#include "app/InterruptedRecordings.h"
#include "app/Publisher.h"
#include "app/RecordingControl.h"
#include "app/RecordingFinisher.h"
#include "app/SessionActions.h"
#include "auth/AuthService.h"
#include "dialogs/Notifier.h"
#include "hotkeys/HotKeySettingsController.h"
#include "hotkeys/HotKeys.h"
#include "platform/DesktopNotifications.h"
#include "platform/LoginItem.h"
#include "platform/SettingsStore.h"
#include "service/ApiClient.h"
#include "support/Config.h"
#include "support/FileLog.h"
#include "support/L10n.h"
#include "updates/UpdaterService.h"

#include <QDir>
#include <QPointer>

namespace {
// A QPointer: shared() returns null until the constructor's last line and again once this object
// is destroyed.
QPointer<AppState> g_shared;

// The caption languages readSettings() accepts; any other stored value falls back to "en".
const QStringList kCaptionLanguages = {
    QStringLiteral("en"), QStringLiteral("pt-BR"), QStringLiteral("pt-PT"), QStringLiteral("es"),
    QStringLiteral("fr"), QStringLiteral("de"), QStringLiteral("it"), QStringLiteral("ja"),
    QStringLiteral("hi"), QStringLiteral("ar"), QStringLiteral("he"),
};
} // namespace

// Delegates to the full constructor, with live capture services built from the same platform.
AppState::AppState(Platform platform, QObject *parent)
    : AppState(platform, CaptureServices::live(platform), parent)
{
}

AppState::AppState(Platform platform, CaptureServices services, QObject *parent)
    : QObject(parent)
    , m_platform(platform)
    , m_capture(std::move(services))
{
    m_launchAtLogin = m_platform.loginItem.isEnabled();
    // Services are built first and settings read next, so both exist before any controller below
    // takes a reference to this object.
    m_auth = std::make_unique<AuthService>(m_platform.settings, m_platform.webAuth, m_network);
    m_hotKeys = std::make_unique<HotKeys>(m_platform.settings, m_platform.keys);
    m_hotKeySettings = std::make_unique<HotKeySettingsController>(*m_hotKeys, m_platform.desktopShortcuts);
    m_updater = std::make_unique<UpdaterService>(m_platform.settings, m_network);
    readSettings();

    // The predicate reads the phase each time the gate asks, so it reports true only while the
    // phase is idle.
    m_gate = std::make_unique<CaptureGate>([this] { return m_phase.is(Phase::Kind::idle); });
    m_finishing = std::make_unique<FinishingAttempts>(*this);
    m_recording = std::make_unique<RecordingControl>(*this);
    m_finisher = std::make_unique<RecordingFinisher>(*this);
    m_publisher = std::make_unique<Publisher>(*this);
    m_session = std::make_unique<SessionActions>(*this);
    m_actions = std::make_unique<AppActions>(*this);
    m_diagnostics = std::make_unique<Diagnostics>(*this);
    m_accountActions = std::make_unique<AccountActions>(*this);
    m_interrupted = std::make_unique<InterruptedRecordings>(*this);

    // Only the captures folder's creation is attempted here; its result is not checked.
    QDir().mkpath(Config::capturesFolder()); // a failure shows up when a capture is written
    // Missing notifications are only logged, with the platform's reason.
    if (!m_platform.notifications.available())
        FileLog::write(QStringLiteral("notifications: unavailable (%1); notifications are only logged")
                           .arg(m_platform.notifications.unavailableReason()));

    // Controllers are started only after all of them exist, in this order: account actions,
    // session, diagnostics, app actions, then leftover recordings.
    m_accountActions->start();
    m_session->start();
    m_diagnostics->start();
    m_actions->start();
    m_interrupted->rescueLeftovers();
    // Set last, so shared() stays null while the constructor is still running.
    g_shared = this;
}

// Controllers go first: their pending steps hold references to the services.
AppState::~AppState()
{
    // Only the controllers are reset here, in this order. The remaining unique_ptr members, the
    // services among them, are destroyed after the body, by the members' own destructors.
    m_accountActions.reset();
    m_diagnostics.reset();
    m_interrupted.reset();
    m_actions.reset();
    m_session.reset();
    m_publisher.reset();
    m_finisher.reset();
    m_recording.reset();
    m_finishing.reset();
}

AppState *AppState::shared()
{
    return g_shared.data();
}

// Created on first use and then reused; it needs the auth service, which exists from construction
// on.
ApiClient &AppState::api()
{
    if (!m_api)
        m_api = std::make_unique<ApiClient>(*m_auth, m_network, m_platform.settings);
    return *m_api;
}

void AppState::registerHotKeysUnlessSuspended()
{
    // Does nothing while HotKeys reports itself suspended.
    if (!m_hotKeys->isSuspended())
        m_hotKeys->registerAll();
}

void AppState::readSettings()
{
    const SettingsStore &store = m_platform.settings;
    // A missing setting takes a default: the microphone on, the other switches off, a 5-second
    // delay, no language override and camera corner "off". Missing device IDs stay empty
    // optionals.
    m_micEnabled = store.boolValue(QStringLiteral("micEnabled")).value_or(true);
    m_systemAudioEnabled = store.boolValue(QStringLiteral("systemAudioEnabled")).value_or(false);
    m_askForCaptureName = store.boolValue(QStringLiteral("askForCaptureName")).value_or(false);
    m_askForViewers = store.boolValue(QStringLiteral("askForViewers")).value_or(false);
    m_notifyOnStart = store.boolValue(QStringLiteral("notifyOnStart")).value_or(false);
    m_annotateScreenshots = store.boolValue(QStringLiteral("annotateScreenshots")).value_or(false);
    m_useSystemScreenshotTool = store.boolValue(QStringLiteral("useSystemScreenshotTool")).value_or(false);
    m_screenshotDelaySeconds = int(store.intValue(QStringLiteral("screenshotDelaySeconds")).value_or(5));
    m_languageOverride = store.textValue(QStringLiteral("languageOverride")).value_or(QString());
    m_micDeviceID = store.textValue(QStringLiteral("micDeviceID"));
    m_cameraDeviceID = store.textValue(QStringLiteral("cameraDeviceID"));
    m_cameraCorner = store.textValue(QStringLiteral("cameraCorner")).value_or(QStringLiteral("off"));
    m_closedCaptions = store.boolValue(QStringLiteral("closedCaptions")).value_or(false);

    const QString caption = store.textValue(QStringLiteral("captionLanguage")).value_or(QStringLiteral("en"));
    // An unknown stored code such as "zh" reads as "en"; the stored value itself is not rewritten.
    m_captionLanguage = kCaptionLanguages.contains(caption) ? caption : QStringLiteral("en");
    const QString voice = store.textValue(QStringLiteral("voiceOver")).value_or(QStringLiteral("off"));
    // Only "f" or "m" are kept; any other value, such as "x", reads as "off".
    m_voiceOver = (voice == QLatin1String("f") || voice == QLatin1String("m")) ? voice : QStringLiteral("off");

    // Undecodable records leave the field as it was; the stored value stays until the next write.
    if (const auto data = store.dataValue(QStringLiteral("lastSelection")))
        if (const auto selection = LastSelection::fromJson(*data))
            m_lastSelection = selection;
    if (const auto data = store.dataValue(QStringLiteral("recentCaptures")))
        if (const auto captures = RecentCapture::listFromJson(*data))
            m_recentCaptures = *captures;
}

// ---- Published fields ----

template <typename T>
void AppState::assign(T &field, const T &value)
{
    // Emits changed() only on a real change: setting a field that is already true to true is
    // silent.
    if (field == value)
        return;
    field = value;
    emit changed();
}

template <typename T>
void AppState::assignSetting(T &field, const T &value, const QString &key)
{
    // Written even when unchanged: assigning a setting again stores it again.
    field = value;
    // T picks the writeSetting overload; an empty optional removes the key.
    writeSetting(key, value);
    emit changed();
}

void AppState::setPhase(const Phase &phase)
{
    // The old phase is kept, so FinishingAttempts gets both sides of the change and phaseChanged
    // carries the phase that was left. Going from processing to idle passes (true, false).
    const Phase oldPhase = m_phase;
    m_phase = phase;
    m_finishing->phaseChanged(oldPhase.is(Phase::Kind::processing), m_phase.is(Phase::Kind::processing));
    emit phaseChanged(oldPhase);
    emit changed();
}

void AppState::setSignedInAs(const std::optional<QString> &name) { assign(m_signedInAs, name); }
void AppState::setSigningIn(bool on) { assign(m_signingIn, on); }
void AppState::setAutomaticUpdates(bool on) { assign(m_automaticUpdates, on); }
void AppState::setElapsed(const QString &text) { assign(m_elapsed, text); }
void AppState::setRecordingPaused(bool paused) { assign(m_recordingPaused, paused); }
void AppState::setLastLink(const std::optional<ShareLink> &link) { assign(m_lastLink, link); }

void AppState::setAnnotatingScreenshot(bool on)
{
    assign(m_annotatingScreenshot, on);
    // The timeout is refreshed even when assign() found the value unchanged.
    m_finishing->refreshTimeout();
}

void AppState::setLastSelection(const std::optional<LastSelection> &selection)
{
    // Stored as JSON when present and removed from storage when empty. changed() fires every time,
    // unlike assign().
    m_lastSelection = selection;
    if (selection)
        m_platform.settings.setValue(QStringLiteral("lastSelection"), selection->toJson());
    else
        m_platform.settings.remove(QStringLiteral("lastSelection"));
    emit changed();
}

void AppState::setRecentCaptures(const QList<RecentCapture> &captures)
{
    m_recentCaptures = captures;
    // An empty list is still written as JSON, so the stored value follows the field.
    m_platform.settings.setValue(QStringLiteral("recentCaptures"), RecentCapture::listToJson(captures));
    emit changed();
}

void AppState::setMicEnabled(bool on) { assignSetting(m_micEnabled, on, QStringLiteral("micEnabled")); }
void AppState::setSystemAudioEnabled(bool on) { assignSetting(m_systemAudioEnabled, on, QStringLiteral("systemAudioEnabled")); }
void AppState::setAskForCaptureName(bool on) { assignSetting(m_askForCaptureName, on, QStringLiteral("askForCaptureName")); }
void AppState::setAskForViewers(bool on) { assignSetting(m_askForViewers, on, QStringLiteral("askForViewers")); }
void AppState::setNotifyOnStart(bool on) { assignSetting(m_notifyOnStart, on, QStringLiteral("notifyOnStart")); }
void AppState::setAnnotateScreenshots(bool on) { assignSetting(m_annotateScreenshots, on, QStringLiteral("annotateScreenshots")); }
void AppState::setUseSystemScreenshotTool(bool on) { assignSetting(m_useSystemScreenshotTool, on, QStringLiteral("useSystemScreenshotTool")); }
void AppState::setScreenshotDelaySeconds(int seconds) { assignSetting(m_screenshotDelaySeconds, seconds, QStringLiteral("screenshotDelaySeconds")); }
void AppState::setMicDeviceID(const std::optional<QString> &id) { assignSetting(m_micDeviceID, id, QStringLiteral("micDeviceID")); }
void AppState::setCameraDeviceID(const std::optional<QString> &id) { assignSetting(m_cameraDeviceID, id, QStringLiteral("cameraDeviceID")); }
void AppState::setCameraCorner(const QString &corner) { assignSetting(m_cameraCorner, corner, QStringLiteral("cameraCorner")); }

void AppState::writeSetting(const QString &key, bool value) { m_platform.settings.setValue(key, value); }
// An int is widened to qint64 for the store.
void AppState::writeSetting(const QString &key, int value) { m_platform.settings.setValue(key, qint64(value)); }
void AppState::writeSetting(const QString &key, const QString &value) { m_platform.settings.setValue(key, value); }

void AppState::writeSetting(const QString &key, const std::optional<QString> &value)
{
    // An empty optional removes the key, so readSettings() later finds it missing and leaves the
    // optional empty.
    if (value)
        m_platform.settings.setValue(key, *value);
    else
        m_platform.settings.remove(key);
}

void AppState::setLanguageOverride(const QString &code)
{
    assignSetting(m_languageOverride, code, QStringLiteral("languageOverride"));
}

void AppState::setLaunchAtLogin(bool on)
{
    // The login item is changed first. On an error the field keeps its old value and the error is
    // shown. On success assign() records the new state.
    if (const auto error = m_platform.loginItem.setEnabled(on)) {
        Notifier::show(L10n::tr(QStringLiteral("Launch at Login")), *error);
        emit changed(); // the toggle shows the unchanged state again
        return;
    }
    assign(m_launchAtLogin, on);
}
