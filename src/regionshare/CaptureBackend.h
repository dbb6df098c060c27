#pragma once
// Where the mirror's pictures come from: the X server's screen (X11), or the desktop's
// ScreenCast portal in a Wayland session, whose X server (XWayland) shows only its own clients.
// The same rule as the main program's: TOVRIKA_PLATFORM=x11|portal forces one.

#include <QProcessEnvironment>

enum class CaptureBackend {
    x11,
    screenCast,
};

namespace CaptureBackends {
CaptureBackend choose(const QProcessEnvironment &environment);
// Before the application object exists: the frame and the mirror are X11 windows, placed where
// the program wants them, which a Wayland compositor does not allow its own windows. In a
// Wayland session with an X display they run through XWayland, unless QT_QPA_PLATFORM says
// otherwise.
void prepareQt(const QProcessEnvironment &environment);
} // namespace CaptureBackends
