/*
 * Helpers shared by the region-share tests: a polling wait that keeps the Qt event loop running, a
 * private XDG home that swaps the process environment for its lifetime, queries of an X server
 * that each open a short-lived xcb connection and close it before returning, and a private Xvfb
 * started for one test. The X helpers reach the display given, or DISPLAY when that is empty, and
 * give an empty image, 0 or false when the server cannot be reached, so callers poll them through
 * waitUntil until the server catches up.
 */
#include "RegionShareTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

namespace RegionShareTest {

// The condition is checked first, so an already true condition returns at once; between checks
// events run for up to 20 ms and then the thread sleeps 2 ms, and once the deadline passes false
// is returned without another check.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Each variable's previous state is saved, including being unset, so the destructor can tell unset
// apart from set to empty; the change affects the whole process, including any app started while
// this lives.
PrivateXdg::PrivateXdg()
{
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
        m_saved.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/config")));
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/state")));
}

PrivateXdg::~PrivateXdg()
{
    for (const auto &[name, value] : m_saved) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

QString PrivateXdg::settingsPath() const
{
    return m_dir.path() + QStringLiteral("/config/Tovrika/region-share.json");
}

QString PrivateXdg::logText() const
{
    QFile file(m_dir.path() + QStringLiteral("/state/Tovrika/Tovrika.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

namespace {
struct Connection {
    xcb_connection_t *c = nullptr;
    xcb_window_t root = 0;
    // root stays 0 when the connection fails, which is what ok() tests; the destructor disconnects
    // in either case.
    explicit Connection(const QByteArray &display)
    {
        c = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
        if (!xcb_connection_has_error(c))
            root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    }
    ~Connection() { xcb_disconnect(c); }
    bool ok() const { return root != 0; }
};

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, quint16(std::strlen(name)), name), nullptr);
    // Gives XCB_ATOM_NONE when the reply fails; the atom is created if the server does not have it
    // yet.
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

QString windowName(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    // Reads up to 1024 32-bit units of the property; a missing property or one of another type
    // yields an empty name.
    xcb_get_property_reply_t *reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1024), nullptr);
    if (!reply)
        return {};
    const QString name = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply)),
                                           xcb_get_property_value_length(reply));
    std::free(reply);
    return name;
}
} // namespace

QImage grabScreen(const QRect &rect, const QByteArray &display)
{
    Connection x(display);
    // An empty rectangle gives a null image instead of a zero-sized request.
    if (!x.ok() || rect.isEmpty())
        return {};
    xcb_get_image_reply_t *reply = xcb_get_image_reply(
        x.c,
        xcb_get_image(x.c, XCB_IMAGE_FORMAT_Z_PIXMAP, x.root, qint16(rect.x()), qint16(rect.y()),
                      quint16(rect.width()), quint16(rect.height()), ~0u),
        nullptr);
    if (!reply)
        return {};
    // The stride of width × 4 takes a 32-bit pixel layout; copy() detaches the image from the
    // reply buffer, which is freed just after.
    const QImage image = QImage(xcb_get_image_data(reply), rect.width(), rect.height(), rect.width() * 4,
                                QImage::Format_RGB32)
                             .copy();
    std::free(reply);
    return image;
}

double differingShare(const QImage &a, const QImage &b, int tolerance)
{
    // Different sizes or a null image count as wholly different, giving 1.0.
    if (a.size() != b.size() || a.isNull())
        return 1.0;
    const QImage left = a.convertToFormat(QImage::Format_RGB32);
    const QImage right = b.convertToFormat(QImage::Format_RGB32);
    qint64 differing = 0;
    for (int y = 0; y < left.height(); ++y) {
        const auto *l = reinterpret_cast<const QRgb *>(left.constScanLine(y));
        const auto *r = reinterpret_cast<const QRgb *>(right.constScanLine(y));
        for (int x = 0; x < left.width(); ++x) {
            // A pixel counts when any channel differs by more than tolerance: with 24, red 100
            // against 125 differs by 25 and counts.
            if (std::abs(qRed(l[x]) - qRed(r[x])) > tolerance || std::abs(qGreen(l[x]) - qGreen(r[x])) > tolerance
                || std::abs(qBlue(l[x]) - qBlue(r[x])) > tolerance)
                ++differing;
        }
    }
    // For 640 × 360 = 230400 pixels, a share of 0.02 allows 4608 differing pixels.
    return double(differing) / (qint64(left.width()) * left.height());
}

void requestClose(quint32 window, const QByteArray &display)
{
    Connection x(display);
    if (!x.ok())
        return;
    // A WM_DELETE_WINDOW client message, as a window manager sends when its close button is
    // pressed.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom(x.c, "WM_PROTOCOLS");
    message.data.data32[0] = atom(x.c, "WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the event goes to the client that created the window, which is the
    // program being tested.
    xcb_send_event(x.c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&message));
    // A round trip, so the server has handled the request before we hang up.
    std::free(xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr));
}

bool isViewable(quint32 window, const QByteArray &display)
{
    Connection x(display);
    if (!x.ok())
        return false;
    xcb_get_window_attributes_reply_t *attributes =
        xcb_get_window_attributes_reply(x.c, xcb_get_window_attributes(x.c, window), nullptr);
    // Viewable means the window and all its ancestors are mapped, not merely that it was mapped.
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return viewable;
}

quint32 findWindow(const QString &title, const QByteArray &display)
{
    Connection x(display);
    if (!x.ok())
        return 0;
    const xcb_atom_t netName = atom(x.c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(x.c, "UTF8_STRING");
    // Only direct children of the root are searched, and the first one whose _NET_WM_NAME equals
    // the title is returned.
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(x.c, xcb_query_tree(x.c, x.root), nullptr);
    if (!tree)
        return 0;
    quint32 found = 0;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
        if (windowName(x.c, children[i], netName, utf8) == title)
            found = children[i];
    }
    std::free(tree);
    return found;
}

PrivateXServer::PrivateXServer(const QStringList &extraArguments)
{
    // -displayfd picks a free display and writes its number once the server is ready.
    m_process.start(QStringLiteral("Xvfb"),
                    QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                QStringLiteral("tcp"), QStringLiteral("-noreset")}
                        + extraArguments);
    QDeadlineTimer deadline(20000);
    QByteArray output;
    // If Xvfb exits or 20 s pass before a full line arrives, m_display stays empty, which callers
    // check for.
    while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        m_process.waitForReadyRead(100);
        output += m_process.readAllStandardOutput();
        if (output.endsWith('\n')) {
            m_display = ':' + output.trimmed();
            return;
        }
    }
}

PrivateXServer::~PrivateXServer()
{
    // A polite terminate first, then a kill if the server has not ended within 5 s.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

} // namespace RegionShareTest
