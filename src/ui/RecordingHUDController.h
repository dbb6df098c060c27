#pragma once
// Shows the recording HUD while a recording runs: a new one at each start, gone when the
// recording stops, is discarded or starts again. It sits 12 points below the recorded region,
// above it when there is no room below, or at the bottom centre of the screen for a full-screen
// recording, always 8 points inside the screen's free area. X11 cannot keep a window out of a
// capture, so a HUD that would overlap what is recorded goes to another screen when there is
// one; with a single screen it stays where it is and is then part of the recording.

#include "platform/Screens.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <optional>

class AppPhase;
class AppState;
class RecordingHUDView;

class RecordingHUDController final : public QObject {
    Q_OBJECT
public:
    static constexpr int gap = 12;
    static constexpr int margin = 8;
    static constexpr int bottomOffset = 20;

    explicit RecordingHUDController(AppState &app, QObject *parent = nullptr);
    ~RecordingHUDController() override;

    // `sourceRect` is in the display's points from its top-left corner; none for a full screen.
    void show(quint32 displayID, std::optional<QRectF> sourceRect);
    void hide();
    RecordingHUDView *panel() const;

    // The top-left corner of a HUD of `size`, in global points; nothing when there is no screen.
    static std::optional<QPoint> placement(const Screens &screens, quint32 displayID, const std::optional<QRectF> &sourceRect,
                                           QSize size);

private:
    void phaseChanged(const AppPhase &oldPhase);

    AppState &m_app;
    QPointer<RecordingHUDView> m_panel;
};
