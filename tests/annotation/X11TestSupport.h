#pragma once
// What a window manager and the X server say about our windows, for tests under the test X
// server: the close request a title bar's close button sends, the active window, window
// properties, and a light window manager (openbox) started and stopped by the test.

#include "TestSupport.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QWindow>
#include <optional>
#include <xcb/xcb.h>

namespace X11TestSupport {

class Connection {
public:
    Connection()
        : m_connection(xcb_connect(nullptr, &m_screenNumber))
    {
    }
    ~Connection() { xcb_disconnect(m_connection); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool ok() const { return m_connection && !xcb_connection_has_error(m_connection); }
    xcb_connection_t *get() const { return m_connection; }
    xcb_window_t root() const
    {
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < m_screenNumber; ++i)
            xcb_screen_next(&it);
        return it.data->root;
    }
    xcb_atom_t atom(const char *name) const
    {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(qstrlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return atom;
    }
    QList<quint32> cardinals(xcb_window_t window, const char *property, xcb_atom_t type) const
    {
        QList<quint32> values;
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, atom(property), type, 0, 1024), nullptr);
        if (reply && reply->format == 32) {
            const auto *data = static_cast<const quint32 *>(xcb_get_property_value(reply));
            for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i)
                values.append(data[i]);
        }
        free(reply);
        return values;
    }
    QByteArray atomName(xcb_atom_t atom) const
    {
        xcb_get_atom_name_reply_t *reply = xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, atom), nullptr);
        QByteArray name;
        if (reply)
            name = QByteArray(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
        free(reply);
        return name;
    }

private:
    int m_screenNumber = 0;
    xcb_connection_t *m_connection;
};

// What the close button in a title bar sends: WM_DELETE_WINDOW.
inline void requestClose(WId window)
{
    Connection x;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window);
    event.type = x.atom("WM_PROTOCOLS");
    event.data.data32[0] = x.atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x.get(), 0, xcb_window_t(window), XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    xcb_flush(x.get());
    // A round trip before disconnecting: otherwise the server may drop the event with the
    // connection.
    free(xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr));
}

inline std::optional<quint32> activeWindow()
{
    Connection x;
    const QList<quint32> values = x.cardinals(x.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
    return values.isEmpty() ? std::nullopt : std::optional(values.first());
}

// The names in an atom-list property of `window`, such as _NET_WM_STATE.
inline QList<QByteArray> atomNames(WId window, const char *property)
{
    Connection x;
    QList<QByteArray> names;
    for (const quint32 atom : x.cardinals(xcb_window_t(window), property, XCB_ATOM_ATOM))
        names.append(x.atomName(atom));
    return names;
}

// A window manager names a check window on the root, which names itself; the root's
// property may outlive the window manager that set it.
inline bool windowManagerRunning()
{
    Connection x;
    const QList<quint32> check = x.cardinals(x.root(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
    return !check.isEmpty() && x.cardinals(check.first(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW) == check;
}

// Openbox on the test display for as long as it lives.
class WindowManager {
public:
    WindowManager()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
            return;
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        m_running = m_process.waitForStarted(10000) && TestSupport::waitUntil(windowManagerRunning, 10000);
    }
    ~WindowManager()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    WindowManager(const WindowManager &) = delete;
    WindowManager &operator=(const WindowManager &) = delete;

    bool running() const { return m_running; }

private:
    QProcess m_process;
    bool m_running = false;
};

} // namespace X11TestSupport
