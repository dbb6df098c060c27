#pragma once
// Choosing an area in the real program the way a person does: the hotkey brings up the
// selection over every monitor of the test desktop, and the area is dragged with the pointer.

#include "DesktopWindows.h"
#include "SyntheticInput.h"
#include "TestSupport.h"

#include <QRect>
#include <algorithm>
#include <optional>

namespace AreaSelection {

// The monitors of the test desktop (scripts/test-env.sh).
inline const QList<QRect> kMonitors = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 720)};

inline bool coversAMonitor(const DesktopWindows::Window &window)
{
    return kMonitors.contains(window.geometry);
}

inline bool isOpen(qint64 pid)
{
    const QList<DesktopWindows::Window> windows = DesktopWindows::visibleWindows(pid);
    return std::count_if(windows.begin(), windows.end(), coversAMonitor) == kMonitors.size();
}

// Presses `hotKey` until the selection covers every monitor (a press that came before the
// program had grabbed its keys is simply lost), then drags from `from` through `through` until
// the selection closes (a drag that came before the overlay took the pointer leaves it open).
// Answers what went wrong, if anything.
inline std::optional<QString> selectWithHotKey(qint64 pid, const QString &hotKey, QPoint from, const QList<QPoint> &through)
{
    bool selecting = false;
    for (int attempt = 0; attempt < 3 && !selecting; ++attempt) {
        if (!SyntheticInput::key(hotKey))
            return QStringLiteral("xdotool could not press ") + hotKey;
        selecting = TestSupport::waitUntil([&] { return isOpen(pid); }, 10000);
    }
    if (!selecting)
        return QStringLiteral("the selection did not open: ") + DesktopWindows::describe(DesktopWindows::visibleWindows(pid));
    for (int attempt = 0; attempt < 3; ++attempt) {
        TestSupport::spin(300); // the overlays are mapped; let them settle before the press
        if (!SyntheticInput::drag(from, through))
            return QStringLiteral("xdotool could not drag");
        if (TestSupport::waitUntil([&] {
                const QList<DesktopWindows::Window> windows = DesktopWindows::visibleWindows(pid);
                return std::none_of(windows.begin(), windows.end(), coversAMonitor);
            }, 5000))
            return std::nullopt;
    }
    return QStringLiteral("the selection stayed open: ") + DesktopWindows::describe(DesktopWindows::visibleWindows(pid));
}

} // namespace AreaSelection
