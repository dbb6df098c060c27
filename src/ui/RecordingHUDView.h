#pragma once
// The content of the recording HUD: a red dot (orange while paused), the elapsed time, "No
// audio" when neither the microphone nor the system audio is recorded, and Pause/Resume, Redo,
// Stop and Discard, on a dark capsule. Dragging its background moves the HUD.

#include <QPoint>
#include <QWidget>
#include <optional>

class AppState;
class HUDButton;
class QLabel;

class RecordingHUDView final : public QWidget {
    Q_OBJECT
public:
    explicit RecordingHUDView(AppState &app, QWidget *parent = nullptr);

    HUDButton &pauseButton() const { return *m_pause; }
    HUDButton &redoButton() const { return *m_redo; }
    HUDButton &stopButton() const { return *m_stop; }
    HUDButton &discardButton() const { return *m_discard; }
    bool showsNoAudio() const;
    QColor dotColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void updateFromState();

    AppState &m_app;
    QWidget *m_dot = nullptr;
    QLabel *m_time = nullptr;
    QWidget *m_noAudio = nullptr;
    HUDButton *m_pause = nullptr;
    HUDButton *m_redo = nullptr;
    HUDButton *m_stop = nullptr;
    HUDButton *m_discard = nullptr;
    std::optional<QPoint> m_dragOffset;
};
