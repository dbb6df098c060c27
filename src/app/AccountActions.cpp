/*
 * Carries out program-wide actions on an AppState. It mirrors the updater's two automatic flags
 * into the state's single switch, forwards update checks, sends diagnostics with a notification
 * and opens the hotkey settings. It also finds and starts the program named by regionShareProgram.
 * start() reads the updater's flags and connects the check request before it starts the updater.
 */
#include "app/AccountActions.h"

#include "app/AppState.h"
#include "app/Diagnostics.h"
#include "dialogs/Notifier.h"
#include "hotkeys/HotKeySettingsController.h"
#include "support/FileLog.h"
#include "support/L10n.h"
#include "updates/UpdaterService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

AccountActions::AccountActions(AppState &app)
    : m_app(app)
    , m_programFolder(QCoreApplication::applicationDirPath())
    , m_searchPath(qEnvironmentVariable("PATH"))
{
}

void AccountActions::start()
{
    UpdaterService &updater = m_app.updater();
    // The switch reads on only when both checking and downloading are on; either one alone reads
    // as off.
    m_app.setAutomaticUpdates(updater.checksAutomatically() && updater.downloadsAutomatically());
    connect(&m_app, &AppState::updateCheckRequested, this, &AccountActions::checkForUpdates);
    updater.start();
}

void AccountActions::setAutomaticUpdates(bool on)
{
    UpdaterService &updater = m_app.updater();
    if (on) {
        updater.setChecksAutomatically(true);
        updater.setDownloadsAutomatically(true);
    } else {
        updater.setDownloadsAutomatically(false);
        updater.setChecksAutomatically(false);
    }
    // The switch is read back from the updater instead of being taken from on, so it shows what
    // the updater kept.
    m_app.setAutomaticUpdates(updater.checksAutomatically() && updater.downloadsAutomatically());
}

void AccountActions::checkForUpdates()
{
    m_app.updater().checkForUpdates();
}

QCoro::Task<> AccountActions::sendDiagnostics()
{
    // If this object is destroyed while send() is awaited, the guard ends the coroutine with no
    // notification.
    QPointer<AccountActions> self(this);
    const std::optional<QString> failure = co_await m_app.diagnostics().send(false);
    if (!self)
        co_return;
    if (failure)
        Notifier::show(L10n::tr(QStringLiteral("Couldn't send diagnostics")), *failure);
    else
        Notifier::show(L10n::tr(QStringLiteral("Diagnostics sent")), L10n::tr(QStringLiteral("We'll take a look at your log.")));
}

void AccountActions::customizeHotKeys()
{
    m_app.hotKeySettings().show();
}

void AccountActions::setRegionShareSearch(const QString &programFolder, const QString &searchPath)
{
    m_programFolder = programFolder;
    m_searchPath = searchPath;
}

std::optional<QString> AccountActions::regionShareAppURL() const
{
    // A file beside this program is used only if it is a regular, executable file; otherwise PATH
    // is searched.
    const QFileInfo beside(QDir(m_programFolder).filePath(regionShareProgram));
    if (beside.isFile() && beside.isExecutable())
        return beside.absoluteFilePath();
    // Only ':' separates folders and empty entries are dropped, so "::" or an empty search path
    // yields no folders.
    const QStringList folders = m_searchPath.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // An empty list would make the lookup use the process's PATH after all.
    if (folders.isEmpty())
        return std::nullopt;
    const QString onPath = QStandardPaths::findExecutable(regionShareProgram, folders);
    if (!onPath.isEmpty())
        return onPath;
    return std::nullopt;
}

void AccountActions::openRegionShare()
{
    const auto program = regionShareAppURL();
    if (!program)
        return;
    // Detached: it lives on its own and is not ended with this program.
    QProcess process;
    process.setProgram(*program);
    // Standard input comes from the null device, so the started program does not read this one's
    // input.
    process.setStandardInputFile(QProcess::nullDevice());
    if (process.startDetached())
        return;
    // On a failed start the error text is both logged and shown to the user.
    const QString description = process.errorString();
    FileLog::write(QStringLiteral("Region Share launch failed: ") + description);
    Notifier::show(L10n::tr(QStringLiteral("Couldn't open Region Share")), description);
}
