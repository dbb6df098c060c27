#pragma once
// Screenshots: the user drags an area (or the desktop's own tool does it all), an optional
// countdown runs in the area's corner, the picture is written to the captures folder, marked
// up when wanted, and then shared with a link, put on the clipboard (and shared quietly), or
// read for its text. Every flow asks the capture gate first and holds it until it has handed
// the capture on; every step after a wait checks that its finishing attempt is still current.

#include "capture/SystemScreenshotTool.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <optional>
#include <qcorotask.h>

class AppState;

class ScreenshotFlows final : public QObject {
    Q_OBJECT
public:
    // A screenshot in the captures folder, the display it shows and its finishing attempt.
    struct Capture {
        QString file;
        quint32 displayID = 0;
        int token = 0;
    };

    explicit ScreenshotFlows(AppState &app);

    // Capture, mark up when asked (or always with `forceAnnotate`), then share with a link.
    QCoro::Task<> takeScreenshot(int delaySeconds, bool forceAnnotate);
    // Capture, mark up when asked, put the picture on the clipboard; it is shared in the
    // background while the user goes on.
    QCoro::Task<> takeScreenshotToClipboard(int delaySeconds);
    // Capture, put the text read from it on the clipboard; the picture is deleted, not shared.
    QCoro::Task<> takeScreenshotToText();
    // A "Delayed Screenshot" entry: the delay becomes the delayed-screenshot hotkey's, then the
    // screenshot is taken.
    void takeDelayedScreenshot(int delaySeconds, bool toClipboard);

    // ---- Steps of the flows ----
    // The area and the picture; nothing when the user cancelled or the capture failed (the
    // user has been told) or was abandoned.
    QCoro::Task<std::optional<Capture>> selectAndCaptureScreenshot(int delaySeconds);
    // The desktop's tool does the selection and the capture.
    QCoro::Task<std::optional<Capture>> captureWithSystemTool(SystemScreenshotTool tool, int delaySeconds);
    // True when the flow may go on with the file: no editor wanted, or the user confirmed.
    // A cancelled editor deletes the file and ends the capture.
    QCoro::Task<bool> maybeAnnotate(QString file, quint32 displayID, QString confirmLabel, bool force, int token);

    // Tests shorten these.
    std::chrono::milliseconds settleDelay{150}; // lets the overlays leave the screen before the grab
    std::chrono::milliseconds systemToolTimeout = SystemScreenshotTool::watchdog;

private:
    // A capture marked up when asked and named: its final file and whether that name is ours.
    struct NamedCapture {
        Capture capture;
        QString file;
        bool titleIsDefault = true;
    };
    // The first steps of the flows that keep the picture: capture, editor, name.
    QCoro::Task<std::optional<NamedCapture>> captureAnnotateAndName(int delaySeconds, QString confirmLabel, bool forceAnnotate);
    QCoro::Task<std::optional<Capture>> selectAndCapture(int delaySeconds);
    QString newScreenshotFile() const;
    // The display under the pointer, else the primary one.
    quint32 pointerDisplay() const;

    AppState &m_app;
};
