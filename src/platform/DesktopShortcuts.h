#pragma once
// The desktop's own keyboard shortcuts that a hotkey of ours could collide with: those that
// take screenshots.

#include "platform/HotKeyCombo.h"

#include <QList>
#include <optional>

class DesktopShortcuts {
public:
    virtual ~DesktopShortcuts() = default;
    // The combinations the desktop takes screenshots with; nothing when it does not say.
    virtual std::optional<QList<HotKeyCombo>> screenshotShortcuts() const = 0;
};
