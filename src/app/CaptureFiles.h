#pragma once
// Names of the files captures are written to, in the captures folder.

#include <QDateTime>
#include <QString>
#include <optional>

namespace CaptureFiles {

// "<prefix> 2026-12-11 at 6.07.40 AM.<ext>", the date in the user's locale.
QString captureName(const QString &prefix, const QString &ext, const QDateTime &when);
// A path in the captures folder named by captureName that no file has yet, nor `taken` (a file
// about to be written): a second file within the same second gets " 2", then " 3", before the
// extension.
QString newCaptureFile(const QString &prefix, const QString &ext, const QDateTime &when,
                       const std::optional<QString> &taken = std::nullopt);
// A file that exists with at least one byte, modified no earlier than `modifiedAfter` if given.
bool nonEmptyFile(const QString &path, const std::optional<QDateTime> &modifiedAfter = std::nullopt);

} // namespace CaptureFiles
