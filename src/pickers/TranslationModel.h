#pragma once
// The state behind the translation picker: the plan being edited, saved after every change so
// that a cancelled picker still keeps what was changed in it. Main thread only.

#include "service/TranslationPlan.h"

#include <QObject>

class SettingsStore;

class TranslationModel final : public QObject {
    Q_OBJECT
public:
    // Starts from the stored plan (or the one seeded from the older settings).
    explicit TranslationModel(SettingsStore &settings, QObject *parent = nullptr);

    const TranslationPlan &plan() const { return m_plan; }

    void setSpoken(const QString &code);
    void addCaption(const QString &code);
    void removeCaption(const QString &code);
    // Adds a spoken copy with the voice last chosen for that language (a woman's by default).
    void addVoice(const QString &language);
    void removeVoice(const QString &language);
    // `gender` is "f" or "m"; anything else is ignored.
    void setVoice(const QString &language, const QString &gender);
    // Stores the plan once more, as finishing the picker does.
    void save();

    // Known languages not yet among the captions / without a voice, in menu order.
    QStringList captionChoices() const;
    QStringList voiceChoices() const;

signals:
    void planChanged();

private:
    void store(const TranslationPlan &plan);

    SettingsStore &m_settings;
    TranslationPlan m_plan;
};
