/*
 * Opens and owns one xcb connection, and in open() records what the capture and mirror code need
 * from the server: the chosen screen's root window, size and depth, MIT-SHM and shared-pixmap
 * support, the RENDER format of x8r8g8b8 pixels, and a table from visuals to formats. open()
 * throws StreamError when the connection, the screen, RENDER or its format list is missing. The
 * getters afterwards only read these fields, and destroying the last shared_ptr disconnects.
 */
#include "regionshare/X11Connection.h"

#include "regionshare/StreamError.h"
#include "regionshare/Texts.h"

#include <QString>

#include <cstdlib>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

namespace {
// Frees an xcb reply when it goes out of scope, including when open() throws, so the early exits
// need no free of their own.
template <typename Reply>
struct Owned {
    Reply *reply = nullptr;
    ~Owned() { std::free(reply); }
    Reply *operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

StreamError unavailable(const QString &reason)
{
    return StreamError(StreamError::Kind::unavailable, reason);
}
} // namespace

std::shared_ptr<X11Connection> X11Connection::open(const QByteArray &displayName)
{
    // Owned before connecting, so a throw after xcb_connect still runs the destructor, which
    // disconnects.
    std::shared_ptr<X11Connection> x(new X11Connection);
    int screenNumber = 0;
    x->m_connection = xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), &screenNumber);
    if (xcb_connection_has_error(x->m_connection)) {
        // The message names the display that was actually tried: DISPLAY when none was given.
        const QByteArray name = displayName.isEmpty() ? qgetenv("DISPLAY") : displayName;
        throw unavailable(Texts::tr(QStringLiteral("cannot connect to the X display \"%1\""))
                              .arg(QString::fromLocal8Bit(name)));
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(x->m_connection));
    // Walks to the screen number that xcb_connect took from the display name (":0.1" gives 1); a
    // number past the last screen leaves rem at 0.
    for (int i = 0; it.rem && i < screenNumber; ++i)
        xcb_screen_next(&it);
    if (!it.rem)
        throw unavailable(Texts::tr(QStringLiteral("the X display has no screen")));
    x->m_root = it.data->root;
    x->m_rootSize = QSize(it.data->width_in_pixels, it.data->height_in_pixels);
    x->m_rootDepth = it.data->root_depth;

    xcb_connection_t *c = x->m_connection;
    const xcb_query_extension_reply_t *shm = xcb_get_extension_data(c, &xcb_shm_id);
    if (shm && shm->present) {
        Owned<xcb_shm_query_version_reply_t> version{xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr)};
        // Any reply to the version query counts as MIT-SHM support; shared pixmaps also need
        // Z-format pixmaps.
        x->m_hasSharedMemory = bool(version);
        x->m_hasSharedPixmaps = version && version->shared_pixmaps && version->pixmap_format == XCB_IMAGE_FORMAT_Z_PIXMAP;
    }
    // XFixes answers cursor requests only once the client has said which version it speaks.
    const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (xfixes && xfixes->present)
        std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));

    const xcb_query_extension_reply_t *render = xcb_get_extension_data(c, &xcb_render_id);
    if (!render || !render->present)
        throw unavailable(Texts::tr(QStringLiteral("the X server has no RENDER extension")));
    // As with XFixes, the version is announced before any other RENDER request, and the reply is
    // freed unread.
    std::free(xcb_render_query_version_reply(c, xcb_render_query_version(c, 0, 11), nullptr));
    Owned<xcb_render_query_pict_formats_reply_t> formats{
        xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr)};
    if (!formats)
        throw unavailable(Texts::tr(QStringLiteral("the X server did not list its picture formats")));
    for (auto f = xcb_render_query_pict_formats_formats_iterator(formats.reply); f.rem; xcb_render_pictforminfo_next(&f)) {
        const xcb_render_directformat_t &d = f.data->direct;
        // Matches depth 24 with red in bits 16–23, green in 8–15, blue in 0–7 and no alpha. If
        // several formats match, the last one listed is kept; if none match, the format stays 0.
        if (f.data->type == XCB_RENDER_PICT_TYPE_DIRECT && f.data->depth == 24 && d.red_shift == 16
            && d.red_mask == 0xff && d.green_shift == 8 && d.green_mask == 0xff && d.blue_shift == 0
            && d.blue_mask == 0xff && d.alpha_mask == 0)
            x->m_capturedFormat = f.data->id;
    }
    for (auto s = xcb_render_query_pict_formats_screens_iterator(formats.reply); s.rem; xcb_render_pictscreen_next(&s)) {
        for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem; xcb_render_pictdepth_next(&d)) {
            for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem; xcb_render_pictvisual_next(&v))
                x->m_visualFormats.insert(v.data->visual, v.data->format);
        }
    }
    return x;
}

X11Connection::~X11Connection()
{
    // Also runs for a connection that failed in open(), which xcb still needs released.
    xcb_disconnect(m_connection);
}

void X11Connection::discardEvents()
{
    // Never blocks: the loop returns as soon as the queue is empty.
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection))
        std::free(event);
}
