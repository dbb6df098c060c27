/*
 * Describes Qt's screens as ShareScreen values, each with an id hashed from its output name, so
 * the same output gets the same id in every run. all() and primary() both build their values
 * through describe(), and all() lists the primary screen first.
 */
#include "regionshare/ShareScreen.h"

#include <QGuiApplication>
#include <QScreen>

quint32 ShareScreen::displayIdForOutput(const QString &outputName)
{
    quint32 hash = 2166136261u;
    for (const char byte : outputName.toUtf8()) {
        hash ^= quint8(byte);
        hash *= 16777619u;
    }
    // Zero stands for an unknown screen, so a hash that comes out as 0 is moved to 1.
    return hash == 0 ? 1 : hash;
}

ShareScreen ShareScreen::describe(const QScreen &screen)
{
    return {displayIdForOutput(screen.name()), screen.name(), QRectF(screen.geometry()),
            QRectF(screen.availableGeometry()), screen.devicePixelRatio()};
}

QList<ShareScreen> ShareScreen::all()
{
    QList<ShareScreen> result;
    const QScreen *primaryScreen = QGuiApplication::primaryScreen();
    if (primaryScreen)
        result.append(describe(*primaryScreen));
    for (const QScreen *screen : QGuiApplication::screens()) {
        // The primary screen was already added above, so it is skipped here to keep it from being
        // listed twice.
        if (screen != primaryScreen)
            result.append(describe(*screen));
    }
    return result;
}

std::optional<ShareScreen> ShareScreen::primary()
{
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        return describe(*screen);
    return std::nullopt;
}
