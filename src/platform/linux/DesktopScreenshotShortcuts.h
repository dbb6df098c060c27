#pragma once
// The screenshot shortcuts of the running desktop: GNOME (and Cinnamon) from their GSettings
// keybindings, KDE Plasma from the screenshot tool's entries in kglobalshortcutsrc. Other
// desktops do not say.

#include "platform/DesktopShortcuts.h"

#include <QString>

class DesktopScreenshotShortcuts final : public DesktopShortcuts {
public:
    std::optional<QList<HotKeyCombo>> screenshotShortcuts() const override;

    // "<Shift><Alt>Print" as GTK writes accelerators; nothing for keys we have no code for.
    static std::optional<HotKeyCombo> fromGtkAccelerator(const QString &accelerator);
    // "Meta+Shift+Print" as KDE writes shortcuts.
    static std::optional<HotKeyCombo> fromKdeShortcut(const QString &shortcut);
    // The screenshot tool's shortcuts in a kglobalshortcutsrc file; nothing when it has none.
    static std::optional<QList<HotKeyCombo>> readKdeFile(const QString &path);
    // The screenshot keybindings in GSettings; nothing when no known schema is installed.
    static std::optional<QList<HotKeyCombo>> readGSettings();
};
