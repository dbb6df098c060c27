/*
 * Times each attempt at finishing a capture and gives it up when it stalls. phaseChanged starts an
 * attempt on entering processing: it bumps the token and records the start on both clocks.
 * refreshTimeout then arms a single-shot timer whose callback carries the token it was armed with,
 * so giveUp ignores timers left from older attempts; every call, including those from setNaming,
 * replaces the previous timer. giveUp marks the attempt abandoned, looks for a file with
 * recoverableCapture, reveals it and shows an alert, and once the alert is dismissed it returns
 * the phase to idle.
 */
#include "app/FinishingAttempts.h"

#include "app/AppState.h"
#include "app/CaptureFiles.h"
#include "dialogs/Alerts.h"
#include "dialogs/NameCapturePrompt.h"
#include "platform/Workspace.h"
#include "support/Config.h"
#include "support/FileLog.h"
#include "support/L10n.h"

#include <QDir>
#include <chrono>
#include <QTimer>

// m_startedMs is read from m_monotonicMs in this list, which works because members are initialised
// in declaration order and the clock is declared first; the default clock is
// std::chrono::steady_clock, which never goes backwards.
FinishingAttempts::FinishingAttempts(AppState &app)
    : m_app(app)
    , m_monotonicMs([] {
        return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
    })
    , m_startedMs(m_monotonicMs())
    , m_startedAt(QDateTime::currentDateTimeUtc())
{
}

FinishingAttempts::~FinishingAttempts() = default;

void FinishingAttempts::phaseChanged(bool wasProcessing, bool nowProcessing)
{
    // Only the edge into processing starts an attempt. The new token makes every step and timer of
    // the previous attempt stale, and clearing m_abandoned lets the new attempt run; staying in
    // processing changes nothing.
    if (nowProcessing && !wasProcessing) {
        ++m_token;
        m_abandoned = false;
        m_startedMs = m_monotonicMs();
        m_startedAt = QDateTime::currentDateTimeUtc();
        refreshTimeout();
    } else if (!nowProcessing && wasProcessing) {
        // Leaving processing only disarms the timer. The token is kept, so steps still under way
        // for this attempt stay current unless giveUp ran.
        cancelTimeout();
    }
}

void FinishingAttempts::setNaming(bool on)
{
    // Re-arming at once switches between the idle-plus-overall limit and the overall limit alone.
    m_naming = on;
    refreshTimeout();
}

void FinishingAttempts::cancelTimeout()
{
    // The timer may be the one whose signal is running right now, so it goes later.
    if (m_timeout) {
        m_timeout->stop();
        // release() gives up ownership before deleteLater, so the unique_ptr does not delete the
        // timer as well and m_timeout is null straight away.
        m_timeout.release()->deleteLater();
    }
}

void FinishingAttempts::refreshTimeout()
{
    cancelTimeout();
    // Outside processing, or after giving up, no timer is armed and timeoutArmed() reads false.
    if (!m_app.phase().is(AppPhase::Kind::processing) || m_abandoned)
        return;

    // The remaining overall time, capped by the idle limit unless the user is annotating or
    // naming. Example: 800 s in gives 900000 − 800000 = 100000 ms, which is under the 180000 cap,
    // so 100 s; 10 s in gives 890000, capped to 180000. Each call restarts the idle window.
    qint64 delayMs = overallLimitSeconds * 1000 - (m_monotonicMs() - m_startedMs);
    if (!m_app.annotatingScreenshot() && !m_naming)
        delayMs = std::min(delayMs, idleLimitSeconds * 1000);

    m_timeout = std::make_unique<QTimer>();
    m_timeout->setSingleShot(true);
    m_timeout->setTimerType(Qt::PreciseTimer);
    // The token is captured when the timer is armed, so a timer that outlives its attempt does
    // nothing in giveUp.
    const int token = m_token;
    connect(m_timeout.get(), &QTimer::timeout, this, [this, token] { giveUp(token); });
    // A negative remainder, meaning more than 900 s have already passed, clamps to 0 and fires on
    // the next pass of the event loop; the upper clamp keeps the value inside QTimer's int.
    m_timeout->start(int(std::clamp<qint64>(delayMs, 0, std::numeric_limits<int>::max())));
}

QCoro::Task<> FinishingAttempts::giveUp(int token)
{
    if (token != m_token || m_abandoned || !m_app.phase().is(AppPhase::Kind::processing))
        co_return;

    // Looked up before anything is reset, while m_file still names this attempt's file.
    const std::optional<QString> file = recoverableCapture();
    m_abandoned = true;
    ++m_token; // every pending step of this attempt now drops its result
    m_app.setAnnotatingScreenshot(false);
    m_naming = false;
    // m_abandoned is already set, so this call only cancels the timer.
    refreshTimeout();
    if (NameCapturePrompt::isOpen())
        NameCapturePrompt::cancelCurrent();

    FileLog::write(QStringLiteral("finishing timed out; file ") + file.value_or(QStringLiteral("none")));
    if (file)
        m_app.platform().workspace.revealFile(*file);

    const QString captures = Config::capturesFolder();
    QString informative;
    // The folder is named only when the file lies inside it. The trailing slash keeps a sibling
    // such as /x/Captures2 from matching /x/Captures.
    if (!file)
        informative = L10n::tr(QStringLiteral("Nothing was saved. Tovrika reset so you can try again."));
    else if (file->startsWith(captures + QLatin1Char('/')))
        informative = L10n::text(QStringLiteral("The file is in {folder} and was opened for you. Tovrika reset so you can try again."),
                                 {{QStringLiteral("folder"), Config::capturesFolderLabel()}});
    else
        informative = L10n::tr(QStringLiteral("The file was opened for you. Nothing was uploaded, and Tovrika reset so you can try again."));

    QPointer<FinishingAttempts> self(this);
    auto *box = Alerts::make(QMessageBox::Warning, L10n::tr(QStringLiteral("Couldn't finish that capture")), informative);
    box->addButton(L10n::tr(QStringLiteral("OK")), QMessageBox::AcceptRole);
    Alerts::present(box);
    co_await Alerts::finished(box);
    // The object may be destroyed while the alert is open; in that case nothing more is touched.
    if (!self)
        co_return;
    m_app.setPhase(AppPhase::idle());
    m_app.registerHotKeysUnlessSuspended();
}

std::optional<QString> FinishingAttempts::recoverableCapture() const
{
    // A recorded file with content wins. Otherwise the newest matching file in the captures folder
    // is taken.
    if (m_file && CaptureFiles::nonEmptyFile(*m_file))
        return m_file;

    static const QStringList extensions = {QStringLiteral("png"), QStringLiteral("mp4"), QStringLiteral("mov"),
                                           QStringLiteral("gif")};
    // The cut-off handed to nonEmptyFile is the attempt's wall-clock start less two seconds.
    const QDateTime notBefore = m_startedAt.addSecs(-2);
    std::optional<QString> newest;
    QDateTime newestDate;
    for (const QFileInfo &entry : QDir(Config::capturesFolder()).entryInfoList(QDir::Files)) {
        if (!extensions.contains(entry.suffix().toLower()) || !CaptureFiles::nonEmptyFile(entry.absoluteFilePath(), notBefore))
            continue;
        const QDateTime modified = entry.lastModified();
        // The first candidate is always taken. A later one replaces it only when its date is valid
        // and either newer or the held one's date is invalid.
        if (!newest || (modified.isValid() && (!newestDate.isValid() || modified > newestDate))) {
            newest = entry.absoluteFilePath();
            newestDate = modified;
        }
    }
    return newest;
}
