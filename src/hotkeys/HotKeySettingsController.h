#pragma once
// Opens the "Customize Hotkeys" window (from the menu and the control panel), made once and
// kept, and grabs every hotkey again when the user closes it.

#include <QObject>
#include <memory>

class DesktopShortcuts;
class HotKeySettingsWindow;
class HotKeys;

class HotKeySettingsController final : public QObject {
    Q_OBJECT
public:
    HotKeySettingsController(HotKeys &hotKeys, const DesktopShortcuts &desktop, QObject *parent = nullptr);
    ~HotKeySettingsController() override;

    // Shows the window and brings it to the front.
    void show();
    // The window once shown, else nothing.
    HotKeySettingsWindow *window() const { return m_window.get(); }

private:
    void windowClosed();

    HotKeys &m_hotKeys;
    const DesktopShortcuts &m_desktop;
    std::unique_ptr<HotKeySettingsWindow> m_window;
};
