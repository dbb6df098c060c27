#pragma once
// The "Customize Hotkeys" window: the nine actions with their combinations. Clicking a row's
// button listens for a new combination (every global hotkey is released meanwhile, so
// pressing one records it instead of firing it); the combination is checked, stored through
// the registry, and a refusal or a clash with the desktop's screenshot shortcut is shown under
// the list. Escape keeps the old combination. Main thread only.

#include "hotkeys/HotKeys.h"

#include <QMap>
#include <QWidget>
#include <optional>

class DesktopShortcuts;
class QKeyEvent;
class QLabel;
class QPushButton;

class HotKeySettingsWindow final : public QWidget {
    Q_OBJECT
public:
    HotKeySettingsWindow(HotKeys &hotKeys, const DesktopShortcuts &desktop, QWidget *parent = nullptr);
    ~HotKeySettingsWindow() override;

    std::optional<HotKeys::Action> capturing() const { return m_capturing; }
    // The message under the list; empty when none is shown.
    QString errorText() const;
    QPushButton *button(HotKeys::Action action) const { return m_buttons.value(action); }
    QPushButton *resetButton() const { return m_reset; }

    // Starts listening for a new combination of `action`, ending any other capture first.
    void beginCapture(HotKeys::Action action);
    // Stops listening; the hotkeys are grabbed again.
    void endCapture();
    void resetToDefaults();

    // Whether the desktop takes screenshots with this combination. Where the desktop does not
    // say, any combination of the Print key counts.
    static bool isScreenshotShortcut(const HotKeyCombo &combo, const std::optional<QList<HotKeyCombo>> &desktopShortcuts);

signals:
    // The window was closed by the user.
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void keyPressed(const QKeyEvent &event);
    void setErrorText(const QString &text);
    void refreshRows();

    HotKeys &m_hotKeys;
    const DesktopShortcuts &m_desktop;
    std::optional<HotKeys::Action> m_capturing;
    bool m_listening = false;
    QMap<HotKeys::Action, QPushButton *> m_buttons;
    QLabel *m_error;
    QPushButton *m_reset;
};
