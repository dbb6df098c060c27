/*
 * Chooses one translation table per run and answers text lookups from it. The first tr() or
 * interfaceLanguage() call runs load() through call_once, using the override set by
 * useLanguageOverride, or else the system UI languages. load() lists the JSON files of the locales
 * folder, matches each preferred language with best(), and stops at the first readable table, or
 * at English. When no table is chosen, every lookup returns its English key.
 */
#include "support/L10n.h"


#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <mutex>

namespace {
// Read only once, during the first lookup; setting it later has no effect.
QString g_languageOverride;

// The part before the first hyphen: "pt-BR" gives "pt", and "en" stays "en".
QString baseOf(const QString &code)
{
    return code.section(QLatin1Char('-'), 0, 0);
}

// If any value is not a string, the whole file is rejected rather than loaded in part.
std::optional<L10n::Table> readTable(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    L10n::Table table;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it->isString())
            return std::nullopt; // an object of texts, or nothing
        table.insert(it.key(), it->toString());
    }
    return table;
}

// Written once under call_once and only read afterwards, so lookups need no lock.
const L10n::Loaded &shared()
{
    static std::once_flag once;
    static L10n::Loaded loaded;
    std::call_once(once, [] {
        loaded = L10n::load(L10n::localesFolder(), g_languageOverride, QLocale::system().uiLanguages());
    });
    return loaded;
}
} // namespace

namespace L10n {

QString tr(const QString &english)
{
    return lookup(shared().table, english);
}

QString text(const QString &english, const Values &values)
{
    return fill(tr(english), values);
}

// Values are applied one after another. A value that contains "{other}" is itself filled by a
// later entry. Unknown placeholders are left as they are.
QString fill(QString text, const Values &values)
{
    for (const auto &[name, value] : values)
        text.replace(QLatin1Char('{') + name + QLatin1Char('}'), value);
    return text;
}

const QList<std::pair<QString, QString>> &offeredLanguages()
{
    static const QList<std::pair<QString, QString>> languages = {
        {QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("ar-SA"), QStringLiteral("العربية")},
        {QStringLiteral("de-DE"), QStringLiteral("Deutsch")},
        {QStringLiteral("es-ES"), QStringLiteral("Español")},
        {QStringLiteral("fr-FR"), QStringLiteral("Français")},
        {QStringLiteral("he-IL"), QStringLiteral("עברית")},
        {QStringLiteral("it-IT"), QStringLiteral("Italiano")},
        {QStringLiteral("ja-JP"), QStringLiteral("日本語")},
        {QStringLiteral("pt-BR"), QStringLiteral("Português (Brasil)")},
        {QStringLiteral("hi-IN"), QStringLiteral("हिन्दी")},
    };
    return languages;
}

void useLanguageOverride(const QString &code)
{
    g_languageOverride = code;
}

QString interfaceLanguage()
{
    return shared().code;
}

Qt::LayoutDirection layoutDirection(const QString &code)
{
    static const QStringList rightToLeft = {QStringLiteral("ar"), QStringLiteral("he"), QStringLiteral("iw"),
                                            QStringLiteral("fa"), QStringLiteral("ur"), QStringLiteral("yi")};
    // Only the base is compared, in lower case, so "ar-SA" and "HE" are both right to left.
    return rightToLeft.contains(baseOf(code).toLower()) ? Qt::RightToLeft : Qt::LeftToRight;
}

QString localesFolder()
{
    // The environment override is returned without any check that the folder exists.
    const QString fromEnv = qEnvironmentVariable("TOVRIKA_LOCALES_DIR");
    if (!fromEnv.isEmpty())
        return fromEnv;
    // Installed and build trees both keep the data folder beside bin/.
    const QString besideBinary = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/tovrika/locales");
    if (QFileInfo(besideBinary).isDir())
        return QDir::cleanPath(besideBinary);
    return QStringLiteral("/usr/share/tovrika/locales");
}

// Tries an exact, case-insensitive match first. Then any English base returns "en" even without an
// en file. Then it takes the first code with the same base, in the given order: "de-AT" with
// {"de-DE", "fr-FR"} gives "de-DE".
std::optional<QString> best(const QString &language, const QStringList &availableCodes)
{
    for (const QString &code : availableCodes) {
        if (code.compare(language, Qt::CaseInsensitive) == 0)
            return code;
    }
    const QString base = baseOf(language);
    if (base.toLower() == QLatin1String("en"))
        return QStringLiteral("en");
    for (const QString &code : availableCodes) {
        if (baseOf(code).compare(base, Qt::CaseInsensitive) == 0)
            return code;
    }
    return std::nullopt;
}

Table loadTable(const QString &folder, const QString &languageOverride, const QStringList &systemLanguages)
{
    return load(folder, languageOverride, systemLanguages).table;
}

Loaded load(const QString &folder, const QString &languageOverride, const QStringList &systemLanguages)
{
    const QDir dir(folder);
    // An empty or missing folder gives the default Loaded: code "en" with an empty table.
    if (folder.isEmpty() || !dir.exists())
        return {};
    QStringList codes;
    // Sorted by name, which settles which regional file wins a base-only match. Hidden files are
    // listed too. "de-DE.json" yields "de-DE".
    for (const QFileInfo &entry : dir.entryInfoList(QDir::Files | QDir::Readable | QDir::Hidden, QDir::Name)) {
        if (entry.suffix() == QLatin1String("json"))
            codes.append(entry.completeBaseName());
    }

    // An override replaces the system list entirely. If it matches nothing, the result is English,
    // with no fallback to the system languages.
    const QStringList preferred = languageOverride.isEmpty() ? systemLanguages : QStringList{languageOverride};
    for (const QString &language : preferred) {
        const auto code = best(language, codes);
        if (!code)
            continue;
        // A preferred English stops the search, even if a later language has a table.
        if (code->toLower() == QLatin1String("en"))
            return {};
        // An unreadable or invalid table moves on to the next preferred language.
        if (auto table = readTable(dir.filePath(*code + QStringLiteral(".json"))))
            return {*code, *table};
    }
    return {};
}

QString lookup(const Table &table, const QString &english)
{
    return table.value(english, english);
}

} // namespace L10n
