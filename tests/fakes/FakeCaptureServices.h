/*
 * FakeRecorder logs each start, waits at its start gate, then either throws the oldest queued
 * start failure or writes segmentBytes to the requested path and remembers that path as the
 * current file. stop() and endOnItsOwn() both clear the current file, so after either one a
 * further stop throws notRecording. FakeOverlays and FakeAnnotationEditor count their calls and
 * return their scripted fields only after their gates let the call through, so a test can change
 * those fields while a call waits. FakeTranslationPicker answers at once. Tests read the public
 * counters and lists afterwards to see what was asked.
 */
#pragma once
// A recorder and recording overlays in memory. The recorder writes a few bytes per segment (or
// as many as asked) and can refuse, fail or end on its own; the overlays answer selections and
// countdowns as scripted, and either can be held at a gate.

#include "annotation/AnnotationEditor.h"
#include "capture/CaptureError.h"
#include "capture/CaptureOverlays.h"
#include "capture/Recorder.h"
#include "fakes/Gate.h"
#include "pickers/TranslationPicker.h"

#include <QFile>
#include <QImage>
#include <functional>
#include <deque>

class FakeRecorder final : public Recorder {
public:
    // One record per start() call, holding its arguments in order, so a test can check what the
    // recorder was asked for.
    struct Start {
        quint32 displayID;
        std::optional<QRectF> sourceRect;
        bool microphone;
        bool systemAudio;
        std::optional<QString> microphoneDeviceID;
        QString filePath;
    };

    QCoro::Task<> start(quint32 displayID, std::optional<QRectF> sourceRect, bool microphone, bool systemAudio,
                        std::optional<QString> microphoneDeviceID, QString filePath) override
    {
        // The call is recorded before the gate and before any failure, so it shows up even while
        // start is held or when it throws.
        starts.push_back({displayID, sourceRect, microphone, systemAudio, microphoneDeviceID, filePath});
        co_await startGate.pass();
        // Queued failures are used up one per start. With two queued, the first two starts throw
        // and the third one records.
        if (!startFailures.empty()) {
            const PlatformError error = startFailures.front();
            startFailures.pop_front();
            throw error;
        }
        // The file exists as soon as start returns, so a test can inspect it before stopping. If
        // the path can't be opened nothing is written, but it still becomes the current file.
        QFile file(filePath);
        if (file.open(QIODevice::WriteOnly))
            file.write(segmentBytes);
        current = filePath;
    }

    QCoro::Task<QString> stop() override
    {
        // Counted before the gate and before any throw, so stopCalls includes stops that are
        // refused or that fail.
        ++stopCalls;
        co_await stopGate.pass();
        if (!current)
            throw CaptureError::notRecording();
        const QString file = *current;
        // The current file is cleared before stopFailure is thrown, so after a failed stop
        // currentFile() is empty and another stop throws notRecording.
        current.reset();
        if (stopFailure)
            throw *stopFailure;
        co_return file;
    }

    std::optional<QString> currentFile() const override { return current; }

    // The capture ends without being asked, as when the display goes away.
    void endOnItsOwn(std::optional<PlatformError> error, bool keepFile = true)
    {
        // The path is copied and cleared first, so the recorder is already idle when
        // onExternalStop runs.
        std::optional<QString> file = current;
        current.reset();
        if (file && !keepFile)
            QFile::remove(*file);
        // With keepFile false the file is deleted and the callback gets no path. When nothing was
        // recording, the callback gets no path either way.
        onExternalStop(keepFile ? file : std::nullopt, error);
    }

    std::vector<Start> starts;
    int stopCalls = 0;
    std::optional<QString> current;
    std::deque<PlatformError> startFailures;
    std::optional<PlatformError> stopFailure;
    // The bytes written for each started segment. An empty array still leaves an empty file
    // behind.
    QByteArray segmentBytes = "segment";
    Gate startGate;
    Gate stopGate;
};

class FakeOverlays final : public CaptureOverlays {
public:
    QCoro::Task<std::optional<RegionSelection>> selectRegion() override
    {
        ++selections;
        co_await selectionGate.pass();
        // Returns whatever selection holds once the gate lets the call through, so a test can
        // switch it while the call is waiting.
        co_return std::optional<RegionSelection>(selection);
    }

    QCoro::Task<bool> countdown(quint32, std::optional<QRectF>, int seconds, bool atCorner) override
    {
        ++countdowns;
        // Only the seconds and the corner flag are kept; the display and rect arguments are
        // ignored.
        lastCountdownSeconds = seconds;
        lastCountdownAtCorner = atCorner;
        co_await countdownGate.pass();
        co_return countdownRunsOut;
    }

    // Only the latest border is kept, and hideBorder clears it, so border tells whether one is
    // showing.
    void showBorder(quint32 displayID, const QRectF &sourceRect) override { border = std::pair(displayID, sourceRect); }
    void hideBorder() override { border.reset(); }
    void showCameraBubble(quint32, std::optional<QRectF>, const QString &corner, std::optional<QString>) override
    {
        bubbleCorner = corner;
    }
    void hideCameraBubble() override { bubbleCorner.reset(); }
    void flash(quint32 displayID, const QRectF &sourceRect) override { flashes.append({displayID, sourceRect}); }
    void toast(const QString &message, const QString &imagePath, quint32 displayID) override
    {
        toasts.append({message, imagePath, displayID});
    }

    struct Toast {
        QString message;
        QString imagePath;
        quint32 displayID;
    };

    // Non-empty by default, so selectRegion returns a selection unless a test clears this field.
    std::optional<RegionSelection> selection = RegionSelection{7, QRectF(10, 20, 300, 200)};
    bool countdownRunsOut = true;
    int selections = 0;
    int countdowns = 0;
    int lastCountdownSeconds = 0;
    bool lastCountdownAtCorner = true;
    std::optional<std::pair<quint32, QRectF>> border;
    std::optional<QString> bubbleCorner;
    QList<std::pair<quint32, QRectF>> flashes;
    QList<Toast> toasts;
    Gate selectionGate;
    Gate countdownGate;
};

// An editor that answers as scripted, optionally drawing on the picture first; it can be held
// open at a gate, and cancel() closes it as the user would.
class FakeAnnotationEditor final : public AnnotationEditor {
public:
    struct Call {
        QString imagePath;
        QString confirmLabel;
        std::optional<quint32> displayID;
    };

    QCoro::Task<bool> edit(QString imagePath, QString confirmLabel, std::optional<quint32> displayID) override
    {
        calls.append({imagePath, confirmLabel, displayID});
        // open stays true for as long as the call waits at the gate. This is what lets cancel()
        // tell a pending edit from an idle editor.
        open = true;
        co_await gate.pass();
        open = false;
        // std::exchange reads and resets the flag in one step, so a cancel affects only the edit
        // it interrupted and not the next one.
        if (std::exchange(cancelledWhileOpen, false))
            co_return false;
        // The picture is drawn on and saved back as PNG only when the edit confirms, so a declined
        // edit leaves the file untouched.
        if (confirms && draw) {
            QImage image(imagePath);
            draw(image);
            image.save(imagePath, "PNG");
        }
        co_return confirms;
    }

    void cancel() override
    {
        ++cancels;
        // With no edit open, cancel only counts the call. Otherwise it opens the gate the pending
        // edit waits at, and that edit returns false.
        if (open) {
            cancelledWhileOpen = true;
            gate.open();
        }
    }

    bool confirms = true;
    std::function<void(QImage &)> draw;
    QList<Call> calls;
    int cancels = 0;
    bool open = false;
    Gate gate;

private:
    bool cancelledWhileOpen = false;
};

class FakeTranslationPicker final : public TranslationPicker {
public:
    // Answers immediately with no gate. choice and plan are returned as they are set, and runs
    // counts the calls.
    QCoro::Task<std::optional<TranslationChoice>> run() override
    {
        ++runs;
        co_return std::optional<TranslationChoice>(choice);
    }
    TranslationPlan savedPlan() const override { return plan; }
    std::optional<TranslationChoice> choice;
    TranslationPlan plan;
    int runs = 0;
};
