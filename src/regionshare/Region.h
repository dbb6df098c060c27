#pragma once
// The framed part of one display: what the mirror shows.

#include <QRectF>
#include <QtGlobal>

struct Region {
    quint32 displayID = 0;
    // In that display's points, origin at its top-left.
    QRectF rect;

    friend bool operator==(const Region &, const Region &) = default;
};
