#pragma once
// Window-manager hints Qt has no call for.

#include <Qt>

class QWidget;

namespace X11WindowHints {
// Asks the window manager to show the window on every workspace. Call once it is shown; does
// nothing outside X11 or without a window manager.
void showOnAllWorkspaces(QWidget &window);

// Flags for a window the program places itself (the frame and its bar). Through XWayland the
// Wayland compositor manages X windows like its own and puts them where it likes: there they
// bypass it, so they stay where they are put and above everything, as on an X11 desktop.
Qt::WindowFlags placedWindowFlags(Qt::WindowFlags flags);
// Whether the program's X display is a Wayland session's XWayland.
bool onXWayland();
} // namespace X11WindowHints
