/*
 * Loads the interface translations. The first of the system's UI languages with a matching JSON
 * file in the locales folder supplies the table, and tr() looks English texts up in it. The table
 * and its language code are built once, on the first call to tr() or layoutDirection(), and are
 * then only read. When no file matches, or English comes first in the list, the table is empty and
 * the texts stay in English.
 */
#include "regionshare/Texts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <mutex>

namespace {
QString baseOf(const QString &code)
{
    // Returns the part before the first hyphen, so "pt-BR" gives "pt"; a code with no hyphen is
    // returned whole.
    return code.section(QLatin1Char('-'), 0, 0);
}

// The exact code first, then any file of the same base language.
QString fileFor(const QString &language, const QStringList &codes)
{
    for (const QString &code : codes) {
        if (code.compare(language, Qt::CaseInsensitive) == 0)
            return code;
    }
    for (const QString &code : codes) {
        // Second pass: asking for "pt-BR" when only pt-PT.json exists picks pt-PT, the first such
        // file in the listed order.
        if (baseOf(code).compare(baseOf(language), Qt::CaseInsensitive) == 0)
            return code;
    }
    return {};
}
} // namespace

namespace Texts {

QString localesFolder()
{
    // An environment variable overrides both search places; the folder beside the binary is tried
    // before the fixed system path.
    const QString fromEnv = qEnvironmentVariable("TOVRIKA_LOCALES_DIR");
    if (!fromEnv.isEmpty())
        return fromEnv;
    const QString besideBinary = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/tovrika/locales");
    if (QFileInfo(besideBinary).isDir())
        return QDir::cleanPath(besideBinary);
    return QStringLiteral("/usr/share/tovrika/locales");
}

QHash<QString, QString> loadTable(const QString &folder, const QStringList &languages)
{
    return load(folder, languages).table;
}

Loaded load(const QString &folder, const QStringList &languages)
{
    const QDir dir(folder);
    // A missing folder gives the default Loaded, with code "en" and an empty table.
    if (folder.isEmpty() || !dir.exists())
        return {};
    QStringList codes;
    for (const QFileInfo &entry : dir.entryInfoList({QStringLiteral("*.json")}, QDir::Files | QDir::Readable))
        codes.append(entry.completeBaseName());
    for (const QString &language : languages) {
        // An English preference ends the search at once, so no later language in the list is used.
        if (baseOf(language).compare(QLatin1String("en"), Qt::CaseInsensitive) == 0)
            return {};
        const QString code = fileFor(language, codes);
        if (code.isEmpty())
            continue;
        QFile file(dir.filePath(code + QStringLiteral(".json")));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        if (!document.isObject())
            continue;
        // The code recorded is the file's name, not the requested language, and layoutDirection()
        // works from it.
        Loaded loaded{code, {}};
        const QJsonObject object = document.object();
        for (auto it = object.begin(); it != object.end(); ++it) {
            // Values that are not strings are ignored.
            if (it->isString())
                loaded.table.insert(it.key(), it->toString());
        }
        return loaded;
    }
    return {};
}

namespace {
const Loaded &shared()
{
    static std::once_flag once;
    static Loaded loaded;
    // call_once makes the load happen only once, even if several threads call tr() at the same
    // time.
    std::call_once(once, [] { loaded = load(localesFolder(), QLocale::system().uiLanguages()); });
    return loaded;
}
} // namespace

QString tr(const QString &english)
{
    // A text with no translation is returned as the English itself.
    return shared().table.value(english, english);
}

Qt::LayoutDirection layoutDirection()
{
    return layoutDirectionOf(shared().code);
}

Qt::LayoutDirection layoutDirectionOf(const QString &code)
{
    static const QStringList rightToLeft = {QStringLiteral("ar"), QStringLiteral("he"), QStringLiteral("iw"),
                                            QStringLiteral("fa"), QStringLiteral("ur"), QStringLiteral("yi")};
    // Only the base language counts, in any case, so "AR-eg" lays out right to left.
    return rightToLeft.contains(baseOf(code).toLower()) ? Qt::RightToLeft : Qt::LeftToRight;
}

} // namespace Texts
