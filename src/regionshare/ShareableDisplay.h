#pragma once
// A display that can be captured: its size in points and where its pixels lie on the X screen.

#include <QList>
#include <QRect>
#include <QSizeF>

struct ShareableDisplay {
    quint32 displayID = 0;
    QSizeF sizePoints;
    // In X pixels on the root window.
    QRect nativeGeometry;
    double pointPixelScale = 1;

    // Every display of the X screen the program runs on. Throws StreamError when this is not
    // an X11 session.
    static QList<ShareableDisplay> all();
};
