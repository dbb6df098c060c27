/*
 * Lists the translation languages on offer and keeps a per-user translation plan: spoken language,
 * caption languages, voiced copies and a remembered voice per language. load and saved both pass
 * plans through normalized, which drops unknown codes, bad voices, duplicates and entries beyond
 * kMaxLanguages. load reads the JSON stored in settings, or seeds a plan from older caption and
 * voice-over settings and saves it. toJson and fromJson define the stored form, while summary and
 * join build the readable description from translatable templates.
 */
#include "service/TranslationPlan.h"

#include "platform/SettingsStore.h"
#include "support/L10n.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace {
const QString kSettingsKey = QStringLiteral("translationPlan");

// Voices are stored as the single letters f and m; any other value is rejected.
bool isVoice(const QString &voice)
{
    return voice == QLatin1String("f") || voice == QLatin1String("m");
}

// All or nothing: one non-string element invalidates the whole list, so fromJson rejects the
// stored plan rather than keeping part of it.
std::optional<QStringList> texts(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue &item : value.toArray()) {
        if (!item.isString())
            return std::nullopt;
        list << item.toString();
    }
    return list;
}
} // namespace

// isKnown and displayName scan this list in order; the codes are the keys stored in plans.
const QList<std::pair<QString, QString>> &TranslationPlan::languages()
{
    // Names are looked up where they are shown; QT_TR_NOOP marks them as interface texts.
    static const QList<std::pair<QString, QString>> known = {
        {QStringLiteral("en"), QStringLiteral(QT_TR_NOOP("English"))},
        {QStringLiteral("pt-BR"), QStringLiteral(QT_TR_NOOP("Portuguese (Brazil)"))},
        {QStringLiteral("pt-PT"), QStringLiteral(QT_TR_NOOP("Portuguese (Portugal)"))},
        {QStringLiteral("es"), QStringLiteral(QT_TR_NOOP("Spanish"))},
        {QStringLiteral("fr"), QStringLiteral(QT_TR_NOOP("French"))},
        {QStringLiteral("de"), QStringLiteral(QT_TR_NOOP("German"))},
        {QStringLiteral("it"), QStringLiteral(QT_TR_NOOP("Italian"))},
        {QStringLiteral("ja"), QStringLiteral(QT_TR_NOOP("Japanese"))},
        {QStringLiteral("hi"), QStringLiteral(QT_TR_NOOP("Hindi"))},
        {QStringLiteral("ar"), QStringLiteral(QT_TR_NOOP("Arabic"))},
        {QStringLiteral("he"), QStringLiteral(QT_TR_NOOP("Hebrew"))},
    };
    return known;
}

bool TranslationPlan::isKnown(const QString &code)
{
    for (const auto &[known, name] : languages())
        if (known == code)
            return true;
    return false;
}

QString TranslationPlan::displayName(const QString &code)
{
    for (const auto &[known, name] : languages())
        if (known == code)
            return L10n::tr(name);
    // An unknown code is shown as it is rather than dropped.
    return code;
}

// Example: [A] gives A, [A, B] gives "A and B", and [A, B, C] gives "A, B, and C", with rest "A,
// B".
QString TranslationPlan::join(const QStringList &items)
{
    switch (items.size()) {
    case 0: return {};
    case 1: return items.first();
    case 2:
        return L10n::text(QStringLiteral("{first} and {second}"),
                          {{QStringLiteral("first"), items[0]}, {QStringLiteral("second"), items[1]}});
    default:
        return L10n::text(QStringLiteral("{rest}, and {last}"),
                          {{QStringLiteral("rest"), items.mid(0, items.size() - 1).join(QStringLiteral(", "))},
                           {QStringLiteral("last"), items.last()}});
    }
}

// Example: captions [es] and voices [(fr, m)] give "Original, with Spanish captions. Spoken
// copies: French (man)."; with both lists empty the text is "Original only.". Any voice other than
// m is described as woman.
QString TranslationPlan::summary(const QStringList &captions, const QList<TranslationVoice> &voices)
{
    QStringList parts;
    if (!captions.isEmpty()) {
        QStringList names;
        for (const QString &code : captions)
            names << displayName(code);
        parts << L10n::text(QStringLiteral("Original, with {languages} captions."), {{QStringLiteral("languages"), join(names)}});
    }
    if (!voices.isEmpty()) {
        QStringList copies;
        for (const TranslationVoice &voice : voices)
            copies << L10n::text(QStringLiteral("{language} ({voice})"),
                                 {{QStringLiteral("language"), displayName(voice.language)},
                                  {QStringLiteral("voice"), voice.voice == QLatin1String("m") ? L10n::tr(QStringLiteral("man"))
                                                                                               : L10n::tr(QStringLiteral("woman"))}});
        parts << L10n::text(QStringLiteral("Spoken copies: {voices}."), {{QStringLiteral("voices"), join(copies)}});
    }
    if (parts.isEmpty())
        return L10n::tr(QStringLiteral("Original only."));
    return parts.join(QLatin1Char(' '));
}

TranslationPlan TranslationPlan::normalized() const
{
    TranslationPlan plan;
    // An unknown spoken code falls back to en.
    plan.spoken = isKnown(spoken) ? spoken : QStringLiteral("en");
    // Captions keep their first-seen order; duplicates, unknown codes and anything after
    // kMaxLanguages accepted entries are dropped.
    for (const QString &code : captions)
        if (plan.captions.size() < kMaxLanguages && isKnown(code) && !plan.captions.contains(code))
            plan.captions << code;
    // Remembered voices are filtered first and then overwritten by the accepted voices, so an
    // active voice copy replaces an older memory for the same language.
    for (auto it = voiceMemory.begin(); it != voiceMemory.end(); ++it)
        if (isKnown(it.key()) && isVoice(it.value()))
            plan.voiceMemory.insert(it.key(), it.value());
    QSet<QString> voiced;
    // Only the first copy per language counts: [(fr, f), (fr, m)] keeps (fr, f) and remembers fr
    // as f. Rejected entries do not count toward the limit.
    for (const TranslationVoice &voice : voices) {
        if (plan.voices.size() >= kMaxLanguages || !isVoice(voice.voice) || !isKnown(voice.language)
            || voiced.contains(voice.language))
            continue;
        voiced.insert(voice.language);
        plan.voices << voice;
        plan.voiceMemory.insert(voice.language, voice.voice);
    }
    return plan;
}

// Stores the normalized form rather than this one, and returns it, so the caller holds exactly
// what was written.
TranslationPlan TranslationPlan::saved(SettingsStore &settings) const
{
    const TranslationPlan plan = normalized();
    settings.setValue(kSettingsKey, QString::fromUtf8(plan.toJson()));
    return plan;
}

TranslationPlan TranslationPlan::load(SettingsStore &settings)
{
    // A stored value that fails to parse falls through to seeding, which then overwrites it.
    if (const auto stored = settings.textValue(kSettingsKey))
        if (const auto plan = fromJson(stored->toUtf8()))
            return plan->normalized();

    // Plans came after separate caption and voice-over settings; carry those over once.
    TranslationPlan seeded;
    seeded.spoken = QStringLiteral("en");
    // Captions carry over only when closedCaptions was true; the old language defaults to en and
    // is kept only if known.
    if (settings.boolValue(QStringLiteral("closedCaptions")).value_or(false)) {
        const QString language = settings.textValue(QStringLiteral("captionLanguage")).value_or(QStringLiteral("en"));
        if (isKnown(language))
            seeded.captions << language;
    }
    const QString voiceOver = settings.textValue(QStringLiteral("voiceOver")).value_or(QStringLiteral("off"));
    if (isVoice(voiceOver)) {
        // The older voice-over setting becomes a pt-BR voice copy, with that voice remembered.
        seeded.voices << TranslationVoice{QStringLiteral("pt-BR"), voiceOver};
        seeded.voiceMemory.insert(QStringLiteral("pt-BR"), voiceOver);
    }
    // Saving the seed means the old settings are read only until the first load writes a plan.
    return seeded.saved(settings);
}

// Writes the plan as it is, without normalizing; voiceMemory becomes a JSON object keyed by
// language code.
QByteArray TranslationPlan::toJson() const
{
    QJsonArray voiceArray;
    for (const TranslationVoice &voice : voices)
        voiceArray.append(QJsonObject{{QStringLiteral("language"), voice.language}, {QStringLiteral("voice"), voice.voice}});
    QJsonObject memory;
    for (auto it = voiceMemory.begin(); it != voiceMemory.end(); ++it)
        memory.insert(it.key(), it.value());
    const QJsonObject object{{QStringLiteral("spoken"), spoken},
                             {QStringLiteral("captions"), QJsonArray::fromStringList(captions)},
                             {QStringLiteral("voices"), voiceArray},
                             {QStringLiteral("voiceMemory"), memory}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Checks types only, not values: unknown codes or voices pass here and are removed by normalized
// in load. Any missing key or wrong type rejects the whole document.
std::optional<TranslationPlan> TranslationPlan::fromJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    TranslationPlan plan;
    const QJsonValue spoken = object.value(QStringLiteral("spoken"));
    const auto captions = texts(object.value(QStringLiteral("captions")));
    const QJsonValue voices = object.value(QStringLiteral("voices"));
    const QJsonValue memory = object.value(QStringLiteral("voiceMemory"));
    if (!spoken.isString() || !captions || !voices.isArray() || !memory.isObject())
        return std::nullopt;
    plan.spoken = spoken.toString();
    plan.captions = *captions;
    for (const QJsonValue &item : voices.toArray()) {
        // A voices element that is not an object reads as an empty object, so its missing language
        // rejects the plan.
        const QJsonValue language = item.toObject().value(QStringLiteral("language"));
        const QJsonValue voice = item.toObject().value(QStringLiteral("voice"));
        if (!language.isString() || !voice.isString())
            return std::nullopt;
        plan.voices << TranslationVoice{language.toString(), voice.toString()};
    }
    const QJsonObject memoryObject = memory.toObject();
    for (auto it = memoryObject.begin(); it != memoryObject.end(); ++it) {
        if (!it->isString())
            return std::nullopt;
        plan.voiceMemory.insert(it.key(), it->toString());
    }
    return plan;
}
