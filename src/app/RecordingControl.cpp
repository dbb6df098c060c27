/*
 * Runs a screen recording from choosing the area to handing its files to the finisher. A start
 * claims the capture gate, shows the border, countdown and camera bubble, and starts a recorder
 * segment. Pause stops the recorder, and resume starts a new segment file, so one recording is a
 * list of segments kept in m_active. The elapsed clock adds finished segment time to the live
 * segment's and stops the recording at the GIF length or the share limit. Stop, discard, redo and
 * a stop from the recorder itself tear down the live state, get a finishing token, and act on the
 * results only while that token is still current. The flags m_starting, m_toggling and
 * m_discarding keep these coroutines from overlapping.
 */
#include "app/RecordingControl.h"

#include "app/AppState.h"
#include "app/CaptureFiles.h"
#include "app/CaptureGate.h"
#include "app/FinishingAttempts.h"
#include "app/InterruptedRecordings.h"
#include "app/RecordingFinisher.h"
#include "capture/CaptureError.h"
#include "dialogs/Notifier.h"
#include "platform/MediaToolkit.h"
#include "platform/Screens.h"
#include "support/FileLog.h"
#include "support/L10n.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <qcorosignal.h>
#include <qcorotimer.h>

namespace {
// How long beginRecording waits, once the camera bubble is shown, before it starts the recorder.
constexpr auto kCameraSettleDelay = std::chrono::milliseconds(250);

// Title and body are both English keys, and both are translated before showing.
void notify(const QString &title, const QString &body)
{
    Notifier::show(L10n::tr(title), L10n::tr(body));
}

// File name prefix for every segment of a recording; the first segment and each resumed segment
// get an mp4 name from it.
QString recordingPrefix()
{
    return QStringLiteral("Screen Recording");
}

// Used by discard and redo to remove every segment of the abandoned recording.
void deleteFiles(const QList<QString> &files)
{
    for (const QString &file : files)
        QFile::remove(file); // failures are ignored: nothing more can be done about them
}
} // namespace

RecordingControl::RecordingControl(AppState &app) : m_app(app)
{
    // The elapsed time ticks every second, menus open or not (Qt timers run in every mode).
    m_elapsedTimer.setInterval(1000);
    connect(&m_elapsedTimer, &QTimer::timeout, this, &RecordingControl::elapsedTick);
    // The recorder calls this when it ends a recording by itself, with the file it wrote and the
    // error, if any. The QPointer drops the call if this object has been destroyed by then.
    m_app.captureServices().recorder->onExternalStop = [self = QPointer<RecordingControl>(this)](
                                                           std::optional<QString> file, std::optional<PlatformError> error) {
        if (self)
            self->handleExternalStop(file, error);
    };
}

// CaptureFiles picks the name from the prefix, the extension, the app clock and the segment the
// recorder is writing.
QString RecordingControl::newCaptureFile(const QString &prefix, const QString &ext) const
{
    // The recorder may not have created the file of the segment it writes yet.
    return CaptureFiles::newCaptureFile(prefix, ext, m_app.now(), m_app.captureServices().recorder->currentFile());
}

// ---- Devices ----

QList<MediaDevice> RecordingControl::audioInputDevices() const
{
    return m_app.platform().media.audioInputDevices();
}

QList<MediaDevice> RecordingControl::cameraDevices() const
{
    return m_app.platform().media.videoInputDevices();
}

// Example: when the default device is named "USB Mic", the label is "System Default (USB Mic)";
// when there is no default or it has no name, it is just "System Default".
QString RecordingControl::systemDefaultMicrophoneLabel() const
{
    const auto device = m_app.platform().media.defaultAudioInputDevice();
    if (device && !device->name.isEmpty())
        return L10n::text(QStringLiteral("System Default ({device})"), {{QStringLiteral("device"), device->name}});
    return L10n::tr(QStringLiteral("System Default"));
}

// A stored id is kept only while that device is still listed. A missing, empty or unplugged id
// falls back to the system default's id, and gives nothing when there is no default.
std::optional<QString> RecordingControl::resolvedMicrophoneDeviceID(const std::optional<QString> &id) const
{
    if (id && !id->isEmpty())
        for (const MediaDevice &device : audioInputDevices())
            if (device.id == *id)
                return id;
    if (const auto fallback = m_app.platform().media.defaultAudioInputDevice())
        return fallback->id;
    return std::nullopt;
}

// Looks the id up in the listed devices first, then checks the default device. Gives nothing for a
// missing or empty id or an unknown device.
std::optional<QString> RecordingControl::microphoneDeviceName(const std::optional<QString> &id) const
{
    if (!id || id->isEmpty())
        return std::nullopt;
    for (const MediaDevice &device : audioInputDevices())
        if (device.id == *id)
            return device.name;
    if (const auto fallback = m_app.platform().media.defaultAudioInputDevice(); fallback && fallback->id == *id)
        return fallback->name;
    return std::nullopt;
}

// Called at every segment start, so a resumed segment picks up the current device. With the mic
// enabled the answer can still be nothing when no default device exists, and the shown name then
// falls back to "your microphone".
std::optional<QString> RecordingControl::microphoneForRecording()
{
    if (!m_app.micEnabled()) {
        m_microphoneName.reset();
        return std::nullopt;
    }
    const auto id = resolvedMicrophoneDeviceID(m_app.micDeviceID());
    m_microphoneName = microphoneDeviceName(id).value_or(L10n::tr(QStringLiteral("your microphone")));
    FileLog::write(QStringLiteral("recording microphone: ") + *m_microphoneName);
    return id;
}

// ---- Choosing what to record ----

bool RecordingControl::canRecordWithTranslation() const
{
    // Recording with translation is offered only when the capture services supplied a picker.
    return m_app.captureServices().translationPicker != nullptr;
}

// Stops a running recording. Otherwise it selects an area, or records the whole screen that holds
// the key window, falling back to the primary screen.
void RecordingControl::toggleRecording(bool fullScreen)
{
    if (m_app.phase().is(AppPhase::Kind::recording)) {
        stopRecording();
        return;
    }
    if (!fullScreen) {
        startAreaRecording();
        return;
    }
    const Screens &screens = m_app.platform().screens;
    const ScreenInfo screen = screens.keyWindowScreen().value_or(screens.primaryScreen());
    startFullScreenRecording(screen.displayID);
}

// No rect means the whole display. startRecording claims the gate, so this is refused while
// another capture is under way.
QCoro::Task<> RecordingControl::startFullScreenRecording(quint32 displayID)
{
    const std::optional<QRectF> wholeDisplay;
    co_await startRecording(displayID, wholeDisplay, false, false);
}

QCoro::Task<> RecordingControl::startAreaRecording()
{
    co_await startSelectedRecording(false);
}

QCoro::Task<> RecordingControl::startGifRecording()
{
    co_await startSelectedRecording(true);
}

// tryClaim answers nothing while another capture holds the gate, and then nothing happens. The
// claim is kept in a local across the region selection and countdown. Its label tells a GIF from
// an area recording.
QCoro::Task<> RecordingControl::startSelectedRecording(bool asGif)
{
    std::optional<CaptureClaim> claim = m_app.gate().tryClaim(asGif ? QStringLiteral("GIF recording") : QStringLiteral("area recording"));
    if (!claim)
        co_return;
    // A plain recording is never one with translation, even if an earlier run left the flag set.
    m_translationArmed = false;
    QPointer<RecordingControl> self(this);
    m_app.setPhase(AppPhase::selectingRegion());
    const std::optional<RegionSelection> selection = co_await m_app.captureServices().overlays->selectRegion();
    // The overlay await can outlive this object, so it is checked after each await before any
    // member is touched.
    if (!self)
        co_return;
    // A cancelled selection returns to idle and puts the hot keys back.
    if (!selection) {
        m_app.setPhase(AppPhase::idle());
        m_app.registerHotKeysUnlessSuspended();
        co_return;
    }
    const std::optional<QRectF> rect = selection->rect;
    // Hot keys are registered again once the start attempt ends, whether the recording began or
    // not.
    co_await beginRecording(selection->displayID, rect, asGif, false);
    if (self)
        m_app.registerHotKeysUnlessSuspended();
}

QCoro::Task<> RecordingControl::recordWithTranslation()
{
    TranslationPicker *picker = m_app.captureServices().translationPicker.get();
    if (!picker) {
        FileLog::write(QStringLiteral("record with translation: no translation picker"));
        co_return;
    }
    // Checked before the picker opens so it does not appear during a capture. The real claim
    // happens only after the picker returns.
    if (!m_app.gate().isFree()) {
        FileLog::write(QStringLiteral("capture refused: recording with translation while another capture is under way"));
        co_return;
    }
    QPointer<RecordingControl> self(this);
    const std::optional<TranslationChoice> choice = co_await picker->run();
    if (!self || !choice)
        co_return;
    // Another capture may have begun while the picker was open.
    std::optional<CaptureClaim> claim = m_app.gate().tryClaim(QStringLiteral("recording with translation"));
    if (!claim)
        co_return;
    // Set before the countdown so the recording that starts is marked for translation.
    m_translationArmed = true;
    // A full-screen translation recording uses the primary screen, not the key window's screen.
    if (*choice == TranslationChoice::fullScreen) {
        const std::optional<QRectF> wholeDisplay;
        co_await beginRecording(m_app.platform().screens.primaryScreen().displayID, wholeDisplay, false, false);
    } else {
        m_app.setPhase(AppPhase::selectingRegion());
        const std::optional<RegionSelection> selection = co_await m_app.captureServices().overlays->selectRegion();
        if (!self)
            co_return;
        if (!selection) {
            m_translationArmed = false;
            m_app.setPhase(AppPhase::idle());
            m_app.registerHotKeysUnlessSuspended();
            co_return;
        }
        const std::optional<QRectF> rect = selection->rect;
        co_await beginRecording(selection->displayID, rect, false, false);
        if (!self)
            co_return;
        m_app.registerHotKeysUnlessSuspended();
    }
    // The countdown was cancelled or the start failed, so no recording carries the translation
    // mark.
    if (self && !m_app.phase().is(AppPhase::Kind::recording))
        m_translationArmed = false;
}

// Records again over the last remembered area without a new selection. The gate is only checked
// here; startRecording makes the claim.
void RecordingControl::quickRecordLastSelection()
{
    if (!m_app.gate().isFree()) {
        FileLog::write(QStringLiteral("capture refused: record again while another capture is under way"));
        return;
    }
    m_translationArmed = false;
    if (!m_app.lastSelection())
        return;
    const LastSelection selection = *m_app.lastSelection();
    const QList<ScreenInfo> screens = m_app.platform().screens.screens();
    // The display is matched by ID. A rect from a display that is now disconnected is refused with
    // a notification rather than used elsewhere.
    const bool connected = std::any_of(screens.begin(), screens.end(),
                                       [&](const ScreenInfo &screen) { return screen.displayID == selection.displayID; });
    if (!connected) {
        notify(QStringLiteral("Can't record again"),
               QStringLiteral("The display from the last recording isn't connected. Pick a new selection."));
        return;
    }
    // The stored rect may be empty for a full-screen recording. GIF recordings are never stored,
    // so this is always a video recording.
    startRecording(selection.displayID, selection.rect, false, false);
}

// ---- Start ----

QCoro::Task<> RecordingControl::startSegment(quint32 displayID, std::optional<QRectF> sourceRect, QString file)
{
    // The microphone is resolved again here, which also refreshes m_microphoneName for this
    // segment.
    const std::optional<QString> microphone = microphoneForRecording();
    co_await m_app.captureServices().recorder->start(displayID, sourceRect, m_app.micEnabled(), m_app.systemAudioEnabled(),
                                                     microphone, file);
}

// Claims the gate, then runs the shared start. A second caller while this one is counting down is
// refused by the gate.
QCoro::Task<> RecordingControl::startRecording(quint32 displayID, std::optional<QRectF> sourceRect, bool asGif, bool restarting)
{
    std::optional<CaptureClaim> claim = m_app.gate().tryClaim(QStringLiteral("recording"));
    if (!claim)
        co_return;
    co_await beginRecording(displayID, sourceRect, asGif, restarting);
}

// m_starting makes a start that arrives during another start's countdown or recorder start return
// without acting. It is cleared on every path that keeps this object alive.
QCoro::Task<> RecordingControl::beginRecording(quint32 displayID, std::optional<QRectF> sourceRect, bool asGif, bool restarting)
{
    if (m_starting)
        co_return;
    m_starting = true;
    QPointer<RecordingControl> self(this);
    CaptureOverlays &overlays = *m_app.captureServices().overlays;

    // Only an area recording gets a border; a full-screen one has none.
    if (sourceRect)
        overlays.showBorder(displayID, *sourceRect);
    // False means the user cancelled the countdown.
    const bool counted = co_await overlays.countdown(displayID, sourceRect, countdownSeconds, false);
    if (!self)
        co_return;
    if (!counted) {
        hideRecordingOverlays();
        m_app.setPhase(AppPhase::idle());
        // Only a redo passes restarting. Its old recording is already deleted, so the user is told
        // that nothing was kept.
        if (restarting)
            notify(QStringLiteral("Recording discarded"), QStringLiteral("Nothing was saved or uploaded."));
        m_starting = false;
        co_return;
    }

    // The name is taken after the countdown, so its time is the moment the recording really
    // starts.
    const QString file = newCaptureFile(recordingPrefix(), QStringLiteral("mp4"));
    // Any value other than "off" is the corner the bubble is placed in.
    if (m_app.cameraCorner() != QLatin1String("off")) {
        overlays.showCameraBubble(displayID, sourceRect, m_app.cameraCorner(), m_app.cameraDeviceID());
        co_await QCoro::sleepFor(kCameraSettleDelay);
        if (!self)
            co_return;
    }

    std::optional<QString> failure;
    // A recorder failure becomes a user-facing message. The overlays are hidden and the phase goes
    // back to idle, so nothing is left half started.
    try {
        co_await startSegment(displayID, sourceRect, file);
    } catch (const std::exception &error) {
        failure = friendlyCaptureMessage(error);
    }
    if (!self)
        co_return;
    if (failure) {
        hideRecordingOverlays();
        m_app.setPhase(AppPhase::idle());
        Notifier::show(L10n::tr(QStringLiteral("Couldn't start recording")), *failure);
        m_starting = false;
        co_return;
    }

    // Resets the per-recording state. The first segment is not in segments yet; pause or stop
    // appends it once the recorder hands back its file.
    m_asGif = asGif;
    m_gifStopIssued = false;
    m_active = ActiveRecording{displayID, sourceRect, {}, asGif};
    // interruptedRecordings is given every segment list while recording and told recordingEnded
    // when the recording ends.
    m_app.interruptedRecordings().recordingUses({file});
    // Only video selections are remembered for recording again.
    if (!asGif)
        m_app.setLastSelection(LastSelection{displayID, sourceRect});
    m_elapsedAccumulated = 0;
    m_app.setRecordingPaused(false);
    m_shareLimitStopIssued = false;
    const QDateTime started = m_app.now();
    m_app.setPhase(AppPhase::recording(started));
    startElapsedTimer(started);
    m_starting = false;
}

// ---- Pause and resume ----

QCoro::Task<> RecordingControl::togglePauseRecording()
{
    // m_toggling serialises pause and resume. It is cleared and toggleSettled is emitted only
    // after the chosen action finishes, which wakes waitForToggle.
    if (m_toggling)
        co_return;
    // Paused means resume. Pause is allowed only while the phase is recording and a recording is
    // active.
    if (m_app.recordingPaused()) {
        if (!m_active)
            co_return;
        m_toggling = true;
        co_await resume();
    } else {
        if (!m_app.phase().is(AppPhase::Kind::recording) || !m_active)
            co_return;
        m_toggling = true;
        co_await pause();
    }
    m_toggling = false;
    emit toggleSettled();
}

QCoro::Task<> RecordingControl::waitForToggle()
{
    QPointer<RecordingControl> self(this);
    // The flag is checked again after each signal, and the loop ends at once if this object is
    // destroyed. Stop, discard and redo wait here so they never act in the middle of a pause or
    // resume.
    while (self && m_toggling)
        co_await qCoro(this, &RecordingControl::toggleSettled);
}

// Starts a fresh segment file for the same display and area. If it fails, the recording stays
// paused and the user is told why.
QCoro::Task<> RecordingControl::resume()
{
    QPointer<RecordingControl> self(this);
    const ActiveRecording recording = *m_active;
    const QString file = newCaptureFile(recordingPrefix(), QStringLiteral("mp4"));
    std::optional<QString> failure;
    try {
        co_await startSegment(recording.displayID, recording.sourceRect, file);
    } catch (const std::exception &error) {
        failure = friendlyCaptureMessage(error);
    }
    if (!self)
        co_return;
    if (failure) {
        Notifier::show(L10n::tr(QStringLiteral("Couldn't resume recording")), *failure);
        co_return;
    }
    if (!m_active) {
        // The recorder ended on its own meanwhile: this segment belongs to no recording, so it
        // is ended and left in the captures folder.
        try {
            co_await m_app.captureServices().recorder->stop();
        } catch (const std::exception &) {
        }
        co_return;
    }
    // Registers the finished segments plus the new one. The new file joins m_active->segments only
    // when the next pause or stop returns it.
    m_app.interruptedRecordings().recordingUses(m_active->segments + QList<QString>{file});
    m_app.setRecordingPaused(false);
    const QDateTime started = m_app.now();
    // The phase gets a new start time. The clock then shows the time accumulated before the pause
    // plus the time since this moment.
    m_app.setPhase(AppPhase::recording(started));
    startElapsedTimer(started);
}

QCoro::Task<> RecordingControl::pause()
{
    QPointer<RecordingControl> self(this);
    Recorder &recorder = *m_app.captureServices().recorder;
    const QDateTime started = m_app.phase().started;
    // Read before stopping, so the file being written is still known if the stop throws.
    const std::optional<QString> writing = recorder.currentFile();
    std::optional<QString> file;
    std::optional<QString> failure;
    try {
        file = co_await recorder.stop();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    // Whether or not the stop succeeded, the recorder is no longer recording: the clock stops
    // and the recording waits, paused, for Resume or Stop. What the failed segment wrote is kept.
    if (failure) {
        Notifier::show(L10n::tr(QStringLiteral("Couldn't pause recording")), *failure);
        if (writing && CaptureFiles::nonEmptyFile(*writing))
            file = writing;
    }
    if (file)
        m_active->segments.append(*file);
    // The timer stops, so the clock freezes at the total until resume starts a new segment.
    m_elapsedAccumulated += started.msecsTo(m_app.now()) / 1000.0;
    m_elapsedTimer.stop();
    m_app.setRecordingPaused(true);
}

// ---- Elapsed time ----

void RecordingControl::startElapsedTimer(const QDateTime &started)
{
    // Restarting the timer makes its one-second ticks count from the new start. The immediate
    // update shows the time without waiting for the first tick.
    m_elapsedTimer.stop();
    updateElapsed(started);
    m_elapsedTimer.start();
}

// Seconds from earlier segments plus the live segment. During a pause the phase's start time is
// stale, so callers use m_elapsedAccumulated alone.
double RecordingControl::recordedSeconds(const QDateTime &segmentStarted) const
{
    return m_elapsedAccumulated + segmentStarted.msecsTo(m_app.now()) / 1000.0;
}

void RecordingControl::updateElapsed(const QDateTime &started)
{
    // Shown as minutes and zero-padded seconds, with minutes not wrapped at the hour: 125 s shows
    // "2:05" and 3725 s shows "62:05".
    const auto total = qint64(recordedSeconds(started));
    m_app.setElapsed(QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0')));
}

void RecordingControl::elapsedTick()
{
    // Ticks are ignored while not recording, while paused, and while a pause or resume is in
    // progress.
    if (!m_app.phase().is(AppPhase::Kind::recording) || m_app.recordingPaused() || m_toggling)
        return;
    const QDateTime started = m_app.phase().started;
    updateElapsed(started);
    // The share-limit check can start a stop, so the phase is checked again before the GIF length
    // test.
    stopIfAtShareLimit();
    // The GIF stops on the first tick after the whole seconds pass gifSeconds. m_gifStopIssued
    // makes sure only one stop is issued.
    if (m_asGif && !m_gifStopIssued && m_app.phase().is(AppPhase::Kind::recording)
        && qint64(recordedSeconds(started)) > gifSeconds) {
        m_gifStopIssued = true;
        stopRecording();
    }
}

// Finished segments plus the file being written; a file that cannot be read counts as 0 bytes.
qint64 RecordingControl::recordingBytesSoFar() const
{
    QList<QString> files = m_active ? m_active->segments : QList<QString>{};
    if (const auto current = m_app.captureServices().recorder->currentFile())
        files.append(*current);
    qint64 total = 0;
    for (const QString &file : files)
        total += QFileInfo(file).size(); // 0 when it cannot be read
    return total;
}

void RecordingControl::stopIfAtShareLimit()
{
    // m_shareLimitStopIssued makes sure one stop per recording is issued; beginRecording resets
    // it.
    if (m_shareLimitStopIssued || recordingBytesSoFar() < AppState::shareLimitBytes)
        return;
    m_shareLimitStopIssued = true;
    FileLog::write(QStringLiteral("auto-stop: recording reached the %1 GB share limit").arg(2));
    notify(QStringLiteral("Recording stopped at the 2 GB limit"),
           QStringLiteral("Videos over 2 GB can't be shared. Everything up to here is being saved and shared."));
    stopRecording();
}

// ---- Stop, discard, redo ----

void RecordingControl::announceDiskFull(double recordedSeconds, const QList<QString> &kept)
{
    // Adds up the sizes of the kept files for the message. The time is shown as m:ss and the size
    // in the locale's data units.
    qint64 bytes = 0;
    for (const QString &file : kept)
        bytes += QFileInfo(file).size();
    const auto seconds = qint64(recordedSeconds);
    FileLog::write(QStringLiteral("recording stopped: disk full after %1 s, %2 bytes kept").arg(seconds).arg(bytes));
    Notifier::show(L10n::tr(QStringLiteral("Recording stopped: disk full")),
                   L10n::text(QStringLiteral("There's no space left on the disk. The first {time} ({size}) were kept and are being shared."),
                              {{QStringLiteral("time"), QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'))},
                               {QStringLiteral("size"), QLocale().formattedDataSize(bytes)}}));
}

void RecordingControl::hideRecordingOverlays()
{
    m_app.captureServices().overlays->hideBorder();
    m_app.captureServices().overlays->hideCameraBubble();
}

// Tears down the live recording, moves to processing, and gives the finishing attempts the last
// known segment. It returns the segments and the token that callers later check with isCurrent to
// see whether the attempt still stands.
std::pair<QList<QString>, int> RecordingControl::endRecordingForFinishing()
{
    m_elapsedTimer.stop();
    hideRecordingOverlays();
    m_app.setRecordingPaused(false);
    QList<QString> segments = m_active ? m_active->segments : QList<QString>{};
    m_active.reset();
    m_app.interruptedRecordings().recordingEnded();
    m_elapsedAccumulated = 0;
    m_app.setPhase(AppPhase::processing());
    FinishingAttempts &finishing = m_app.finishing();
    // With no finished segments this clears the file; stopRecording sets it again if the recorder
    // hands back one.
    finishing.setFile(segments.isEmpty() ? std::nullopt : std::optional(segments.last()));
    return {segments, finishing.token()};
}

QCoro::Task<> RecordingControl::stopRecording()
{
    QPointer<RecordingControl> self(this);
    co_await waitForToggle();
    if (!self || !m_app.phase().is(AppPhase::Kind::recording))
        co_return;
    const bool wasPaused = m_app.recordingPaused();
    // Reads and clears the GIF flag in one step, before the state is torn down.
    const bool asGif = std::exchange(m_asGif, false);
    const auto ended = endRecordingForFinishing();
    QList<QString> segments = ended.first;
    const int token = ended.second;
    FinishingAttempts &finishing = m_app.finishing();

    // While paused the recorder is not running, so the existing segments are finished as they are
    // without calling stop.
    if (wasPaused) {
        if (finishing.isCurrent(token))
            co_await m_app.finisher().finishAndPublish(segments, token, asGif);
        co_return;
    }

    std::optional<QString> file;
    std::optional<QString> failure;
    bool notRecording = false;
    try {
        file = co_await m_app.captureServices().recorder->stop();
    } catch (const CaptureError &error) {
        notRecording = error.kind() == CaptureError::Kind::notRecording;
        failure = error.description();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (notRecording)
        FileLog::write(QStringLiteral("stop ignored: no capture in progress"));
    if (!finishing.isCurrent(token))
        co_return; // given up meanwhile: the results are dropped
    // A returned file is the last segment. Any other failure shows an error and goes back to idle.
    // notRecording is only logged, and the segments already kept are still finished, or the phase
    // goes back to idle if there are none.
    if (file) {
        segments.append(*file);
        finishing.setFile(file);
    } else if (!notRecording) {
        m_app.setPhase(AppPhase::idle());
        Notifier::show(L10n::tr(QStringLiteral("Recording failed")), *failure);
        co_return;
    } else if (segments.isEmpty()) {
        m_app.setPhase(AppPhase::idle());
        co_return;
    }
    co_await m_app.finisher().finishAndPublish(segments, token, asGif);
}

// Ends the recording the same way a stop does, but hands the segments back for deletion instead of
// finishing them. The last file is added only while the token is still current. Failures are
// swallowed, since nothing more would need deleting.
QCoro::Task<std::pair<QList<QString>, int>> RecordingControl::stopForDiscard()
{
    QPointer<RecordingControl> self(this);
    m_asGif = false;
    const auto ended = endRecordingForFinishing();
    QList<QString> segments = ended.first;
    const int token = ended.second;
    try {
        const QString file = co_await m_app.captureServices().recorder->stop();
        if (self && m_app.finishing().isCurrent(token)) {
            segments.append(file);
            m_app.finishing().setFile(file);
        }
    } catch (const std::exception &) {
        // nothing was being recorded, or it failed: there is nothing more to delete
    }
    co_return std::pair(segments, token);
}

QCoro::Task<> RecordingControl::discardRecording()
{
    QPointer<RecordingControl> self(this);
    co_await waitForToggle();
    if (!self || !m_app.phase().is(AppPhase::Kind::recording))
        co_return;
    // While set, handleExternalStop returns without acting, so a recorder stop during the discard
    // is not published.
    m_discarding = true;
    const std::pair<QList<QString>, int> stopped = co_await stopForDiscard();
    if (!self)
        co_return;
    // Files are deleted and the user is told only if no later attempt has replaced this one.
    if (m_app.finishing().isCurrent(stopped.second)) {
        deleteFiles(stopped.first);
        m_app.setPhase(AppPhase::idle());
        notify(QStringLiteral("Recording discarded"), QStringLiteral("Nothing was saved or uploaded."));
    }
    m_discarding = false;
}

// Throws away the current recording and starts a new one with the same display, area and GIF
// setting. The countdown runs again with restarting set.
QCoro::Task<> RecordingControl::redoRecording()
{
    QPointer<RecordingControl> self(this);
    co_await waitForToggle();
    if (!self || !m_app.phase().is(AppPhase::Kind::recording) || !m_active)
        co_return;
    // The gate stays closed from the old recording to the new one's start.
    const CaptureClaim claim = m_app.gate().hold();
    const ActiveRecording kept = *m_active;
    m_discarding = true;
    const std::pair<QList<QString>, int> stopped = co_await stopForDiscard();
    if (!self)
        co_return;
    deleteFiles(stopped.first);
    // The phase goes to idle before the new countdown; a cancelled countdown leaves it there and
    // tells the user the recording was discarded.
    m_app.setPhase(AppPhase::idle());
    m_discarding = false;
    co_await beginRecording(kept.displayID, kept.sourceRect, kept.asGif, true);
}

// Handles the recorder ending a recording by itself, such as a full disk. The time is measured
// before the state is torn down; when paused, only the accumulated time counts.
void RecordingControl::handleExternalStop(std::optional<QString> file, std::optional<PlatformError> error)
{
    if (m_discarding || !m_active)
        return;
    const double recorded = m_app.recordingPaused() ? m_elapsedAccumulated : recordedSeconds(m_app.phase().started);
    m_elapsedTimer.stop();
    // The camera bubble goes too: with the recording over it would float there for nothing.
    hideRecordingOverlays();
    m_app.setRecordingPaused(false);
    QList<QString> segments = m_active->segments;
    m_active.reset();
    m_app.interruptedRecordings().recordingEnded();
    m_elapsedAccumulated = 0;
    const bool asGif = std::exchange(m_asGif, false);

    // A file with content is published with the earlier segments. A full disk is announced with
    // the size of everything kept.
    if (file && QFileInfo(*file).size() > 0) {
        if (error && error->domain() == MediaToolkitErrors::domain() && error->code() == MediaToolkitErrors::diskFull)
            announceDiskFull(recorded, segments + QList<QString>{*file});
        m_app.setPhase(AppPhase::processing());
        m_app.finishing().setFile(file);
        segments.append(*file);
        // The token is read right after setFile, the same order endRecordingForFinishing uses.
        m_app.finisher().finishAndPublish(segments, m_app.finishing().token(), asGif);
        return;
    }
    m_app.setPhase(AppPhase::idle());
    Notifier::show(L10n::tr(QStringLiteral("Recording stopped")),
                   error ? error->description() : L10n::tr(QStringLiteral("The capture ended unexpectedly.")));
}
