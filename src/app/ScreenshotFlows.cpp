/*
 * Takes screenshots with either the built-in region selection or a desktop screenshot tool, then
 * uploads the picture, copies it to the clipboard, or reads its text. Each public flow first
 * claims the capture gate and keeps the claim as a local for the rest of its run.
 * selectAndCaptureScreenshot picks the capture path, and captureAnnotateAndName adds the optional
 * annotation and the rename. The flow then builds a publisher request. The finishing token read at
 * capture time is checked after the waits, and QPointer guards catch the object being destroyed
 * meanwhile. The phase moves from selecting a region to processing, and back to idle when the user
 * cancels or the capture fails.
 */
#include "app/ScreenshotFlows.h"

#include "app/AppState.h"
#include "app/CaptureFiles.h"
#include "app/CaptureGate.h"
#include "app/CaptureMedia.h"
#include "app/FinishingAttempts.h"
#include "app/Publisher.h"
#include "capture/CaptureError.h"
#include "capture/ScreenshotService.h"
#include "capture/TextRecognition.h"
#include "dialogs/Notifier.h"
#include "platform/Clipboard.h"
#include "platform/Screens.h"
#include "support/FileLog.h"
#include "support/L10n.h"

#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QtConcurrent/QtConcurrent>
#include <qcorofuture.h>
#include <qcorotimer.h>

namespace {

QString screenshotPrefix()
{
    return QStringLiteral("Screenshot");
}

// Only the title is translated here; callers pass a body that is already translated or already
// formatted.
void notify(const QString &title, const QString &body)
{
    Notifier::show(L10n::tr(title), body);
}

} // namespace

ScreenshotFlows::ScreenshotFlows(AppState &app) : m_app(app) {}

QString ScreenshotFlows::newScreenshotFile() const
{
    // The name comes from the prefix, the png extension and the app's own clock.
    return CaptureFiles::newCaptureFile(screenshotPrefix(), QStringLiteral("png"), m_app.now());
}

// The display under the mouse pointer, used when a desktop tool took the picture and gave no
// display. A pointer outside every screen frame, for example in a gap between screens, falls back
// to the primary screen.
quint32 ScreenshotFlows::pointerDisplay() const
{
    const Screens &screens = m_app.platform().screens;
    const QPoint pointer = QCursor::pos();
    for (const ScreenInfo &screen : screens.screens()) {
        if (screen.frame.contains(pointer))
            return screen.displayID;
    }
    return screens.primaryScreen().displayID;
}

// ---- The flows ----

QCoro::Task<> ScreenshotFlows::takeScreenshot(int delaySeconds, bool forceAnnotate)
{
    // No claim means another capture holds the gate, and the request is dropped without a message.
    const std::optional<CaptureClaim> claim = m_app.gate().tryClaim(QStringLiteral("screenshot"));
    if (!claim)
        co_return;
    QPointer<ScreenshotFlows> self(this);
    const std::optional<NamedCapture> named = co_await captureAnnotateAndName(delaySeconds, L10n::tr(QStringLiteral("Upload")), forceAnnotate);
    if (!self || !named)
        co_return;
    Publisher::Request request;
    request.file = named->file;
    request.contentType = QStringLiteral("image/png");
    request.kind = CaptureKind::screenshot;
    request.keptInCaptures = true;
    request.titleIsDefault = named->titleIsDefault;
    request.finishingToken = named->capture.token;
    // The upload flow copies the link; the clipboard flow below does not, because the clipboard
    // already holds the picture.
    request.copyLink = true;
    request.ownsPhase = true;
    co_await m_app.publisher().publish(request);
}

QCoro::Task<> ScreenshotFlows::takeScreenshotToClipboard(int delaySeconds)
{
    const std::optional<CaptureClaim> claim = m_app.gate().tryClaim(QStringLiteral("screenshot to clipboard"));
    if (!claim)
        co_return;
    QPointer<ScreenshotFlows> self(this);
    const std::optional<NamedCapture> named = co_await captureAnnotateAndName(delaySeconds, L10n::tr(QStringLiteral("Copy")), false);
    if (!self || !named)
        co_return;
    FinishingAttempts &finishing = m_app.finishing();
    const int token = named->capture.token;
    const QString file = named->file;
    // The image is read back on a worker thread, so a large PNG does not block the event loop. The
    // read happens after annotation, so the copy includes the edits.
    QFuture<QImage> reading = QtConcurrent::run([file] { return QImage(file); });
    const QImage image = co_await reading;
    if (!self || !finishing.isCurrent(token))
        co_return;
    // A file that cannot be read back still gets shared; only the clipboard copy is skipped.
    if (!image.isNull()) {
        m_app.platform().clipboard.setImage(image);
        m_app.captureServices().overlays->toast(L10n::tr(QStringLiteral("Copied to clipboard")), file, named->capture.displayID);
    } else {
        FileLog::write(QStringLiteral("screenshot to clipboard: cannot read %1 back").arg(file));
        notify(QStringLiteral("Couldn't copy screenshot"), L10n::tr(QStringLiteral("The captured image could not be read back.")));
    }

    // The user may capture again at once: the picture is shared quietly, without the phase.
    m_app.setPhase(AppPhase::idle());
    Publisher::Request request;
    request.file = file;
    request.contentType = QStringLiteral("image/png");
    request.kind = CaptureKind::screenshot;
    request.keptInCaptures = true;
    request.titleIsDefault = named->titleIsDefault;
    request.copyLink = false;
    request.ownsPhase = false;
    // Not awaited, and given no finishing token, so this flow ends and its claim local goes with
    // it while publishing runs on its own.
    m_app.publisher().publish(request);
}

QCoro::Task<> ScreenshotFlows::takeScreenshotToText()
{
    const std::optional<CaptureClaim> claim = m_app.gate().tryClaim(QStringLiteral("copy text from screen"));
    if (!claim)
        co_return;
    QPointer<ScreenshotFlows> self(this);
    // A zero delay: text capture never counts down.
    const std::optional<Capture> captured = co_await selectAndCaptureScreenshot(0);
    if (!self || !captured)
        co_return;
    FinishingAttempts &finishing = m_app.finishing();
    const int token = captured->token;
    finishing.setFile(captured->file);

    std::optional<QString> text;
    // Recognition is skipped when the attempt was replaced during the capture. The second check
    // catches a replacement during recognition itself.
    if (finishing.isCurrent(token)) {
        text = co_await TextRecognition::read(captured->file);
        if (!self)
            co_return;
    }
    if (!finishing.isCurrent(token))
        co_return;
    // An empty result counts the same as no result.
    if (text && !text->isEmpty()) {
        m_app.platform().clipboard.setText(*text);
        m_app.captureServices().overlays->toast(L10n::tr(QStringLiteral("Text copied")), captured->file, captured->displayID);
    } else {
        notify(QStringLiteral("No text found"), L10n::tr(QStringLiteral("Nothing readable in the selected area.")));
    }
    // The picture was only the means: it is neither kept nor shared.
    QFile::remove(captured->file);
    finishing.setFile(std::nullopt);
    m_app.setPhase(AppPhase::idle());
}

// The delay is saved as the setting, then the flow starts without being awaited; it runs on as its
// own task.
void ScreenshotFlows::takeDelayedScreenshot(int delaySeconds, bool toClipboard)
{
    m_app.setScreenshotDelaySeconds(delaySeconds);
    if (toClipboard)
        takeScreenshotToClipboard(delaySeconds);
    else
        takeScreenshot(delaySeconds, false);
}

// ---- Steps ----

QCoro::Task<std::optional<ScreenshotFlows::NamedCapture>> ScreenshotFlows::captureAnnotateAndName(int delaySeconds, QString confirmLabel,
                                                                                                   bool forceAnnotate)
{
    QPointer<ScreenshotFlows> self(this);
    const std::optional<Capture> captured = co_await selectAndCaptureScreenshot(delaySeconds);
    if (!self || !captured)
        co_return std::nullopt;
    FinishingAttempts &finishing = m_app.finishing();
    const int token = captured->token;
    finishing.setFile(captured->file);

    // False means the editor was cancelled or the attempt went stale; maybeAnnotate has already
    // done the cleanup for the cancel case.
    const bool goOn = co_await maybeAnnotate(captured->file, captured->displayID, confirmLabel, forceAnnotate, token);
    if (!self || !goOn)
        co_return std::nullopt;
    const QString kind = QStringLiteral("screenshot");
    // The answer is the path, renamed or not, and whether the title is still the default one,
    // which the publisher gets as titleIsDefault.
    const std::pair<QString, bool> named = co_await m_app.publisher().maybeRename(captured->file, kind, token);
    if (!self || !finishing.isCurrent(token))
        co_return std::nullopt;
    finishing.setFile(named.first);
    co_return NamedCapture{*captured, named.first, named.second};
}

QCoro::Task<std::optional<ScreenshotFlows::Capture>> ScreenshotFlows::selectAndCaptureScreenshot(int delaySeconds)
{
    QPointer<ScreenshotFlows> self(this);
    std::optional<Capture> result;
    // A missing desktop tool falls back to the built-in selection, with a log line instead of an
    // error.
    if (m_app.useSystemScreenshotTool()) {
        if (const std::optional<SystemScreenshotTool> tool = SystemScreenshotTool::find()) {
            const SystemScreenshotTool found = *tool;
            result = co_await captureWithSystemTool(found, delaySeconds);
        } else {
            FileLog::write(QStringLiteral("screenshot: no desktop screenshot tool found, using the built-in selection"));
            result = co_await selectAndCapture(delaySeconds);
        }
    } else {
        result = co_await selectAndCapture(delaySeconds);
    }
    // Hotkeys are grabbed again whatever happened; the settings window may hold them.
    if (self)
        m_app.registerHotKeysUnlessSuspended();
    co_return result;
}

QCoro::Task<std::optional<ScreenshotFlows::Capture>> ScreenshotFlows::selectAndCapture(int delaySeconds)
{
    QPointer<ScreenshotFlows> self(this);
    CaptureOverlays &overlays = *m_app.captureServices().overlays;
    FinishingAttempts &finishing = m_app.finishing();

    // The selecting-region phase covers the overlay. A cancelled selection returns the phase to
    // idle, with no message.
    m_app.setPhase(AppPhase::selectingRegion());
    const std::optional<RegionSelection> selection = co_await overlays.selectRegion();
    if (!self)
        co_return std::nullopt;
    if (!selection) {
        m_app.setPhase(AppPhase::idle());
        co_return std::nullopt;
    }

    const std::optional<QRectF> area = selection->rect;
    FileLog::write(QStringLiteral("screenshot: area %1,%2 %3x%4 of display %5")
                       .arg(area->x()).arg(area->y()).arg(area->width()).arg(area->height()).arg(selection->displayID));
    m_app.setPhase(AppPhase::processing());
    // The token is read before the countdown, so an attempt started during the countdown or the
    // settle delay makes this capture stale.
    const int token = finishing.token();
    // Delays under one second skip the countdown entirely.
    if (delaySeconds >= 1) {
        const bool counted = co_await overlays.countdown(selection->displayID, area, delaySeconds, true);
        if (!self)
            co_return std::nullopt;
        if (!counted) {
            // Idle is set only while the attempt is still current, so it never overwrites the
            // phase of a newer attempt.
            if (finishing.isCurrent(token))
                m_app.setPhase(AppPhase::idle());
            co_return std::nullopt;
        }
    }
    co_await QCoro::sleepFor(settleDelay);
    if (!self || !finishing.isCurrent(token))
        co_return std::nullopt;

    const QString file = newScreenshotFile();
    // The file is registered before the capture writes it, and cleared again if the capture fails.
    finishing.setFile(file);
    std::optional<QString> failure;
    try {
        co_await ScreenshotService::capture(m_app.platform().screenCapture, selection->displayID, area, file);
    } catch (const std::exception &error) {
        // The exception becomes a user-facing message, shown only if the attempt is still current.
        failure = friendlyCaptureMessage(error);
    }
    if (!self || !finishing.isCurrent(token))
        co_return std::nullopt;
    if (failure) {
        finishing.setFile(std::nullopt);
        m_app.setPhase(AppPhase::idle());
        notify(QStringLiteral("Couldn't take screenshot"), *failure);
        co_return std::nullopt;
    }
    // The flash is drawn over the selected rectangle of the chosen display once the file is
    // written.
    overlays.flash(selection->displayID, selection->rect);
    co_return Capture{file, selection->displayID, token};
}

QCoro::Task<std::optional<ScreenshotFlows::Capture>> ScreenshotFlows::captureWithSystemTool(SystemScreenshotTool tool, int delaySeconds)
{
    QPointer<ScreenshotFlows> self(this);
    m_app.setPhase(AppPhase::selectingRegion());
    // The tool is asked to write to this path; some tools save elsewhere, which the search below
    // handles.
    const QString file = newScreenshotFile();
    // File times are wall-clock times.
    const QDateTime started = QDateTime::currentDateTime();
    FileLog::write(QStringLiteral("screenshot: running %1").arg(tool.program()));

    const SystemScreenshotTool::Outcome outcome = co_await tool.run(delaySeconds, file, systemToolTimeout);
    if (!self)
        co_return std::nullopt;
    if (!outcome.started) {
        m_app.setPhase(AppPhase::idle());
        notify(QStringLiteral("Couldn't take screenshot"), outcome.startError);
        co_return std::nullopt;
    }
    // A tool closed by the watchdog still counts as usable, because it may already have saved a
    // picture.
    if (outcome.stoppedByWatchdog)
        FileLog::write(QStringLiteral("screenshot: %1 was still open after %2 s and was closed")
                           .arg(tool.program())
                           .arg(std::chrono::duration_cast<std::chrono::seconds>(systemToolTimeout).count()));

    // A tool that failed or was cancelled may still have left a file of its own somewhere: that
    // one is the user's, and stays where it is.
    const bool usable = outcome.succeeded || outcome.stoppedByWatchdog;
    // When our path is empty, the newest screenshot in the tool's folders is adopted. The
    // one-second margin admits files with coarse time stamps: started at 10.6 s gives a cutoff of
    // 9.6 s, so a file stamped 10 s still counts.
    if (usable && !CaptureFiles::nonEmptyFile(file)) {
        const std::optional<QString> ownFolder = co_await tool.ownFolder();
        if (!self)
            co_return std::nullopt;
        const QStringList folders = SystemScreenshotTool::searchFolders(ownFolder);
        if (const std::optional<QString> found = SystemScreenshotTool::newestScreenshot(folders, started.addSecs(-1))) {
            FileLog::write(QStringLiteral("screenshot: the tool saved %1 instead").arg(*found));
            // The empty placeholder is removed first, because QFile::rename does not overwrite an
            // existing file.
            QFile::remove(file);
            if (QFileInfo(*found).suffix().compare(QLatin1String("png"), Qt::CaseInsensitive) == 0) {
                QFile::rename(*found, file);
            } else {
                // A JPEG becomes the PNG the file's name and the upload promise.
                const QImage picture(*found);
                if (!picture.isNull()) {
                    // writePng answers an empty string on success. The tool's own file is deleted
                    // only then; otherwise it stays where it is.
                    const QString failure = co_await CaptureMedia::writePng(picture, file);
                    if (!self)
                        co_return std::nullopt;
                    if (failure.isEmpty())
                        QFile::remove(*found);
                }
            }
        }
    }
    // Nothing usable ends quietly, with no notice: a cancelled tool looks the same as one that
    // failed.
    if (!usable || !CaptureFiles::nonEmptyFile(file)) {
        QFile::remove(file);
        m_app.setPhase(AppPhase::idle());
        co_return std::nullopt;
    }

    FinishingAttempts &finishing = m_app.finishing();
    m_app.setPhase(AppPhase::processing());
    finishing.setFile(file);
    // The display is guessed from the pointer, and the token is read only now, after the tool has
    // finished.
    co_return Capture{file, pointerDisplay(), finishing.token()};
}

QCoro::Task<bool> ScreenshotFlows::maybeAnnotate(QString file, quint32 displayID, QString confirmLabel, bool force, int token)
{
    FinishingAttempts &finishing = m_app.finishing();
    if (!finishing.isCurrent(token))
        co_return false;
    // With annotation off and not forced, the screenshot goes on unedited.
    if (!force && !m_app.annotateScreenshots())
        co_return true;
    AnnotationEditor *editor = m_app.captureServices().annotationEditor.get();
    if (!editor) {
        FileLog::write(QStringLiteral("screenshot: no annotation editor, going on without it"));
        co_return true;
    }

    QPointer<ScreenshotFlows> self(this);
    // The annotating flag is cleared only if the flows object still exists after the editor
    // returns.
    m_app.setAnnotatingScreenshot(true);
    const std::optional<quint32> display = displayID;
    const bool confirmed = co_await editor->edit(file, confirmLabel, display);
    if (!self)
        co_return false;
    m_app.setAnnotatingScreenshot(false);
    // A confirmed edit still yields false if another attempt took over while the editor was open.
    if (confirmed)
        co_return finishing.isCurrent(token);
    // A cancelled edit deletes the screenshot and resets the phase, but only while this attempt is
    // current; a newer attempt's state is left alone.
    if (finishing.isCurrent(token)) {
        QFile::remove(file);
        finishing.setFile(std::nullopt);
        m_app.setPhase(AppPhase::idle());
    }
    co_return false;
}
