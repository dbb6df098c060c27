#pragma once
// One connection to the X server, shared by the capture thread and the mirror window: xcb is
// thread-safe, and one client owns the shared-memory segments, pixmaps and pictures both use.

#include <QByteArray>
#include <QHash>
#include <QRect>
#include <memory>

#include <xcb/render.h>
#include <xcb/xcb.h>

class X11Connection {
public:
    // Connects to `displayName` (the DISPLAY variable when empty). Throws StreamError.
    static std::shared_ptr<X11Connection> open(const QByteArray &displayName = {});
    ~X11Connection();
    X11Connection(const X11Connection &) = delete;
    X11Connection &operator=(const X11Connection &) = delete;

    xcb_connection_t *get() const { return m_connection; }
    xcb_window_t root() const { return m_root; }
    QSize rootSize() const { return m_rootSize; }
    quint8 rootDepth() const { return m_rootDepth; }
    // Whether the server speaks MIT-SHM and can back pixmaps with a shared segment.
    bool hasSharedMemory() const { return m_hasSharedMemory; }
    bool hasSharedPixmaps() const { return m_hasSharedPixmaps; }
    // The RENDER format of 24-bit x8r8g8b8 pixels, as captured.
    xcb_render_pictformat_t capturedFormat() const { return m_capturedFormat; }
    // The RENDER format of a visual; 0 when unknown.
    xcb_render_pictformat_t formatForVisual(xcb_visualid_t visual) const { return m_visualFormats.value(visual, 0); }

    // Events and errors of unchecked requests are of no use to us; this keeps them from piling up.
    void discardEvents();

private:
    X11Connection() = default;

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    QSize m_rootSize;
    quint8 m_rootDepth = 0;
    bool m_hasSharedMemory = false;
    bool m_hasSharedPixmaps = false;
    xcb_render_pictformat_t m_capturedFormat = 0;
    QHash<xcb_visualid_t, xcb_render_pictformat_t> m_visualFormats;
};
