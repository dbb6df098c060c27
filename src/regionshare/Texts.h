#pragma once
// Interface texts, written in English and looked up in the translation file of the user's
// language among the program's shared "locales" files (English when none has the text).

#include <QHash>
#include <QString>
#include <QStringList>

namespace Texts {
QString tr(const QString &english);

// The pieces, for tests.
QString localesFolder();
QHash<QString, QString> loadTable(const QString &folder, const QStringList &languages);
} // namespace Texts
