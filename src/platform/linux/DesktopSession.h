#pragma once
// Which set of desktop facilities this session gets: X11 (key grabs, x11grab) or the desktop
// portals with PipeWire (Wayland). Decided in this one place from the environment.

#include <QProcessEnvironment>
#include <QString>

enum class DesktopBackend {
    x11,
    portal,
};

namespace DesktopSession {

// TOVRIKA_PLATFORM=x11|portal forces one; otherwise a Wayland session (WAYLAND_DISPLAY set or
// XDG_SESSION_TYPE=wayland) gets the portals and anything else X11.
DesktopBackend choose(const QProcessEnvironment &environment);
// The choice for this process, made once.
DesktopBackend current();
QString name(DesktopBackend backend);
// Before the application object exists: X11 capture and key grabs need Qt on X11 too, so a
// Wayland session forced to x11 runs Qt through XWayland unless QT_QPA_PLATFORM says otherwise.
void prepareQt();

} // namespace DesktopSession
