/*
 * Sends window-manager requests over Qt's own xcb connection, and chooses window flags for
 * XWayland. showOnAllWorkspaces() does nothing when Qt is not on X11 or there is no root screen.
 */
#include "regionshare/X11WindowHints.h"

#include <QGuiApplication>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

namespace {
xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    // only_if_exists is 0, so the server creates the atom if it lacks it; a missing reply gives
    // XCB_ATOM_NONE.
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, quint16(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}
} // namespace

namespace X11WindowHints {

void showOnAllWorkspaces(QWidget &window)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t *c = x11->connection();
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen)
        return;
    // The EWMH request to add _NET_WM_STATE_STICKY to a mapped window.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(window.winId());
    message.type = atom(c, "_NET_WM_STATE");
    message.data.data32[0] = 1; // add
    message.data.data32[1] = atom(c, "_NET_WM_STATE_STICKY");
    message.data.data32[3] = 1; // from an application
    // Sent to the root window with the substructure masks, which is where the window manager
    // receives such requests.
    xcb_send_event(c, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    // Flushed so the request goes out now rather than with Qt's next batch.
    xcb_flush(c);
}

bool onXWayland()
{
    // Both tests are needed: WAYLAND_DISPLAY may also be set when Qt runs natively on Wayland,
    // where the platform name is not "xcb".
    return QGuiApplication::platformName() == QLatin1String("xcb") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

Qt::WindowFlags placedWindowFlags(Qt::WindowFlags flags)
{
    return onXWayland() ? flags | Qt::X11BypassWindowManagerHint : flags;
}

} // namespace X11WindowHints
