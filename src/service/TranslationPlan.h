#pragma once
// What the service should add to a recording: captions in some languages and spoken
// translations with a chosen voice. Kept in the user settings between recordings, always in
// its normalised form.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

class SettingsStore;

struct TranslationVoice {
    QString language;
    QString voice; // "f" for a woman's voice, "m" for a man's
    bool operator==(const TranslationVoice &) const = default;
};

struct TranslationPlan {
    QString spoken;                     // the language spoken in the recording
    QStringList captions;               // caption language codes, in the order added
    QList<TranslationVoice> voices;     // spoken copies, one per language, in the order added
    QMap<QString, QString> voiceMemory; // last voice per language, kept after it is removed
    bool operator==(const TranslationPlan &) const = default;

    static constexpr int kMaxLanguages = 8;

    // The languages the program knows, in menu order: code and English name.
    static const QList<std::pair<QString, QString>> &languages();
    static bool isKnown(const QString &code);
    // The localised name of a known code; any other text as it is.
    static QString displayName(const QString &code);
    // "A", "A and B", "A, B, and C".
    static QString join(const QStringList &items);
    // One line describing what the service will add, such as
    // "Original, with Spanish and French captions. Spoken copies: German (man)."
    static QString summary(const QStringList &captions, const QList<TranslationVoice> &voices);

    // Unknown codes, invalid voices, duplicates and entries beyond the limit dropped.
    TranslationPlan normalized() const;
    // The normalised plan, after storing it under "translationPlan".
    TranslationPlan saved(SettingsStore &settings) const;
    // The stored plan, normalised; without a readable one, the plan seeded from the older
    // separate settings, stored.
    static TranslationPlan load(SettingsStore &settings);

    QByteArray toJson() const;
    // Nothing unless every key is present with its type.
    static std::optional<TranslationPlan> fromJson(const QByteArray &json);
};
