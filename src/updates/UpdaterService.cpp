/*
 * Checks a feed for a newer release, downloads and verifies its package, and installs it, either
 * silently on timers or through the update window. findUpdate and fetchPackage are the two steps;
 * scheduledCheck and interactiveCheck chain them and share the busy flags m_scheduled and
 * m_interactive, so a scheduled check never starts while either is set. An interactive check that
 * finds a silent one running cancels its download and waits for scheduledCheckEnded before it
 * opens the window. The longer coroutines keep a QPointer to the service and return without
 * touching members once it is gone after a suspension.
 */
#include "updates/UpdaterService.h"

#include "dialogs/Alerts.h"
#include "dialogs/Notifier.h"
#include "platform/SettingsStore.h"
#include "support/AppVersion.h"
#include "support/Config.h"
#include "support/FileLog.h"
#include "support/L10n.h"
#include "support/XdgPaths.h"
#include "updates/PackageDownload.h"
#include "updates/PackageVerifier.h"
#include "updates/UpdateError.h"
#include "updates/UpdateWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QtConcurrent>
#include <qcorofuture.h>
#include <qcoronetworkreply.h>
#include <qcorosignal.h>

namespace {

// The feed body is capped at 1 MiB (1024 × 1024 bytes); findUpdate reads one byte more so that a
// larger body can be told apart from one of exactly this size.
constexpr qint64 kMaxFeedBytes = 1024 * 1024;


// Puts the reason into the {reason} placeholder of the translated text, as a feedUnreachable
// error.
UpdateError unreachable(const QString &reason)
{
    return UpdateError(UpdateError::Kind::feedUnreachable,
                       L10n::text(QStringLiteral("The update server could not be reached: {reason}"), {{QStringLiteral("reason"), reason}}));
}

// Maps a verifier outcome to the error fetchPackage throws after deleting the file; unreadable
// shares the generic downloadFailed text, and verified falls through to it too, though
// fetchPackage only calls this for outcomes other than verified.
UpdateError verificationFailure(PackageVerifier::Outcome outcome)
{
    switch (outcome) {
    case PackageVerifier::Outcome::sizeMismatch:
        return UpdateError(UpdateError::Kind::sizeMismatch,
                           L10n::tr(QStringLiteral("The downloaded update does not have the announced size, so it was deleted.")));
    case PackageVerifier::Outcome::checksumMismatch:
        return UpdateError(UpdateError::Kind::checksumMismatch,
                           L10n::tr(QStringLiteral("The downloaded update is damaged (its SHA-256 checksum does not match), so it was deleted.")));
    case PackageVerifier::Outcome::badSignature:
        return UpdateError(UpdateError::Kind::badSignature,
                           L10n::tr(QStringLiteral("The downloaded update is not signed by Tovrika's publisher, so it was deleted.")));
    case PackageVerifier::Outcome::unreadable:
    case PackageVerifier::Outcome::verified:
        break;
    }
    return UpdateError(UpdateError::Kind::downloadFailed, L10n::tr(QStringLiteral("The downloaded update could not be read, so it was deleted.")));
}

// The path the program was started from; /proc reports a replaced binary as "(deleted)".
QString programPath()
{
    QString path = QCoreApplication::applicationFilePath();
    const QString replaced = QStringLiteral(" (deleted)");
    // After an install has replaced the binary, the suffix is stripped so relaunch starts the new
    // file at the same path, e.g. "/usr/bin/prog (deleted)" becomes "/usr/bin/prog".
    if (path.endsWith(replaced))
        path.chop(replaced.size());
    return path;
}

} // namespace

// The program path is taken once here, before any install can replace the binary; the download
// shares the network manager used for the feed.
UpdaterService::UpdaterService(SettingsStore &settings, QNetworkAccessManager &network, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_network(network)
    , m_download(std::make_unique<PackageDownload>(network))
    , m_programPath(programPath())
{
    // The options get this program's values here; tests change them through options() afterwards,
    // and start() and the checks read them only when they run.
    m_options.publicKey = PackageVerifier::builtInPublicKey();
    m_options.architecture = UpdateRelease::thisArchitecture();
    m_options.currentVersion = AppVersion::shortVersion();
    m_options.currentBuild = AppVersion::buildNumber();
    m_options.cacheFolder = XdgPaths::cacheHome() + QStringLiteral("/Tovrika/updates");

    // The program path reaches the shell as $0 rather than inside the command string, so spaces or
    // quotes in it need no escaping; exec lets the new program take over the shell's process.
    relaunch = [this] {
        // The shell waits until this instance has let go of its socket, then starts the new one.
        QProcess::startDetached(QStringLiteral("/bin/sh"),
                                {QStringLiteral("-c"), QStringLiteral("sleep 0.7; exec \"$0\""), m_programPath});
        QCoreApplication::quit();
    };
    // Re-emits download progress as this service's signal, which interactiveCheck connects to the
    // window only while its own download runs.
    connect(m_download.get(), &PackageDownload::progressed, this, &UpdaterService::downloadProgress);

    // The start-up timer fires once; the daily timer repeats, as QTimer does by default, and both
    // go through scheduledCheck, which drops the tick while any check is busy.
    m_startupTimer.setSingleShot(true);
    connect(&m_startupTimer, &QTimer::timeout, this, [this] { scheduledCheck(); });
    connect(&m_dailyTimer, &QTimer::timeout, this, [this] { scheduledCheck(); });
}

UpdaterService::~UpdaterService() = default;

bool UpdaterService::checksAutomatically() const
{
    // An unset key reads as on, so a fresh install checks automatically.
    return m_settings.boolValue(checksKey).value_or(true);
}

void UpdaterService::setChecksAutomatically(bool on)
{
    m_settings.setValue(checksKey, on);
    // Turning on arms only the daily timer, not the start-up check, and a daily timer already
    // running keeps its schedule instead of restarting.
    if (!on) {
        m_startupTimer.stop();
        m_dailyTimer.stop();
    } else if (!m_dailyTimer.isActive()) {
        m_dailyTimer.start(m_options.checkInterval);
    }
}

bool UpdaterService::downloadsAutomatically() const
{
    return m_settings.boolValue(downloadsKey).value_or(true);
}

void UpdaterService::setDownloadsAutomatically(bool on)
{
    m_settings.setValue(downloadsKey, on);
}

void UpdaterService::start()
{
    // With checks off nothing is armed; setChecksAutomatically(true) arms the daily timer later.
    if (!checksAutomatically())
        return;
    m_startupTimer.start(m_options.startupDelay);
    m_dailyTimer.start(m_options.checkInterval);
}

QString UpdaterService::packagePath(const UpdateRelease &release) const
{
    // Names the file by version, build and the first 12 hex digits of the SHA-256, e.g. version
    // 2.1 build 40 gives "<folder>/…_2.1_40_<12 hex digits>.deb", so a package re-published under
    // the same version gets a different name.
    return QStringLiteral("%1/tovrika_%2_%3_%4.deb")
        .arg(m_options.cacheFolder, release.version, release.build, QString::fromLatin1(release.sha256.toHex().left(12)));
}

QCoro::Task<std::optional<UpdateRelease>> UpdaterService::findUpdate()
{
    const QUrl feedUrl = Config::service().updateFeed;
    // A feed address that is neither https nor loopback is refused before any request and reported
    // as unreachable.
    if (!Config::isSecureOrLoopback(feedUrl))
        throw unreachable(L10n::tr(QStringLiteral("the update address must use https.")));
    QNetworkRequest request(feedUrl);
    request.setTransferTimeout(m_options.feedTimeoutMs);
    // AlwaysNetwork bypasses any network cache, so a stale copy of the feed cannot hide a new
    // release.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("Tovrika/%1 (%2)").arg(m_options.currentVersion, m_options.currentBuild));
    // The reply has finished when the await resumes; deleteLater keeps it alive while this
    // coroutine still reads it.
    QNetworkReply *reply = co_await m_network.get(request);
    reply->deleteLater();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No HTTP status means no response arrived at all, such as on a timeout or a refused
    // connection, so Qt's own error text is the reason.
    if (!status.isValid())
        throw unreachable(reply->errorString());
    // Any status but 200 counts as unreachable, e.g. a 404 gives "the server answered HTTP 404.".
    if (status.toInt() != 200)
        throw unreachable(L10n::text(QStringLiteral("the server answered HTTP {status}."), {{QStringLiteral("status"), status.toString()}}));
    const QByteArray body = reply->read(kMaxFeedBytes + 1);
    // A body of 1 048 577 bytes or more carries the extra byte and is rejected; one of exactly 1
    // 048 576 passes.
    if (body.size() > kMaxFeedBytes)
        throw UpdateError(UpdateError::Kind::feedMalformed, L10n::tr(QStringLiteral("The update information is too large to be real.")));

    UpdateRelease release = UpdateRelease::fromFeed(body, reply->url());
    // The architecture is checked before the version, so a feed for another architecture is an
    // error even when it offers nothing newer.
    if (!release.suits(m_options.architecture)) {
        throw UpdateError(UpdateError::Kind::otherArchitecture,
                          L10n::text(QStringLiteral("The update offered is for another kind of computer ({offered}); this one needs {needed}."),
                                     {{QStringLiteral("offered"), release.architecture}, {QStringLiteral("needed"), m_options.architecture}}));
    }
    // The same or an older version and build is not an error: the caller gets no release.
    if (!release.isNewerThan(m_options.currentVersion, m_options.currentBuild))
        co_return std::nullopt;
    FileLog::write(QStringLiteral("updater: found update %1 (build %2)").arg(release.version, release.build));
    co_return release;
}

QCoro::Task<QString> UpdaterService::fetchPackage(UpdateRelease release)
{
    // mkpath(".") creates the cache folder with any missing parents and succeeds when it already
    // exists.
    QDir folder(m_options.cacheFolder);
    if (!folder.mkpath(QStringLiteral(".")))
        throw UpdateError(UpdateError::Kind::downloadFailed,
                          L10n::text(QStringLiteral("The folder {folder} cannot be created."), {{QStringLiteral("folder"), m_options.cacheFolder}}));
    const QString finalPath = packagePath(release);
    const QString partPath = finalPath + QStringLiteral(".part");
    // Packages of other versions are of no use any more.
    for (const QFileInfo &entry : folder.entryInfoList(QDir::Files)) {
        // Only this release's finished and partial files survive, so a partial download of an
        // older release is deleted and cannot be resumed into the new one.
        if (entry.absoluteFilePath() != finalPath && entry.absoluteFilePath() != partPath)
            QFile::remove(entry.absoluteFilePath());
    }

    // The service can be destroyed while the download is awaited; the QPointer shows that
    // afterwards.
    QPointer<UpdaterService> self(this);
    // QtConcurrent::run copies its arguments, so the verifier thread works on its own key, path
    // and release, not on members of the service.
    const QByteArray key = m_options.publicKey;
    // A finished package from an earlier run is verified again before reuse; if it fails, it is
    // deleted and fetched anew below.
    if (QFile::exists(finalPath)) {
        // Lets an open window switch to its verifying stage before the check starts.
        emit verifying();
        const auto outcome = co_await QtConcurrent::run(&PackageVerifier::check, finalPath, release, key);
        if (outcome == PackageVerifier::Outcome::verified)
            co_return finalPath;
        QFile::remove(finalPath);
    }

    co_await m_download->run(release, partPath);
    // If the service is gone, the error is cancelled so it is not reported as a broken download.
    if (!self)
        throw UpdateError(UpdateError::Kind::cancelled, L10n::tr(QStringLiteral("The download was cancelled.")));
    emit verifying();
    const auto outcome = co_await QtConcurrent::run(&PackageVerifier::check, partPath, release, key);
    if (outcome != PackageVerifier::Outcome::verified) {
        // Never offered, never resumed: a bad package starts over from nothing.
        QFile::remove(partPath);
        throw verificationFailure(outcome);
    }
    // QFile::rename does not overwrite an existing file, so any leftover final file is removed
    // first.
    QFile::remove(finalPath);
    // A failed rename discards the verified part too, so the next attempt starts from nothing.
    if (!QFile::rename(partPath, finalPath)) {
        QFile::remove(partPath);
        throw UpdateError(UpdateError::Kind::downloadFailed, L10n::tr(QStringLiteral("The downloaded update could not be read, so it was deleted.")));
    }
    FileLog::write(QStringLiteral("updater: downloaded and verified %1 (build %2)").arg(release.version, release.build));
    co_return finalPath;
}

QCoro::Task<> UpdaterService::scheduledCheck()
{
    // A timer tick during any check is dropped, not queued; the next daily tick tries again.
    if (isBusy())
        co_return;
    // While set, an interactive check cancels this run's download and waits for
    // scheduledCheckEnded.
    m_scheduled = true;
    QPointer<UpdaterService> self(this);
    std::optional<UpdateRelease> found;
    // Feed errors are only logged; a silent check never shows an alert.
    try {
        found = co_await findUpdate();
    } catch (const UpdateError &error) {
        FileLog::write(QStringLiteral("updater: aborted: ") + error.description());
    }
    if (!self)
        co_return;
    bool ready = false;
    // A failed or cancelled download is logged, and the check still notifies, with the text for an
    // available update.
    if (found && downloadsAutomatically()) {
        try {
            co_await fetchPackage(*found);
            ready = true;
        } catch (const UpdateError &error) {
            FileLog::write(QStringLiteral("updater: download failed for %1: %2").arg(found->version, error.description()));
        }
        if (!self)
            co_return;
    }
    // Each version is announced once per run: daily checks that find 2.1 twice notify once, and a
    // version first announced as available is not announced again after it is downloaded.
    if (found && m_announced != found->displayVersion()) {
        m_announced = found->displayVersion();
        const L10n::Values version{{QStringLiteral("version"), found->displayVersion()}};
        if (ready)
            Notifier::show(L10n::tr(QStringLiteral("Update ready to install")),
                           L10n::text(QStringLiteral("Tovrika {version} has been downloaded. Choose Check for Updates… in the Tovrika menu to install it."), version));
        else
            Notifier::show(L10n::tr(QStringLiteral("Update available")),
                           L10n::text(QStringLiteral("Tovrika {version} is available. Choose Check for Updates… in the Tovrika menu to install it."), version));
    }
    // Reached on every path that keeps the service alive, so an interactive check waiting for
    // scheduledCheckEnded is always released.
    m_scheduled = false;
    emit scheduledCheckEnded();
}

void UpdaterService::checkForUpdates()
{
    // The task is not kept; interactiveCheck sets m_interactive before its first suspension, so
    // the next call takes the branch below.
    if (!m_interactive) {
        interactiveCheck();
        return;
    }
    // A check under way (even one whose window was closed) is shown again.
    m_windowAbandoned = false;
    // The window is still missing while the check waits for a silent one to end; it is shown once
    // created.
    if (m_window)
        m_window->present();
}

QCoro::Task<bool> UpdaterService::confirmedInWindow()
{
    QPointer<UpdaterService> self(this);
    m_window->present();
    // Only the primary button counts as going on; the secondary button and closing both decline.
    const bool confirmed = co_await m_window->answer() == UpdateWindow::Answer::primary;
    // Returning false when the service is gone stops the caller without touching members.
    if (!self)
        co_return false;
    if (!confirmed) {
        // Declining hides the window and clears the flags here, so callers just return.
        m_window->hide();
        finishInteractive();
    }
    co_return confirmed;
}

void UpdaterService::finishInteractive()
{
    // The window itself is kept for the next check; only the flags are reset.
    m_interactive = false;
    m_windowAbandoned = false;
}

QCoro::Task<> UpdaterService::presentFailure(QString title, QString description)
{
    // The callers check their QPointer again after this await, since the alert is a modal wait.
    if (m_window)
        m_window->hide();
    auto *box = Alerts::make(QMessageBox::Warning, title, description);
    box->addButton(QMessageBox::Ok);
    Alerts::present(box);
    co_await Alerts::finished(box);
}

QCoro::Task<> UpdaterService::interactiveCheck()
{
    // Set before any suspension, so isBusy turns away timer checks and checkForUpdates only brings
    // the window forward.
    m_interactive = true;
    m_windowAbandoned = false;
    QPointer<UpdaterService> self(this);
    // A silent check in progress gives way: its download would write the same file.
    if (m_scheduled) {
        // The cancel makes fetchPackage throw in the silent check, which logs it, finishes and
        // emits scheduledCheckEnded.
        m_download->cancel();
        co_await qCoro(this, &UpdaterService::scheduledCheckEnded);
        if (!self)
            co_return;
    }
    if (!m_window)
        m_window = std::make_unique<UpdateWindow>();
    UpdateWindow *window = m_window.get();
    window->showChecking();
    window->present();
    // Closing the window while the feed is read abandons the check quietly.
    const QMetaObject::Connection abandon = connect(window, &UpdateWindow::answered, this, [this] {
        m_windowAbandoned = true;
        m_window->hide();
    });

    std::optional<UpdateRelease> found;
    std::optional<QString> failure;
    try {
        found = co_await findUpdate();
    } catch (const UpdateError &error) {
        failure = error.description();
    }
    if (!self)
        co_return;
    // Dropped before the window asks anything, so later button presses are not taken as
    // abandonment.
    disconnect(abandon);
    if (failure)
        FileLog::write(QStringLiteral("updater: aborted: ") + *failure);
    // An abandoned check has logged its failure above but shows neither a result nor an alert.
    if (m_windowAbandoned) {
        finishInteractive();
        co_return;
    }
    if (failure) {
        co_await presentFailure(L10n::tr(QStringLiteral("Couldn't check for updates")), *failure);
        if (self)
            finishInteractive();
        co_return;
    }
    const QString current = AppVersion::label(m_options.currentVersion, m_options.currentBuild);
    // Up to date: whichever answer comes, the window just hides.
    if (!found) {
        window->showUpToDate(current);
        const UpdateWindow::Answer answer = co_await window->answer();
        if (!self)
            co_return;
        window->hide();
        Q_UNUSED(answer);
        finishInteractive();
        co_return;
    }

    const UpdateRelease release = *found;
    window->showAvailable(release, current);
    if (!co_await confirmedInWindow())
        co_return;

    // Downloading: the window's Cancel (or closing it) stops the transfer; what arrived is kept.
    window->showDownloading(release);
    // These connections last only for the download; every answer cancels, so the window's Cancel
    // and its close both stop the transfer.
    const QMetaObject::Connection progress = connect(this, &UpdaterService::downloadProgress, window, &UpdateWindow::setProgress);
    const QMetaObject::Connection checking = connect(this, &UpdaterService::verifying, window, &UpdateWindow::showVerifying);
    const QMetaObject::Connection cancel = connect(window, &UpdateWindow::answered, this, [this] { m_download->cancel(); });
    QString path;
    std::optional<UpdateError> downloadFailure;
    try {
        path = co_await fetchPackage(release);
    } catch (const UpdateError &error) {
        downloadFailure = error;
    }
    if (!self)
        co_return;
    disconnect(progress);
    disconnect(checking);
    disconnect(cancel);
    // A cancel hides the window without an alert and leaves the .part file to resume from; other
    // failures get an alert.
    if (downloadFailure) {
        if (downloadFailure->kind() == UpdateError::Kind::cancelled) {
            FileLog::write(QStringLiteral("updater: download of %1 cancelled; what arrived is kept").arg(release.version));
            window->hide();
        } else {
            FileLog::write(QStringLiteral("updater: download failed for %1: %2").arg(release.version, downloadFailure->description()));
            co_await presentFailure(L10n::tr(QStringLiteral("Couldn't update Tovrika")), downloadFailure->description());
        }
        if (self)
            finishInteractive();
        co_return;
    }

    window->showReady(release);
    if (!co_await confirmedInWindow())
        co_return;

    window->showInstalling();
    std::optional<PackageInstaller::Outcome> outcome;
    std::optional<QString> installFailure;
    try {
        const PackageInstaller::Commands commands = m_options.commands;
        outcome = co_await PackageInstaller::install(path, commands);
    } catch (const UpdateError &error) {
        installFailure = error.description();
    }
    if (!self)
        co_return;
    if (installFailure) {
        FileLog::write(QStringLiteral("updater: aborted: ") + *installFailure);
        co_await presentFailure(L10n::tr(QStringLiteral("Couldn't update Tovrika")), *installFailure);
        if (self)
            finishInteractive();
        co_return;
    }
    // Handed over: the package stays in the cache, since something else now installs it, and the
    // window waits for an answer.
    if (*outcome == PackageInstaller::Outcome::handedToSoftwareCentre) {
        window->showHandedOver(release);
        co_await window->answer();
        if (self) {
            window->hide();
            finishInteractive();
        }
        co_return;
    }
    FileLog::write(QStringLiteral("updater: installed %1 (build %2), relaunching").arg(release.version, release.build));
    // Installed: the cached package is no longer needed before relaunching.
    QFile::remove(path);
    window->hide();
    finishInteractive();
    // relaunch is a public member that tests replace or clear, hence the check.
    if (relaunch)
        relaunch();
}
