/*
 * Turns a finished or chosen capture file into a share link on the service and handles everything
 * around that. publish reserves a link first, so it can be copied and remembered at once. It then
 * uploads the file, a GIF going to a target of its own and being converted afterwards, while the
 * viewer picker may run; it uploads a poster for recordings and finally creates the share link.
 * Failures are sorted into a sign-in prompt with one retry, an update prompt or a plain
 * notification. maybeRename, the file dialog and importClaimed feed publish; imports in other
 * formats are converted under a finishing attempt whose token the request carries.
 */
#include "app/Publisher.h"

#include "app/AppState.h"
#include "app/CaptureGate.h"
#include "app/CaptureMedia.h"
#include "app/FinishingAttempts.h"
#include "app/Library.h"
#include "app/RecordingControl.h"
#include "app/SessionActions.h"
#include "auth/AuthError.h"
#include "auth/AuthService.h"
#include "dialogs/Alerts.h"
#include "dialogs/NameCapturePrompt.h"
#include "dialogs/Notifier.h"
#include "platform/Clipboard.h"
#include "service/ApiClient.h"
#include "service/ApiError.h"
#include "support/Config.h"
#include "support/FileLog.h"
#include "support/L10n.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <QUuid>

namespace {

// The sentence naming the captures folder, for files kept there.
QString savedInCapturesSuffix(bool keptInCaptures, const QString &sentence)
{
    // Gives an empty string when the file is not kept in the captures folder, so the folder
    // sentence is left out; otherwise a leading space joins it to the text before.
    return keptInCaptures ? QStringLiteral(" ") + sentence : QString();
}

L10n::Values capturesFolderValue()
{
    return {{QStringLiteral("folder"), Config::capturesFolderLabel()}};
}

// How a failed publish step is handled.
enum class FailureKind { signInAgain, updateRequired, other };

FailureKind classify(const std::exception &error, bool retrying)
{
    if (const auto *auth = dynamic_cast<const AuthError *>(&error)) {
        const bool session = auth->kind() == AuthError::Kind::notSignedIn || auth->kind() == AuthError::Kind::sessionExpired
            || auth->kind() == AuthError::Kind::needsInteraction;
        // Session errors ask for sign-in only on the first try. On the retry they count as other,
        // so publish retries at most once.
        return session && !retrying ? FailureKind::signInAgain : FailureKind::other;
    }
    if (const auto *api = dynamic_cast<const ApiError *>(&error); api && api->kind() == ApiError::Kind::updateRequired)
        return FailureKind::updateRequired;
    return FailureKind::other;
}

// Files in the temporary folder (converted imports) are gone soon; the captures folder never
// counts as temporary, even when it lives under the temporary folder.
bool isTemporary(const QString &path)
{
    // The trailing slash on both prefixes keeps sibling folders from matching, and a captures
    // folder inside the temporary folder still counts as permanent.
    return path.startsWith(QDir::tempPath() + QLatin1Char('/')) && !path.startsWith(Config::capturesFolder() + QLatin1Char('/'));
}

} // namespace

Publisher::Publisher(AppState &app) : m_app(app) {}

bool Publisher::isCurrent(const Request &request) const
{
    // A request without a finishing token belongs to no attempt and is always current.
    return !request.finishingToken || m_app.finishing().isCurrent(*request.finishingToken);
}

void Publisher::copyLastLink()
{
    if (m_app.lastLink())
        m_app.platform().clipboard.setText(m_app.lastLink()->url);
}

// ---- publish ----

QCoro::Task<> Publisher::publish(Request request)
{
    QPointer<Publisher> self(this);
    // Checked again after each wait, so a given-up attempt drops the rest of the publish.
    const auto isCurrent = [this, &request] { return this->isCurrent(request); };
    if (!isCurrent())
        co_return;
    // The phase reads idle while the sign-in prompts wait; the capture is still this one's.
    std::optional<CaptureClaim> claim;
    // The claim lives in the coroutine frame, so the gate stays held until publish returns,
    // prompts and a retry included.
    if (request.ownsPhase)
        claim = m_app.gate().hold();

    // What the service should translate: only recordings, and only when it was asked for.
    std::optional<TranslationPlan> plan;
    if (request.kind == CaptureKind::video) {
        // A retry carries the plan chosen on the first try instead of consulting the armed flag
        // again.
        if (request.pendingTranslation) {
            plan = request.pendingTranslation;
        } else if (m_app.recording().takeTranslationArmed()) {
            if (m_app.captureServices().translationPicker) {
                const TranslationPlan saved = m_app.captureServices().translationPicker->savedPlan();
                // A saved plan with neither captions nor voices means no translation.
                if (!saved.captions.isEmpty() || !saved.voices.isEmpty())
                    plan = saved;
            }
        }
    }

    const QString fileName = QFileInfo(request.file).fileName();
    // Without a session the phase goes idle while the prompt waits; after a successful sign-in
    // publish carries on as usual.
    if (!m_app.auth().hasSession()) {
        if (request.ownsPhase)
            m_app.setPhase(AppPhase::idle());
        const bool signedIn = co_await promptToSignInAgain(request.file, request.keptInCaptures, SignInReason::notSignedIn);
        if (!self || !isCurrent())
            co_return;
        if (!signedIn) {
            Notifier::show(L10n::tr(QStringLiteral("Not shared — not signed in")),
                           L10n::tr(QStringLiteral("Sign in from the Tovrika menu, then use Upload Video File… to share it."))
                               + savedInCapturesSuffix(request.keptInCaptures, L10n::text(QStringLiteral("The file is saved in {folder}."), capturesFolderValue())));
            co_return;
        }
    }

    if (request.ownsPhase)
        m_app.setPhase(AppPhase::uploading(0));
    const QFileInfo info(request.file);
    FileLog::write(QStringLiteral("publish start: %1 (%2 bytes, %3)").arg(fileName).arg(info.exists() ? info.size() : 0).arg(request.contentType));
    const QString title = info.completeBaseName();

    std::exception_ptr failure;
    std::optional<ShareLink> link;
    std::optional<ViewerSelection> selection;
    try {
        // The reservation names a GIF as image/gif, even though its upload goes with the request's
        // content type.
        const QString reserveType = request.kind == CaptureKind::gif ? QStringLiteral("image/gif") : request.contentType;
        const std::optional<QString> reserveTitle = title;
        const ReservedLink reserved = co_await m_app.api().reserveLink(reserveType, reserveTitle, request.titleIsDefault);
        if (!self)
            co_return;
        // The reserved link is recorded at once so that copying the last link works during the
        // upload; the created link replaces it at the end.
        m_app.setLastLink(ShareLink{reserved.slug, reserved.url, std::nullopt, std::nullopt});

        if (request.copyLink)
            m_app.platform().clipboard.setText(reserved.url);
        // The caller's hook runs once the link exists and before the upload starts.
        if (request.afterLinkReserved)
            request.afterLinkReserved();
        if (request.copyLink) {
            const std::optional<QString> preview = co_await CaptureMedia::previewImage(m_app.platform().media, request.file, request.kind);
            if (!self)
                co_return;
            Notifier::show(title, L10n::tr(QStringLiteral("Link copied to the clipboard")), preview);
        }
        // The capture joins the recents with the reserved link before the upload has finished.
        rememberCapture(ShareLink{reserved.slug, reserved.url, std::nullopt, std::nullopt}, request.file, request.kind);
        FileLog::write(QStringLiteral("publish reserved: %1 %2").arg(reserved.slug, reserved.url));

        // A GIF is uploaded as a video to a target of its own and converted by the service.
        UploadTicket target{reserved.blobName, reserved.uploadUrl};
        if (request.kind == CaptureKind::gif) {
            ApiClient *client = &m_app.api();
            const QString contentType = request.contentType;
            const auto createTarget = [client, contentType] { return client->createUploadUrl(contentType); };
            target = co_await client->withTransportRetry<UploadTicket>(3, createTarget);
            if (!self)
                co_return;
        }
        FileLog::write(QStringLiteral("publish ticket: ") + target.blobName);

        const bool ownsPhase = request.ownsPhase;
        // Called on the upload's thread: `self` is looked at only on the main thread.
        const std::function<void(double)> progress = [self, ownsPhase](double fraction) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), [self, ownsPhase, fraction] {
                if (self && ownsPhase && self->m_app.phase().is(AppPhase::Kind::uploading))
                    self->m_app.setPhase(AppPhase::uploading(std::clamp(int(fraction * 100), 0, 100)));
            }, Qt::QueuedConnection);
        };
        // The upload runs while the viewers are chosen; its outcome is awaited afterwards.
        QCoro::Task<> upload = m_app.api().uploadBlob(request.file, target.uploadUrl, request.contentType, progress);
        // The viewer picker opens only for recordings, with asking for viewers turned on and a
        // picker present.
        if (request.kind == CaptureKind::video && m_app.askForViewers() && m_app.captureServices().viewerPicker)
            selection = co_await m_app.captureServices().viewerPicker->run(title, m_app.api());
        // An upload failure surfaces here, after the picker, and goes to the failure handling; the
        // chosen viewers are then not sent.
        co_await std::move(upload);
        if (!self)
            co_return;
        FileLog::write(QStringLiteral("publish uploaded: ") + target.blobName);

        QString blobName = target.blobName;
        std::optional<QString> poster;
        if (request.kind == CaptureKind::gif) {
            blobName = co_await m_app.api().convertToGif(target.blobName);
            FileLog::write(QStringLiteral("publish gif: ") + blobName);
        } else if (request.kind == CaptureKind::video) {
            // uploadPoster catches its own failures and returns nothing, so a failed poster does
            // not fail the publish.
            poster = co_await uploadPoster(request.file);
        }
        if (!self)
            co_return;

        ApiClient::ShareRequest share;
        share.blobName = blobName;
        share.title = title;
        // Viewers are sent only with recordings.
        if (request.kind == CaptureKind::video)
            share.viewers = selection;
        share.posterBlobName = poster;
        share.slug = reserved.slug;
        share.titleIsDefault = request.titleIsDefault;
        share.translation = plan;
        link = co_await m_app.api().createShareLink(share);
    } catch (const std::exception &) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (failure) {
        FailureKind kind = FailureKind::other;
        QString description;
        try {
            // Rethrowing lets the stored exception be caught again as std::exception, so its type
            // can be classified.
            std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            kind = classify(error, request.retrying);
            description = QString::fromUtf8(error.what());
            FileLog::write(QStringLiteral("publish failed: ") + description);
        }
        // The phase is released before any prompt or notification.
        if (request.ownsPhase)
            m_app.setPhase(AppPhase::idle());
        if (kind == FailureKind::signInAgain) {
            // The user is marked signed out before the prompt appears.
            m_app.setSignedInAs(std::nullopt);
            const bool signedIn = co_await promptToSignInAgain(request.file, request.keptInCaptures, SignInReason::sessionExpired);
            if (!self)
                co_return;
            if (signedIn) {
                // The retry reuses the request with retrying set, so a second session error falls
                // through to "Upload failed". The plan is passed along because the first try
                // already read it.
                Request retry = request;
                retry.retrying = true;
                retry.pendingTranslation = plan;
                co_await publish(retry);
            } else {
                Notifier::show(L10n::tr(QStringLiteral("Not shared — signed out")),
                               L10n::tr(QStringLiteral("Sign in from the Tovrika menu, then use Upload Video File… to share it."))
                                   + savedInCapturesSuffix(request.keptInCaptures, L10n::text(QStringLiteral("The file is saved in {folder}."), capturesFolderValue())));
            }
        } else if (kind == FailureKind::updateRequired) {
            co_await presentUpdateRequired(request.file, request.keptInCaptures);
        } else {
            Notifier::show(L10n::tr(QStringLiteral("Upload failed")),
                           request.keptInCaptures ? L10n::text(QStringLiteral("{error} The file is saved in {folder}."),
                                                               {{QStringLiteral("error"), description},
                                                                {QStringLiteral("folder"), Config::capturesFolderLabel()}})
                                                  : description);
        }
        co_return;
    }

    QString done = QStringLiteral("publish done: ") + link->url;
    if (link->videoId)
        done += QStringLiteral(" (video %1, %2 viewers)").arg(*link->videoId).arg(link->assignmentCount.value_or(0));
    FileLog::write(done);

    // The quiz needs the created video, a selection that asked for one and a quiz picker.
    if (selection && selection->askQuiz && link->videoId && m_app.captureServices().quizPicker) {
        co_await m_app.captureServices().quizPicker->run(*link->videoId, m_app.api());
        if (!self)
            co_return;
    }
    // The created link replaces the reserved one, and the phase is released before the library
    // refresh.
    m_app.setLastLink(link);
    if (request.ownsPhase)
        m_app.setPhase(AppPhase::idle());
    co_await m_app.library().refreshLibrary();
    if (!self)
        co_return;

    const qint64 count = link->assignmentCount.value_or(0);
    // Example: a count of 1 gives "sent to 1 person" and 3 gives "sent to 3 people"; with nobody
    // assigned, no notification is shown here.
    if (count >= 1) {
        const QString titleText = count == 1 ? QStringLiteral("Video link copied — sent to {count} person")
                                             : QStringLiteral("Video link copied — sent to {count} people");
        Notifier::show(L10n::text(titleText, {{QStringLiteral("count"), QString::number(count)}}), link->url);
    }
}

// ---- Around publishing ----

QCoro::Task<std::pair<QString, bool>> Publisher::maybeRename(QString file, QString kind, int token)
{
    FinishingAttempts &finishing = m_app.finishing();
    // The pair's second value is true when the file keeps its name and false after a rename. With
    // naming turned off, or with a stale attempt, the file comes back unchanged.
    if (!finishing.isCurrent(token) || !m_app.askForCaptureName())
        co_return std::pair(file, true);
    QPointer<Publisher> self(this);
    // While the prompt is open, the attempt runs on the overall limit only.
    finishing.setNaming(true);

    const QFileInfo info(file);
    const QString current = info.completeBaseName();
    const QString title = kind == QLatin1String("recording") ? L10n::tr(QStringLiteral("Name this recording"))
                                                              : L10n::tr(QStringLiteral("Name this screenshot"));
    const QString message = L10n::tr(QStringLiteral("Used for the file, the share link, and the recents list."));
    const std::optional<QString> answer = co_await NameCapturePrompt::run(title, message, current);
    if (!self)
        co_return std::pair(file, true);

    std::pair<QString, bool> result(file, true);
    // An answer that arrives after the attempt was given up is ignored, and so are a cancelled
    // prompt, a blank name and the current name.
    if (finishing.isCurrent(token) && answer) {
        QString name = answer->trimmed();
        if (!name.isEmpty() && name != current) {
            // Slashes, backslashes and colons become dashes, e.g. "Q3: plan/v2" becomes "Q3-
            // plan-v2".
            for (const QChar bad : {QLatin1Char('/'), QLatin1Char(':'), QLatin1Char('\\')})
                name.replace(bad, QLatin1Char('-'));
            // The old suffix is kept, and a taken name gets a number: Demo.mp4, then Demo 2.mp4,
            // then Demo 3.mp4.
            const QString suffix = info.suffix().isEmpty() ? QString() : QStringLiteral(".") + info.suffix();
            QString target = info.dir().filePath(name + suffix);
            for (int n = 2; QFileInfo::exists(target); ++n)
                target = info.dir().filePath(QStringLiteral("%1 %2%3").arg(name).arg(n).arg(suffix));
            // A failed rename leaves the original file and the true flag.
            if (QFile::rename(file, target))
                result = std::pair(target, false);
        }
    }
    // Back to the idle limit; setNaming re-arms through refreshTimeout, which does so only while
    // the attempt is still processing.
    finishing.setNaming(false);
    co_return result;
}

QCoro::Task<std::optional<QString>> Publisher::uploadPoster(QString video)
{
    // A fresh UUID-named PNG in the temporary folder, removed below whether the upload worked or
    // not.
    const QString png = QDir(QDir::tempPath()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".png"));
    std::optional<QString> blobName;
    std::optional<QString> failure;
    try {
        const QImage frame = co_await m_app.platform().media.firstFrame(video);
        // writePng's result is empty on success, and any text is treated as failure.
        if (const QString written = co_await CaptureMedia::writePng(frame, png); !written.isEmpty())
            throw UserFacingError(L10n::tr(QStringLiteral("The poster picture couldn't be written.")));
        ApiClient *client = &m_app.api();
        const auto createTarget = [client] { return client->createUploadUrl(QStringLiteral("image/png")); };
        const UploadTicket target = co_await client->withTransportRetry<UploadTicket>(3, createTarget);
        const QString contentType = QStringLiteral("image/png");
        const std::function<void(double)> noProgress;
        co_await client->uploadBlob(png, target.uploadUrl, contentType, noProgress);
        blobName = target.blobName;
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    QFile::remove(png);
    if (failure)
        FileLog::write(QStringLiteral("poster upload failed: ") + *failure);
    else
        FileLog::write(QStringLiteral("poster uploaded: ") + *blobName);
    // Any caught failure gives nothing and is logged.
    co_return blobName;
}

void Publisher::rememberCapture(const ShareLink &link, const QString &file, CaptureKind kind)
{
    std::optional<QString> filePath;
    // Files in the temporary folder are remembered without a path, since they will soon be gone.
    if (!isTemporary(file)) {
        filePath = file;
        if (kind != CaptureKind::screenshot && !QFileInfo::exists(CaptureMedia::posterURL(file))) {
            QPointer<AppState> app(&m_app);
            // The poster is generated without waiting for it. The guarded AppState pointer means
            // the change signal is emitted only while AppState still exists.
            [](MediaToolkit &media, QString video, QPointer<AppState> app) -> QCoro::Task<> {
                co_await CaptureMedia::generatePoster(media, video);
                if (app)
                    emit app->changed();
            }(m_app.platform().media, file, app);
        }
    }
    QList<RecentCapture> recents = m_app.recentCaptures();
    // Newest first.
    recents.prepend(RecentCapture{link.slug, link.url, filePath, kind == CaptureKind::screenshot, QDateTime::currentDateTimeUtc()});
    // Posters of recordings about to fall off the list are deleted before the list is cut to
    // recentCapturesKept entries; screenshots are skipped.
    for (qsizetype i = recentCapturesKept; i < recents.size(); ++i)
        if (!recents[i].isScreenshot && recents[i].filePath)
            QFile::remove(CaptureMedia::posterURL(*recents[i].filePath));
    if (recents.size() > recentCapturesKept)
        recents.resize(recentCapturesKept);
    m_app.setRecentCaptures(recents);
}

QCoro::Task<bool> Publisher::promptToSignInAgain(QString file, bool keptInCaptures, SignInReason reason)
{
    const L10n::Values values{{QStringLiteral("file"), QFileInfo(file).fileName()}};
    const QString informative = (reason == SignInReason::notSignedIn
                                     ? L10n::text(QStringLiteral("You're not signed in to Tovrika, so \"{file}\" hasn't been shared yet. Sign in to share it now."), values)
                                     : L10n::text(QStringLiteral("Your Tovrika sign-in has expired, so \"{file}\" hasn't been shared yet. Sign in to share it now."), values))
        + savedInCapturesSuffix(keptInCaptures, L10n::text(QStringLiteral("It's saved in {folder} either way."), capturesFolderValue()));
    auto *box = Alerts::make(QMessageBox::Warning, L10n::tr(QStringLiteral("Sign in to share this capture")), informative);
    QPushButton *signIn = box->addButton(L10n::tr(QStringLiteral("Sign In…")), QMessageBox::AcceptRole);
    box->addButton(L10n::tr(QStringLiteral("Not Now")), QMessageBox::RejectRole);
    Alerts::present(box);
    QPointer<Publisher> self(this);
    co_await Alerts::finished(box);
    // Not Now, closing the box and destruction of this object all count as not signed in.
    if (!self || box->clickedButton() != static_cast<QAbstractButton *>(signIn))
        co_return false;
    // Otherwise the answer is whatever the sign-in flow reports.
    co_return co_await m_app.session().runSignIn();
}

QCoro::Task<> Publisher::presentUpdateRequired(QString file, bool keptInCaptures)
{
    QString informative = L10n::text(QStringLiteral("This version of Tovrika can no longer share recordings, so \"{file}\" wasn't shared."),
                                     {{QStringLiteral("file"), QFileInfo(file).fileName()}});
    informative += savedInCapturesSuffix(keptInCaptures, L10n::text(QStringLiteral("It's saved in {folder}."), capturesFolderValue()));
    informative += QStringLiteral(" ") + L10n::tr(QStringLiteral("Install the update, then use Upload Video File… to share it."));
    auto *box = Alerts::make(QMessageBox::Warning, L10n::tr(QStringLiteral("Update Tovrika to keep sharing")), informative);
    QPushButton *check = box->addButton(L10n::tr(QStringLiteral("Check for Updates…")), QMessageBox::AcceptRole);
    box->addButton(L10n::tr(QStringLiteral("Not Now")), QMessageBox::RejectRole);
    Alerts::present(box);
    co_await Alerts::finished(box);
    // Only the check button emits updateCheckRequested; the check itself is left to that signal's
    // listeners.
    if (box->clickedButton() == static_cast<QAbstractButton *>(check))
        emit m_app.updateCheckRequested();
}

// ---- Sharing a chosen file ----

void Publisher::uploadVideoFile()
{
    // The gate stays closed while the dialog is open: the chosen file is this capture.
    std::optional<CaptureClaim> claim = m_app.gate().tryClaim(QStringLiteral("video upload"));
    // If another capture holds the gate, nothing opens.
    if (!claim)
        return;
    auto *dialog = new QFileDialog(nullptr, L10n::tr(QStringLiteral("Choose a video to upload and get a share link")));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(L10n::tr(QStringLiteral("Videos")) + QStringLiteral(" (*.mp4 *.m4v *.mov *.webm)"));
    dialog->setLabelText(QFileDialog::Accept, L10n::tr(QStringLiteral("Upload")));
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
    Alerts::present(dialog);
    // The claim is moved into the coroutine, so the gate stays closed until the dialog is closed
    // and any import it starts has ended.
    [](QFileDialog *dialog, QPointer<Publisher> self, [[maybe_unused]] CaptureClaim claim) -> QCoro::Task<> {
        const int result = co_await Alerts::finished(dialog);
        const QStringList chosen = dialog->selectedFiles();
        // A cancelled dialog, or an empty selection, imports nothing.
        if (self && result == QDialog::Accepted && !chosen.isEmpty())
            co_await self->importClaimed(chosen.first());
    }(dialog, QPointer<Publisher>(this), std::move(*claim));
}

void Publisher::uploadVideoFile(const QString &file)
{
    // The import claims the gate itself, and its task is not awaited here.
    importAndPublish(file);
}

QCoro::Task<> Publisher::importAndPublish(QString file)
{
    std::optional<CaptureClaim> claim = m_app.gate().tryClaim(QStringLiteral("video import"));
    if (!claim)
        co_return;
    co_await importClaimed(file);
}

QCoro::Task<> Publisher::importClaimed(QString file)
{
    QPointer<Publisher> self(this);
    const QFileInfo info(file);
    // A file that does not exist skips the size check.
    if (info.exists() && info.size() > AppState::shareLimitBytes) {
        Notifier::show(L10n::tr(QStringLiteral("Video too large")), L10n::tr(QStringLiteral("Videos over 2 GB can't be shared.")));
        co_return;
    }
    Request request;
    request.file = file;
    request.contentType = QStringLiteral("video/mp4");
    request.keptInCaptures = false;
    const QString extension = info.suffix().toLower();
    // These formats are uploaded as they are; everything else is converted first.
    if (extension == QLatin1String("mp4") || extension == QLatin1String("m4v") || extension == QLatin1String("mov")
        || extension == QLatin1String("webm")) {
        if (extension == QLatin1String("webm"))
            request.contentType = QStringLiteral("video/webm");
        co_await publish(request);
        co_return;
    }

    // Anything else is rewritten as MP4 first, as a finishing attempt with its timeout.
    m_app.setPhase(AppPhase::processing());
    FinishingAttempts &finishing = m_app.finishing();
    // The token is read after the phase change, whose hook starts the new attempt, so it belongs
    // to this conversion.
    const int token = finishing.token();
    std::optional<QString> converted;
    std::optional<QString> failure;
    try {
        converted = co_await CaptureMedia::remuxToMP4(m_app.platform().media, file);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (converted) {
        if (finishing.isCurrent(token)) {
            request.file = *converted;
            // With the token, publish drops its remaining steps if the attempt times out.
            request.finishingToken = token;
            co_await publish(request);
        }
        // The converted copy is deleted whether or not it was published. QDir::rmdir removes its
        // folder only when that folder is empty.
        QFile::remove(*converted);
        QDir().rmdir(QFileInfo(*converted).absolutePath()); // its own temporary folder
        co_return;
    }
    // If the attempt was given up meanwhile, giveUp has already reset the phase and told the user,
    // so nothing more is shown.
    if (finishing.isCurrent(token)) {
        m_app.setPhase(AppPhase::idle());
        Notifier::show(L10n::tr(QStringLiteral("Couldn't convert video")), *failure);
    }
}
