#pragma once
// Region Share's own settings: a JSON object in $XDG_CONFIG_HOME/Tovrika/region-share.json,
// beside the main program's file, rewritten atomically. It holds the frame and, in a Wayland
// session, the token that lets the desktop share the same screen again without asking.

#include <QJsonObject>
#include <QRectF>
#include <QString>
#include <optional>

class RegionShareSettings {
public:
    // The default file; another path for tests.
    RegionShareSettings();
    explicit RegionShareSettings(QString filePath);

    static QString defaultPath();

    // The frame window's rectangle in global points, when one was saved and reads back.
    std::optional<QRectF> regionFrame() const;
    void setRegionFrame(const QRectF &frame);

    // Empty when none was kept.
    QString screenCastRestoreToken() const;
    void setScreenCastRestoreToken(const QString &token);

    // "{{x, y}, {w, h}}", the usual text form of a rectangle.
    static QString rectText(const QRectF &rect);
    // Nothing for anything but that form with finite numbers and a positive size.
    static std::optional<QRectF> rectFromText(const QString &text);

    QString filePath() const { return m_filePath; }

private:
    void save() const;

    QString m_filePath;
    QJsonObject m_values;
};
