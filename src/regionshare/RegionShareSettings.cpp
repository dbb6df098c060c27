/*
 * Keeps the whole settings JSON object in memory. Each setter changes one key and rewrites the
 * file only when the stored text actually differs. Because save() writes back the entire object,
 * keys this class does not know survive. The frame rectangle is stored as text and parsed strictly
 * on the way back.
 */
#include "regionshare/RegionShareSettings.h"

#include "regionshare/RegionShareLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <cmath>

namespace {
const QString kRegionFrame = QStringLiteral("regionFrame");
const QString kScreenCastRestoreToken = QStringLiteral("screenCastRestoreToken");

QString configHome()
{
    const QString value = qEnvironmentVariable("XDG_CONFIG_HOME");
    // Relative values are invalid by the XDG rules.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::homePath() + QStringLiteral("/.config");
}

QString number(double value)
{
    // 'g' with 15 significant digits keeps fractional points exact enough to round-trip and drops
    // trailing zeros, so 12.5 is written as "12.5".
    return QString::number(value, 'g', 15);
}
} // namespace

RegionShareSettings::RegionShareSettings()
    : RegionShareSettings(defaultPath())
{
}

RegionShareSettings::RegionShareSettings(QString filePath)
    : m_filePath(std::move(filePath))
{
    QFile file(m_filePath);
    // A missing file is normal on first run: values stay empty and nothing is logged.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        RegionShareLog::write(QStringLiteral("settings: couldn't read %1: %2").arg(m_filePath, file.errorString()));
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // A file that fails to parse, or whose top level is not an object, is ignored rather than
    // partly read. It is overwritten on the next save.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        RegionShareLog::write(QStringLiteral("settings: ignoring unreadable %1").arg(m_filePath));
        return;
    }
    m_values = document.object();
}

QString RegionShareSettings::defaultPath()
{
    return configHome() + QStringLiteral("/Tovrika/region-share.json");
}

std::optional<QRectF> RegionShareSettings::regionFrame() const
{
    const QJsonValue value = m_values.value(kRegionFrame);
    if (!value.isString())
        return std::nullopt;
    return rectFromText(value.toString());
}

void RegionShareSettings::setRegionFrame(const QRectF &frame)
{
    const QString text = rectText(frame);
    // Compared as text, so the same frame set again causes no write.
    if (m_values.value(kRegionFrame).toString() == text)
        return;
    m_values.insert(kRegionFrame, text);
    save();
}

QString RegionShareSettings::screenCastRestoreToken() const
{
    return m_values.value(kScreenCastRestoreToken).toString();
}

void RegionShareSettings::setScreenCastRestoreToken(const QString &token)
{
    if (m_values.value(kScreenCastRestoreToken).toString() == token)
        return;
    m_values.insert(kScreenCastRestoreToken, token);
    save();
}

QString RegionShareSettings::rectText(const QRectF &rect)
{
    return QStringLiteral("{{%1, %2}, {%3, %4}}")
        .arg(number(rect.x()), number(rect.y()), number(rect.width()), number(rect.height()));
}

std::optional<QRectF> RegionShareSettings::rectFromText(const QString &text)
{
    static const QString numberPattern = QStringLiteral(R"(\s*([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)\s*)");
    // Each number allows a sign, a fraction and an exponent, with spaces anywhere around it.
    // "{{10, 20}, {300, 200}}" yields x 10, y 20, width 300, height 200.
    static const QRegularExpression pattern(QStringLiteral(R"(^\s*\{\s*\{%1,%1\}\s*,\s*\{%1,%1\}\s*\}\s*$)")
                                                .arg(numberPattern));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    double values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = match.captured(i + 1).toDouble(&ok);
        // Values like 1e999 match the pattern but overflow to infinity, so they are rejected here.
        if (!ok || !std::isfinite(values[i]))
            return std::nullopt;
    }
    // A zero or negative width or height is refused, while x and y may be negative.
    if (values[2] <= 0 || values[3] <= 0)
        return std::nullopt;
    return QRectF(values[0], values[1], values[2], values[3]);
}

void RegionShareSettings::save() const
{
    // QSaveFile writes to a temporary file and commit() replaces the real file only when
    // everything succeeded, so a failed save leaves the old file intact.
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(m_values).toJson(QJsonDocument::Indented)) < 0
        || !file.commit()) {
        RegionShareLog::write(QStringLiteral("settings: couldn't save %1: %2").arg(m_filePath, file.errorString()));
    }
}
