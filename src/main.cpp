// Tovrika: the tray program. A second start hands its URL, its --action (or a reopen) to the
// running one.

#include "app/AppActions.h"
#include "app/AppState.h"
#include "app/RecordingControl.h"
#include "support/AppVersion.h"
#include "support/Config.h"
#include "app/SingleInstance.h"
#include "auth/Keychain.h"
#include "platform/SettingsStore.h"
#include "platform/linux/DesktopSession.h"
#include "platform/linux/LinuxPlatform.h"
#include "support/FileLog.h"
#include "support/L10n.h"
#include "dialogs/Notifier.h"
#include "ui/ControlPanelController.h"
#include "ui/RecordingHUDController.h"
#include "hotkeys/ActionNames.h"
#include "ui/TrayController.h"

#include <QApplication>
#include <QTimer>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Only arguments that parse strictly as URLs with a scheme count; plain paths and options such as
// --action are left out.
QList<QUrl> urlsFromArguments(int argc, char **argv)
{
    QList<QUrl> urls;
    for (int i = 1; i < argc; ++i) {
        const QUrl url(QString::fromLocal8Bit(argv[i]), QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty())
            urls.append(url);
    }
    return urls;
}

// `--action NAME` or `--action=NAME`: the hotkey action to run, for desktops without a
// global-shortcut service. Empty when there is none.
QString actionFromArguments(int argc, char **argv)
{
    const QLatin1String option("--action");
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == option)
            return i + 1 < argc ? QString::fromLocal8Bit(argv[i + 1]) : QStringLiteral("?");
        if (argument.startsWith(option + QLatin1Char('=')))
            return argument.mid(option.size() + 1);
    }
    return {};
}

// The one action without a hotkey of its own: on a desktop without a tray it has no other way in.
const QLatin1String kRecordWithTranslation("record-with-translation");

// A name is known if ActionNames maps it to a hotkey action or if it is record-with-translation.
bool isKnownAction(const QString &name)
{
    return ActionNames::fromCommandName(name) || name == kRecordWithTranslation;
}

// Unknown names are only logged, whether they come from this start or are handed over by another
// one.
void runAction(AppState &state, const QString &name)
{
    if (const auto action = ActionNames::fromCommandName(name))
        state.actions().dispatchHotKey(*action);
    else if (name == kRecordWithTranslation)
        state.recording().recordWithTranslation();
    else
        FileLog::write(QStringLiteral("action: unknown action %1").arg(name));
}

// SIGTERM and SIGINT end the event loop normally, so the instance lock is let go.
int g_signalPipe[2] = {-1, -1};
void onTerminationSignal(int)
{
    // The handler only calls write(), which may run inside a signal handler; the byte makes the
    // read end readable on the main loop.
    const char byte = 1;
    [[maybe_unused]] const auto ignored = ::write(g_signalPipe[1], &byte, 1);
}
void quitOnTerminationSignals(QCoreApplication &app)
{
    // If the socket pair cannot be made, SIGTERM and SIGINT keep their default action.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    // When the read end becomes readable, the notifier quits the event loop from the main thread.
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGTERM, onTerminationSignal);
    std::signal(SIGINT, onTerminationSignal);
}
} // namespace

int main(int argc, char **argv)
{
    const QList<QUrl> urls = urlsFromArguments(argc, argv);
    const QString action = actionFromArguments(argc, argv);
    // Checked before the instance lock, so a misspelt action exits with status 2 and the list of
    // names. It neither starts the program nor reaches a running instance.
    if (!action.isEmpty() && !isKnownAction(action)) {
        std::fprintf(stderr, "tovrika: unknown action \"%s\"; the actions are: %s\n", qPrintable(action),
                     qPrintable((ActionNames::all() << kRecordWithTranslation).join(QStringLiteral(", "))));
        return 2;
    }

    SingleInstance instance;
    if (!instance.tryLock()) {
        // A core application without a GUI is enough to talk to the running instance.
        QCoreApplication handOverApp(argc, argv);
        // With an action, only the action is handed over and any URLs are dropped.
        if (action.isEmpty() ? instance.handOver(urls) : instance.handOverAction(action))
            return 0;
        std::fprintf(stderr, "tovrika: another Tovrika is running but did not answer on %s\n",
                     qPrintable(instance.socketPath()));
        return 1;
    }

    // Runs before the QApplication is constructed.
    DesktopSession::prepareQt();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tovrika"));
    QApplication::setApplicationVersion(AppVersion::label());
    QApplication::setDesktopFileName(QStringLiteral("tovrika"));
    // A tray program keeps running when it has no window open.
    QApplication::setQuitOnLastWindowClosed(false);
    quitOnTerminationSignals(app);

    FileLog::write(QStringLiteral("launch: Tovrika %1, pid %2").arg(AppVersion::label()).arg(QCoreApplication::applicationPid()));
    LinuxPlatform linuxPlatform;
    const Platform platform = linuxPlatform.platform();
    // The language override is applied before any translated text or layout direction is chosen.
    L10n::useLanguageOverride(platform.settings.textValue(QStringLiteral("languageOverride")).value_or(QString()));
    QApplication::setLayoutDirection(L10n::layoutDirection(L10n::interfaceLanguage()));
    Notifier::setBackend(&platform.notifications);
    Keychain::setStore(&platform.credentials);
    FileLog::write(QStringLiteral("captures folder: %1").arg(Config::capturesFolder()));
    FileLog::write(QStringLiteral("service: api %1, authority %2")
                       .arg(Config::apiBase().toString(), Config::service().authority.toString()));

    instance.listen();
    AppState state(platform);
    TrayController tray(state);
    ControlPanelController panel(state);
    RecordingHUDController hud(state);
    QObject::connect(&instance, &SingleInstance::urlsReceived, &state.actions(), &AppActions::openUrls);
    QObject::connect(&instance, &SingleInstance::reopenRequested, &state.actions(), &AppActions::reopen);
    QObject::connect(&instance, &SingleInstance::actionRequested, &state.actions(),
                     [&state](const QString &name) { runAction(state, name); });
    if (!action.isEmpty())
        QTimer::singleShot(0, &state.actions(), [&state, action] { runAction(state, action); });
    if (!urls.isEmpty())
        state.actions().openUrls(urls);

    const int status = QApplication::exec();
    FileLog::write(QStringLiteral("quit"));
    // The backends are reset before `platform`, whose members they point to, goes out of scope at
    // the end of main.
    Notifier::setBackend(nullptr);
    Keychain::setStore(nullptr);
    return status;
}
