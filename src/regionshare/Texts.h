#pragma once
// Interface texts, written in English and looked up in the translation file of the user's
// language among the program's shared "locales" files (English when none has the text).

#include <QHash>
#include <QString>
#include <QStringList>

namespace Texts {
QString tr(const QString &english);
// How windows lay out in the language whose texts are shown (right to left for Arabic and Hebrew).
Qt::LayoutDirection layoutDirection();

// The pieces, for tests.
struct Loaded {
    QString code = QStringLiteral("en");
    QHash<QString, QString> table;
};
QString localesFolder();
Loaded load(const QString &folder, const QStringList &languages);
QHash<QString, QString> loadTable(const QString &folder, const QStringList &languages);
Qt::LayoutDirection layoutDirectionOf(const QString &code);
} // namespace Texts
