/*
 * Edits a TranslationPlan by copying the current plan, changing the copy and passing it to store,
 * which saves it and signals the change. Additions that would repeat a language or pass
 * TranslationPlan::kMaxLanguages are dropped without a signal. Removals, spoken changes and valid
 * voice changes always store.
 */
#include "pickers/TranslationModel.h"

#include <algorithm>

TranslationModel::TranslationModel(SettingsStore &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_plan(TranslationPlan::load(settings))
{
}

void TranslationModel::store(const TranslationPlan &plan)
{
    // Keeps the plan that saved() returns rather than `plan` itself, so m_plan is whatever ended
    // up stored. planChanged fires after every store, even when nothing changed.
    m_plan = plan.saved(m_settings);
    emit planChanged();
}

void TranslationModel::setSpoken(const QString &code)
{
    TranslationPlan plan = m_plan;
    plan.spoken = code;
    store(plan);
}

void TranslationModel::addCaption(const QString &code)
{
    if (m_plan.captions.contains(code) || m_plan.captions.size() >= TranslationPlan::kMaxLanguages)
        return;
    TranslationPlan plan = m_plan;
    plan.captions << code;
    store(plan);
}

void TranslationModel::removeCaption(const QString &code)
{
    TranslationPlan plan = m_plan;
    plan.captions.removeAll(code);
    store(plan);
}

void TranslationModel::addVoice(const QString &language)
{
    const auto hasVoice = std::any_of(m_plan.voices.begin(), m_plan.voices.end(),
                                      [&](const TranslationVoice &voice) { return voice.language == language; });
    if (hasVoice || m_plan.voices.size() >= TranslationPlan::kMaxLanguages)
        return;
    TranslationPlan plan = m_plan;
    // Any remembered value other than "m", or none at all, gives "f". For example, a language
    // never set gets "f" and one last set to "m" gets "m"; either way the result is remembered.
    const QString voice = plan.voiceMemory.value(language) == QLatin1String("m") ? QStringLiteral("m") : QStringLiteral("f");
    plan.voiceMemory.insert(language, voice);
    plan.voices << TranslationVoice{language, voice};
    store(plan);
}

void TranslationModel::removeVoice(const QString &language)
{
    TranslationPlan plan = m_plan;
    plan.voices.removeIf([&](const TranslationVoice &voice) { return voice.language == language; });
    store(plan);
}

void TranslationModel::setVoice(const QString &language, const QString &gender)
{
    if (gender != QLatin1String("f") && gender != QLatin1String("m"))
        return;
    TranslationPlan plan = m_plan;
    // The memory is updated even for a language without a spoken copy, so a later addVoice for it
    // starts with this voice.
    plan.voiceMemory.insert(language, gender);
    for (TranslationVoice &voice : plan.voices)
        if (voice.language == language)
            voice.voice = gender;
    store(plan);
}

void TranslationModel::save()
{
    store(m_plan);
}

QStringList TranslationModel::captionChoices() const
{
    QStringList codes;
    for (const auto &[code, name] : TranslationPlan::languages())
        if (!m_plan.captions.contains(code))
            codes << code;
    return codes;
}

QStringList TranslationModel::voiceChoices() const
{
    QStringList codes;
    for (const auto &[code, name] : TranslationPlan::languages())
        if (std::none_of(m_plan.voices.begin(), m_plan.voices.end(), [&](const TranslationVoice &voice) { return voice.language == code; }))
            codes << code;
    return codes;
}
