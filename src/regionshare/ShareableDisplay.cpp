/*
 * Lists the capturable displays of an X11 session by pairing each Qt screen with the RandR monitor
 * of the same name, whose rectangle gives the screen's real position and size in X pixels. The
 * monitors are fetched once per call into a hash keyed by name, and the loop over Qt's screens
 * looks each one up there. A screen with no matching monitor falls back to its Qt geometry, with
 * the size scaled by its pixel ratio.
 */
#include "regionshare/ShareableDisplay.h"

#include "regionshare/ShareScreen.h"
#include "regionshare/StreamError.h"
#include "regionshare/Texts.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QHash>
#include <QScreen>
#include <cstdlib>

#include <xcb/randr.h>
#include <xcb/xcb.h>

namespace {
// Returns an empty string when the server sends no reply; the reply is allocated by xcb and freed
// here once its name has been copied.
QString atomName(xcb_connection_t *c, xcb_atom_t atom)
{
    xcb_get_atom_name_reply_t *reply = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr);
    if (!reply)
        return {};
    const QString name = QString::fromUtf8(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
    std::free(reply);
    return name;
}

// RandR monitors by name, in X pixels; what Qt calls screens. Qt reports geometry in its own
// points, which under a scale factor mix device pixels and points.
QHash<QString, QRect> monitorGeometries(xcb_connection_t *c, xcb_window_t root)
{
    QHash<QString, QRect> result;
    // The final 1 asks for active monitors only.
    xcb_randr_get_monitors_reply_t *monitors =
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr);
    if (!monitors)
        return result;
    // A monitor whose name lookup fails is stored under an empty name, and of two monitors with
    // the same name only the last is kept.
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors); it.rem; xcb_randr_monitor_info_next(&it))
        result.insert(atomName(c, it.data->name), QRect(it.data->x, it.data->y, it.data->width, it.data->height));
    std::free(monitors);
    return result;
}
} // namespace

QList<ShareableDisplay> ShareableDisplay::all()
{
    // qGuiApp is null before the application exists; that case and a platform other than X11 both
    // end in the throw below.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        throw StreamError(StreamError::Kind::unavailable, Texts::tr(QStringLiteral("this is not an X11 session")));
    xcb_connection_t *c = x11->connection();
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // Without a root screen the hash stays empty, and every display takes the fallback geometry.
    const QHash<QString, QRect> monitors = screen ? monitorGeometries(c, screen->root) : QHash<QString, QRect>();

    QList<ShareableDisplay> displays;
    for (const QScreen *qscreen : QGuiApplication::screens()) {
        ShareableDisplay display;
        display.displayID = ShareScreen::displayIdForOutput(qscreen->name());
        display.sizePoints = QSizeF(qscreen->geometry().size());
        display.pointPixelScale = qscreen->devicePixelRatio();
        const auto found = monitors.find(qscreen->name());
        display.nativeGeometry = found != monitors.end()
            ? *found
            : QRect(qscreen->geometry().topLeft(), (QSizeF(qscreen->geometry().size()) * display.pointPixelScale).toSize());
        displays.append(display);
    }
    return displays;
}
