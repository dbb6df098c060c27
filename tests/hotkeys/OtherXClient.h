#pragma once
// A second X client for hotkey tests: it holds key combinations the way another program would.

#include <QtGlobal>
#include <cstdlib>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

class OtherXClient {
public:
    OtherXClient()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    // A disconnect is processed by the server some time later; a checked ungrab has been
    // processed once its answer is in, so the next grab by anyone sees the keys free.
    ~OtherXClient()
    {
        free(xcb_request_check(m_connection, xcb_ungrab_key_checked(m_connection, XCB_GRAB_ANY, m_root, XCB_MOD_MASK_ANY)));
        xcb_disconnect(m_connection);
    }

    bool grab(xcb_keysym_t keysym, quint16 modifiers)
    {
        xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(m_connection);
        xcb_keycode_t *keycodes = xcb_key_symbols_get_keycode(symbols, keysym);
        const xcb_keycode_t keycode = keycodes ? keycodes[0] : 0;
        free(keycodes);
        xcb_key_symbols_free(symbols);
        xcb_generic_error_t *error = xcb_request_check(
            m_connection, xcb_grab_key_checked(m_connection, 0, m_root, modifiers, keycode, XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC));
        free(error);
        return keycode != 0 && !error;
    }

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_root;
};
