#pragma once
// Window-manager hints Qt has no call for.

class QWidget;

namespace X11WindowHints {
// Asks the window manager to show the window on every workspace. Call once it is shown; does
// nothing outside X11 or without a window manager.
void showOnAllWorkspaces(QWidget &window);
} // namespace X11WindowHints
