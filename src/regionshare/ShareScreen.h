#pragma once
// One screen as the frame sees it: Qt's global points, y downwards.

#include <QList>
#include <QRectF>
#include <QString>
#include <optional>

class QScreen;

struct ShareScreen {
    // Stable across runs and shared with the main program's rule: FNV-1a of the output name,
    // never 0 (0 means "unknown screen").
    quint32 displayID = 0;
    QString name;
    QRectF frame;
    // The frame less panels and docks.
    QRectF visibleArea;
    double scale = 1.0;

    static quint32 displayIdForOutput(const QString &outputName);
    static ShareScreen describe(const QScreen &screen);
    // Every screen, the primary one first.
    static QList<ShareScreen> all();
    static std::optional<ShareScreen> primary();
};
