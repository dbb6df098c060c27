#pragma once
// Owns the program's window: made on first show and kept, shown on request (the menu, a second
// start, the welcome, a missing tray icon), stepping aside when a capture starts. On Linux the
// window's taskbar entry is what stands in for a dock icon: while the tray icon is shown,
// closing the window hides it; while it is missing, closing minimises it instead, and a window
// that stepped aside for a capture comes back when the capture is over.

#include <QObject>
#include <memory>

class AppPhase;
class AppState;
class ControlPanelView;

class ControlPanelController final : public QObject {
    Q_OBJECT
public:
    explicit ControlPanelController(AppState &app, QObject *parent = nullptr);
    ~ControlPanelController() override;

    // Makes the window on first use, brings it to the front and reloads the library.
    void show();
    // Takes the window off the screen, if it is there.
    void hide();
    // Nothing until first shown.
    ControlPanelView *window() const { return m_window.get(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void phaseChanged(const AppPhase &oldPhase);

    AppState &m_app;
    std::unique_ptr<ControlPanelView> m_window;
    bool m_hiddenForCapture = false;
};
