/*
 * Names capture files after the capture's local time, picks a free path in the captures folder,
 * and checks that a written file holds data.
 */
#include "app/CaptureFiles.h"

#include "support/Config.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace CaptureFiles {

QString captureName(const QString &prefix, const QString &ext, const QDateTime &when)
{
    const QString date = QLocale().toString(when.toLocalTime(), QStringLiteral("yyyy-MM-dd 'at' h.mm.ss AP"));
    return QStringLiteral("%1 %2.%3").arg(prefix, date, ext);
}

QString newCaptureFile(const QString &prefix, const QString &ext, const QDateTime &when, const std::optional<QString> &taken)
{
    const QDir folder(Config::capturesFolder());
    const QString name = captureName(prefix, ext, when);
    // The name less its dot and extension ("mp4" drops four characters), so the counter goes in
    // before the extension.
    const QString stem = name.left(name.size() - ext.size() - 1);
    QString path = folder.filePath(name);
    for (int n = 2; QFileInfo::exists(path) || path == taken; ++n)
        path = folder.filePath(QStringLiteral("%1 %2.%3").arg(stem).arg(n).arg(ext));
    return path;
}

bool nonEmptyFile(const QString &path, const std::optional<QDateTime> &modifiedAfter)
{
    const QFileInfo info(path);
    if (!info.exists() || info.size() < 1)
        return false;
    const QDateTime modified = info.lastModified();
    // A file whose modification time can't be read still counts, as long as it holds a byte.
    if (!modifiedAfter || !modified.isValid())
        return true;
    return modified >= *modifiedAfter;
}

} // namespace CaptureFiles
