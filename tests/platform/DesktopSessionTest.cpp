// Which desktop facilities a session gets, from its environment.

#include "platform/linux/DesktopSession.h"

#include <gtest/gtest.h>

// DesktopSession::choose reads only the environment it is given, so each case builds its own
// without touching the process environment.
TEST(DesktopSession, ChoosesFromTheEnvironment)
{
    struct Case {
        const char *what;
        QList<std::pair<QString, QString>> variables;
        DesktopBackend expected;
    };
    // The cases show that a non-empty WAYLAND_DISPLAY or an XDG_SESSION_TYPE of any case of
    // "wayland" picks the portal, and that TOVRIKA_PLATFORM overrides both once trimmed and
    // lower-cased. An unknown override such as "mir" is ignored, an empty WAYLAND_DISPLAY counts
    // as unset, and with nothing set the answer is x11.
    const QList<Case> cases = {
        {"nothing set", {}, DesktopBackend::x11},
        {"X11 only", {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, DesktopBackend::x11},
        {"Wayland display", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, DesktopBackend::portal},
        {"Wayland session type", {{"XDG_SESSION_TYPE", "Wayland"}}, DesktopBackend::portal},
        {"forced x11 in Wayland", {{"WAYLAND_DISPLAY", "wayland-0"}, {"TOVRIKA_PLATFORM", "x11"}}, DesktopBackend::x11},
        {"forced portal in X11", {{"DISPLAY", ":0"}, {"TOVRIKA_PLATFORM", " Portal "}}, DesktopBackend::portal},
        {"unknown force ignored", {{"WAYLAND_DISPLAY", "wayland-0"}, {"TOVRIKA_PLATFORM", "mir"}}, DesktopBackend::portal},
        {"empty Wayland display", {{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":0"}}, DesktopBackend::x11},
    };
    for (const Case &c : cases) {
        // A default-constructed QProcessEnvironment is empty, so variables of the real session
        // cannot sway a case.
        QProcessEnvironment environment;
        for (const auto &[name, value] : c.variables)
            environment.insert(name, value);
        EXPECT_EQ(DesktopSession::choose(environment), c.expected) << c.what;
    }
}
