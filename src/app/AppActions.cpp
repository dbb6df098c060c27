/*
 * Routes input from outside the menus to the rest of the program through AppState. start()
 * schedules the one-time welcome, reports a missing X11 display, and hooks HotKeys so each key
 * press reaches dispatchHotKey(). dispatchHotKey() hands recording actions to RecordingControl and
 * only logs the others. openUrls() sorts incoming links into sign-in redirects and recording
 * requests. chooseLanguage() stores a language and, after a dialog, can restart the program.
 */
#include "app/AppActions.h"

#include "app/AppState.h"
#include "app/RecordingControl.h"
#include "app/TovrikaUrl.h"
#include "auth/AuthService.h"
#include "dialogs/Alerts.h"
#include "dialogs/Notifier.h"
#include "platform/GlobalKeyGrabber.h"
#include "platform/SettingsStore.h"
#include "platform/Workspace.h"
#include "support/Config.h"
#include "support/FileLog.h"
#include "support/L10n.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

namespace {
// A session counts as Wayland when WAYLAND_DISPLAY is set to anything non-empty, or when
// XDG_SESSION_TYPE is "wayland" in any letter case.
bool isWaylandSession()
{
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0;
}
} // namespace

AppActions::AppActions(AppState &app) : m_app(app) {}

void AppActions::start()
{
    // Comparing with true means both a stored false and a missing value schedule the welcome. It
    // runs a second later from the event loop, and showWelcome() then stores the flag.
    if (m_app.platform().settings.boolValue(QStringLiteral("welcomeShown")) != true)
        QTimer::singleShot(1000, this, &AppActions::showWelcome);
    announceMissingX11();

    HotKeys &hotKeys = m_app.hotKeys();
    // The callback holds a QPointer, so a key press arriving after this object is gone is ignored.
    hotKeys.onAction = [self = QPointer<AppActions>(this)](HotKeys::Action action) {
        if (self)
            self->dispatchHotKey(action);
    };
    hotKeys.installHandlerIfNeeded();
    hotKeys.registerAll();
}

void AppActions::announceMissingX11()
{
    // With keys available nothing is logged or shown. Without them, only a Wayland session also
    // gets a notification.
    if (m_app.platform().keys.available())
        return;
    if (!isWaylandSession()) {
        FileLog::write(QStringLiteral("hotkeys: no X11 display, global hotkeys are off"));
        return;
    }
    FileLog::write(QStringLiteral("wayland session without X11: screen capture and global hotkeys are off"));
    Notifier::show(L10n::tr(QStringLiteral("Tovrika needs an X11 session")),
                   L10n::tr(QStringLiteral("Screen recording, screenshots and hotkeys don't work under Wayland yet. "
                                           "Log in with an X11 session to use them.")));
}

void AppActions::dispatchHotKey(HotKeys::Action action)
{
    const AppPhase &phase = m_app.phase();
    // A hotkey outside the idle phase is still dispatched; the phase is only written to the log.
    if (!phase.is(AppPhase::Kind::idle))
        FileLog::write(QStringLiteral("hotkey %1 while phase %2").arg(HotKeys::caseName(action), phase.description()));
    RecordingControl &recording = m_app.recording();
    switch (action) {
    case HotKeys::Action::toggleAreaRecording:
        // false asks for an area recording and true, below, a full-screen one.
        recording.toggleRecording(false);
        break;
    case HotKeys::Action::toggleFullScreenRecording:
        recording.toggleRecording(true);
        break;
    case HotKeys::Action::quickRecord:
        recording.quickRecordLastSelection();
        break;
    case HotKeys::Action::gifRecording:
        recording.startGifRecording();
        break;
    case HotKeys::Action::screenshot:
    // These five actions are only logged by their case name here.
    case HotKeys::Action::screenshotToClipboard:
    case HotKeys::Action::delayedScreenshot:
    case HotKeys::Action::screenshotAnnotate:
    case HotKeys::Action::copyTextFromScreen:
        FileLog::write(QStringLiteral("hotkey %1: screenshots are not part of this build").arg(HotKeys::caseName(action)));
        break;
    }
}

void AppActions::openUrls(const QList<QUrl> &urls)
{
    for (const QUrl &url : urls) {
        // Redirects are checked first. A redirect the auth service does not take is logged and
        // dropped, and a link that is neither kind is skipped without a log line.
        if (TovrikaUrl::isAuthRedirect(url)) {
            if (!m_app.auth().deliverRedirect(url))
                FileLog::write(QStringLiteral("url: sign-in redirect while no sign-in waits"));
            continue;
        }
        if (!TovrikaUrl::isRecordRequest(url))
            continue;
        // Each record request in the list is handled on its own, so two such links make two start
        // attempts.
        FileLog::write(QStringLiteral("url: area recording requested (%1)").arg(url.toString()));
        // Refused by the capture gate while another capture is under way.
        m_app.recording().startAreaRecording();
    }
}

void AppActions::reopen()
{
    FileLog::write(QStringLiteral("reopen requested"));
    // Reopening only asks for the window through the state's signal.
    emit m_app.windowRequested();
}

void AppActions::showWelcome()
{
    // The flag is written before the notification, so the welcome is not shown again on later
    // starts.
    m_app.platform().settings.setValue(QStringLiteral("welcomeShown"), true);
    Notifier::show(L10n::tr(QStringLiteral("Welcome to Tovrika!")),
                   L10n::tr(QStringLiteral("Tovrika lives in the system tray, near the clock. Click the icon to record.")));
    emit m_app.windowRequested();
}

void AppActions::openCapturesFolder()
{
    const QString folder = Config::capturesFolder();
    // The folder is created first, so the first open finds it present; a failed open is only
    // logged.
    QDir().mkpath(folder);
    if (!m_app.platform().workspace.open(QUrl::fromLocalFile(folder)))
        FileLog::write(QStringLiteral("open captures folder failed: %1").arg(folder));
}

QCoro::Task<> AppActions::chooseLanguage(QString code)
{
    // Choosing the language already in force does nothing and shows no dialog.
    if (code == m_app.languageOverride())
        co_return;
    // The choice is stored before the dialog, so it holds whatever the user answers.
    m_app.setLanguageOverride(code);

    // The dialog is awaited, so the guard stops the restart if this object is destroyed meanwhile.
    QPointer<AppActions> self(this);
    auto *box = Alerts::make(QMessageBox::Information, L10n::tr(QStringLiteral("Relaunch Tovrika to show it in the new language.")), {});
    QPushButton *relaunch = box->addButton(L10n::tr(QStringLiteral("Relaunch Now")), QMessageBox::AcceptRole);
    box->addButton(L10n::tr(QStringLiteral("Later")), QMessageBox::RejectRole);
    Alerts::present(box);
    co_await Alerts::finished(box);
    // Any outcome but the Relaunch button, including closing the box, leaves the new language for
    // the next start.
    if (!self || box->clickedButton() != static_cast<QAbstractButton *>(relaunch))
        co_return;

    // A detached shell starts the program again once this instance has let go of its socket.
    QProcess::startDetached(QStringLiteral("/bin/sh"),
                            {QStringLiteral("-c"), QStringLiteral("sleep 0.7; exec \"$0\""),
                             QCoreApplication::applicationFilePath()});
    // The shell gets the program path as $0 and runs it with exec after 0.7 seconds, while quit()
    // ends this instance at once.
    QCoreApplication::quit();
}
