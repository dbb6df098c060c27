#pragma once
// Recording control: choosing what to record, the countdown and start, pausing and resuming as
// separate segment files, the elapsed clock with its GIF and share-limit stops, and stop,
// discard, redo and the recorder ending on its own. A stopped recording goes to the finisher.
// Every continuation after a wait checks that its recording or finishing attempt is still the
// current one before touching state. The file is longer than the others because start, pause,
// resume, stop, discard, redo and the recorder's own end share one recording's bookkeeping;
// split, they would hand it between classes again.

#include "app/ActiveRecording.h"
#include "platform/MediaDevice.h"
#include "platform/PlatformError.h"

#include <QDateTime>
#include <QObject>
#include <QRectF>
#include <QTimer>
#include <optional>
#include <qcorotask.h>

class AppState;

class RecordingControl final : public QObject {
    Q_OBJECT
public:
    static constexpr int countdownSeconds = 3;
    static constexpr int gifSeconds = 9; // the stop comes at the first tick past this many whole seconds

    explicit RecordingControl(AppState &app);

    // Idle: starts a full-screen (of the screen with the keyboard) or an area recording.
    // Recording: stops it. Otherwise nothing.
    void toggleRecording(bool fullScreen);
    QCoro::Task<> startFullScreenRecording(quint32 displayID);
    QCoro::Task<> startAreaRecording();
    QCoro::Task<> startGifRecording();
    QCoro::Task<> recordWithTranslation();
    bool canRecordWithTranslation() const;
    void quickRecordLastSelection();
    // After a 3-second countdown (cancellable), records the display or the rectangle of it.
    // Refused while another capture is under way (a second call during the countdown too).
    QCoro::Task<> startRecording(quint32 displayID, std::optional<QRectF> sourceRect, bool asGif, bool restarting);
    // Pausing ends the current segment file, resuming starts the next one.
    QCoro::Task<> togglePauseRecording();
    // Stop, discard and redo wait for a pause or resume under way, so its segment is counted.
    QCoro::Task<> stopRecording();
    QCoro::Task<> discardRecording();
    QCoro::Task<> redoRecording();
    // The recorder ended on its own, with the segment it wrote (if any).
    void handleExternalStop(std::optional<QString> file, std::optional<PlatformError> error);
    // One tick of the elapsed timer: the elapsed text, the share limit and the GIF length.
    void elapsedTick();

    // ---- What is going on ----
    bool starting() const { return m_starting; }
    bool discarding() const { return m_discarding; }
    bool pausing() const { return m_toggling; }
    bool elapsedTimerRunning() const { return m_elapsedTimer.isActive(); }
    bool gifStopIssued() const { return m_gifStopIssued; }
    const std::optional<ActiveRecording> &activeRecording() const { return m_active; }
    // Bytes of the current recording's segment files, the one being written included.
    qint64 recordingBytesSoFar() const;
    // Whether the recording under way was started to be translated; the "armed" flag is taken
    // by publishing, and dropped by any other start.
    bool translationArmed() const { return m_translationArmed; }
    void disarmTranslation() { m_translationArmed = false; }
    bool takeTranslationArmed() { return std::exchange(m_translationArmed, false); }

    // ---- Devices ----
    QList<MediaDevice> audioInputDevices() const;
    QList<MediaDevice> cameraDevices() const;
    QString systemDefaultMicrophoneLabel() const;
    std::optional<QString> resolvedMicrophoneDeviceID(const std::optional<QString> &id) const;
    std::optional<QString> microphoneDeviceName(const std::optional<QString> &id) const;
    // The microphone the recording under way uses, for the silence warning.
    const std::optional<QString> &recordingMicrophoneName() const { return m_microphoneName; }

    // A new file in the captures folder, not the one the recorder is writing.
    QString newCaptureFile(const QString &prefix, const QString &ext) const;

signals:
    // A pause or resume that was under way has settled.
    void toggleSettled();

private:
    QCoro::Task<> startSelectedRecording(bool asGif);
    // The start itself, for a caller that holds the capture gate.
    QCoro::Task<> beginRecording(quint32 displayID, std::optional<QRectF> sourceRect, bool asGif, bool restarting);
    // Starts the recorder on a new segment file with the chosen microphone; throws its error.
    QCoro::Task<> startSegment(quint32 displayID, std::optional<QRectF> sourceRect, QString file);
    QCoro::Task<> pause();
    QCoro::Task<> resume();
    QCoro::Task<> waitForToggle();
    // The microphone for the next segment (none when the microphone is off); logs its name.
    std::optional<QString> microphoneForRecording();
    void startElapsedTimer(const QDateTime &started);
    void updateElapsed(const QDateTime &started);
    // Seconds recorded so far, the running segment included.
    double recordedSeconds(const QDateTime &segmentStarted) const;
    void stopIfAtShareLimit();
    void hideRecordingOverlays();
    // The recorder stopped because the disk is full: says how much was kept before it is shared.
    void announceDiskFull(double recordedSeconds, const QList<QString> &kept);
    // Ends the recording's bookkeeping for stop, discard and redo: answers its segments and the
    // finishing token of the new attempt.
    std::pair<QList<QString>, int> endRecordingForFinishing();
    // Discard and redo: ends the recording, stops the recorder and answers every segment file
    // with the token.
    QCoro::Task<std::pair<QList<QString>, int>> stopForDiscard();

    AppState &m_app;
    bool m_starting = false;
    bool m_discarding = false;
    bool m_toggling = false;
    std::optional<ActiveRecording> m_active;
    std::optional<QString> m_microphoneName;
    double m_elapsedAccumulated = 0;
    bool m_asGif = false;
    bool m_gifStopIssued = false;
    bool m_shareLimitStopIssued = false;
    bool m_translationArmed = false;
    QTimer m_elapsedTimer;
};
