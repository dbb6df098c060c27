// Translation plans: normalisation, loading and seeding from the older settings, the voice
// memory of the model, the summary line, and the wrapping rows of the caption chips.

#include "TestSupport.h"
#include "fakes/FakePlatform.h"
#include "pickers/TranslationModel.h"
#include "pickers/WrappingRowsLayout.h"

#include <gtest/gtest.h>

namespace {
// The settings key under which the plan is stored as JSON text.
const QString kKey = QStringLiteral("translationPlan");
} // namespace

TEST(TranslationPlan, LoadingNormalisesWhatIsStored)
{
    const struct {
        const char *name;
        const char *json;
        TranslationPlan expected;
    } cases[] = {
        {"unknown spoken language", R"({"spoken":"xx","captions":[],"voices":[],"voiceMemory":{}})", {"en", {}, {}, {}}},
        {"nine captions, a duplicate and an unknown code",
         R"({"spoken":"de","captions":["en","es","es","fr","zz","de","it","ja","hi","ar","he"],"voices":[],"voiceMemory":{}})",
         {"de", {"en", "es", "fr", "de", "it", "ja", "hi", "ar"}, {}, {}}},
        {"an invalid voice leaves no memory",
         R"({"spoken":"en","captions":[],"voices":[{"language":"fr","voice":"x"},{"language":"ja","voice":"m"},{"language":"ja","voice":"f"}],"voiceMemory":{"es":"f","xx":"m","it":"loud"}})",
         {"en", {}, {{"ja", "m"}}, {{"es", "f"}, {"ja", "m"}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeSettingsStore settings;
        settings.values[kKey] = QString::fromUtf8(c.json);
        EXPECT_EQ(TranslationPlan::load(settings), c.expected);
        EXPECT_EQ(settings.writes, 0) << "a readable plan is not stored again";
    }

    // One female voice for every known language must be cut to kMaxLanguages, which assumes
    // languages() lists at least that many.
    TranslationPlan many{"en", {}, {}, {}};
    for (const auto &[code, name] : TranslationPlan::languages())
        many.voices << TranslationVoice{code, QStringLiteral("f")};
    EXPECT_EQ(many.normalized().voices.size(), TranslationPlan::kMaxLanguages);
}

TEST(TranslationPlan, WithoutAReadablePlanTheOlderSettingsSeedOneAndItIsStored)
{
    const struct {
        const char *name;
        std::optional<SettingValue> plan;
        std::optional<bool> closedCaptions;
        std::optional<QString> captionLanguage;
        std::optional<QString> voiceOver;
        TranslationPlan expected;
    } cases[] = {
        {"legacy captions and voice", std::nullopt, true, "de", "m", {"en", {"de"}, {{"pt-BR", "m"}}, {{"pt-BR", "m"}}}},
        {"captions default to English", std::nullopt, true, std::nullopt, std::nullopt, {"en", {"en"}, {}, {}}},
        {"captions off, unknown voice", std::nullopt, false, "de", "off", {"en", {}, {}, {}}},
        {"unknown caption language", std::nullopt, true, "tlh", "f", {"en", {}, {{"pt-BR", "f"}}, {{"pt-BR", "f"}}}},
        {"stored plan lacks a key", QStringLiteral(R"({"spoken":"fr","captions":["fr"],"voices":[]})"), true, "es", std::nullopt,
         {"en", {"es"}, {}, {}}},
        {"stored plan has a wrong type", QStringLiteral(R"({"spoken":"fr","captions":"fr","voices":[],"voiceMemory":{}})"),
         std::nullopt, std::nullopt, std::nullopt, {"en", {}, {}, {}}},
        {"stored plan is not text", SettingValue(QByteArray("{}")), std::nullopt, std::nullopt, "m",
         {"en", {}, {{"pt-BR", "m"}}, {{"pt-BR", "m"}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeSettingsStore settings;
        if (c.plan)
            settings.values[kKey] = *c.plan;
        if (c.closedCaptions)
            settings.values[QStringLiteral("closedCaptions")] = *c.closedCaptions;
        if (c.captionLanguage)
            settings.values[QStringLiteral("captionLanguage")] = *c.captionLanguage;
        if (c.voiceOver)
            settings.values[QStringLiteral("voiceOver")] = *c.voiceOver;
        EXPECT_EQ(TranslationPlan::load(settings), c.expected);
        // The seeded plan must be written back as text that parses to the same plan.
        const auto text = settings.textValue(kKey);
        ASSERT_TRUE(text);
        EXPECT_EQ(TranslationPlan::fromJson(text->toUtf8()), c.expected);
    }
}

TEST(TranslationPlan, TheModelSavesEveryChangeAndRemembersVoices)
{
    FakeSettingsStore settings;
    TranslationModel model(settings);
    model.addVoice(QStringLiteral("de"));
    model.setVoice(QStringLiteral("de"), QStringLiteral("m"));
    // Removing a voice keeps its memory, so adding de again brings back the male voice.
    model.removeVoice(QStringLiteral("de"));
    EXPECT_TRUE(model.plan().voices.isEmpty());
    model.addVoice(QStringLiteral("de"));
    EXPECT_EQ(model.plan().voices, (QList<TranslationVoice>{{"de", "m"}}));

    // A voice chosen before the language is added is remembered too; other genders are ignored.
    model.setVoice(QStringLiteral("ja"), QStringLiteral("m"));
    // Only m and f are accepted genders, so "x" leaves ja at m. es was never set and is added with
    // f.
    model.setVoice(QStringLiteral("ja"), QStringLiteral("x"));
    model.addVoice(QStringLiteral("ja"));
    model.addVoice(QStringLiteral("es"));
    EXPECT_EQ(model.plan().voices, (QList<TranslationVoice>{{"de", "m"}, {"ja", "m"}, {"es", "f"}}));

    // The duplicate fr is ignored, and de, the ninth distinct code, is refused once eight captions
    // are set.
    for (const char *code : {"fr", "fr", "it", "en", "es", "ja", "hi", "ar", "he", "de"})
        model.addCaption(QString::fromLatin1(code));
    EXPECT_EQ(model.plan().captions, (QStringList{"fr", "it", "en", "es", "ja", "hi", "ar", "he"}));
    model.removeCaption(QStringLiteral("en"));
    // After en is removed, the languages not in the plan (en, pt-BR, pt-PT, de) are offered as
    // choices.
    EXPECT_EQ(model.captionChoices(), (QStringList{"en", "pt-BR", "pt-PT", "de"}));
    model.setSpoken(QStringLiteral("he"));

    // Every change is already stored: a new model (the next picker) starts from it.
    TranslationModel next(settings);
    EXPECT_EQ(next.plan(), model.plan());
    EXPECT_EQ(next.plan().spoken, QStringLiteral("he"));
    EXPECT_EQ(next.plan().voiceMemory.value(QStringLiteral("ja")), QStringLiteral("m"));
}

TEST(TranslationPlan, SummaryAndJoin)
{
    EXPECT_EQ(TranslationPlan::join({}), QString());
    EXPECT_EQ(TranslationPlan::join({"A"}), QStringLiteral("A"));
    EXPECT_EQ(TranslationPlan::join({"A", "B"}), QStringLiteral("A and B"));
    // Two names join with "and"; three or more take commas and a final ", and".
    EXPECT_EQ(TranslationPlan::join({"A", "B", "C", "D"}), QStringLiteral("A, B, C, and D"));

    EXPECT_EQ(TranslationPlan::summary({}, {}), QStringLiteral("Original only."));
    EXPECT_EQ(TranslationPlan::summary({"es", "fr"}, {{"de", "m"}}),
              QStringLiteral("Original, with Spanish and French captions. Spoken copies: German (man)."));
    EXPECT_EQ(TranslationPlan::summary({"pt-BR", "pt-PT", "he"}, {}),
              QStringLiteral("Original, with Portuguese (Brazil), Portuguese (Portugal), and Hebrew captions."));
    // The captions part is left out when there are no captions. An unknown code is shown as its
    // code, and a voice other than m reads as woman: "?" gives "xx (woman)".
    EXPECT_EQ(TranslationPlan::summary({}, {{"ja", "f"}, {"xx", "?"}}), QStringLiteral("Spoken copies: Japanese (woman) and xx (woman)."));
}

TEST(TranslationPlan, ChipsWrapIntoRowsThatFitTheWidth)
{
    const struct {
        const char *name;
        QList<QSize> chips;
        int width;
        int height;
    } cases[] = {
        {"none", {}, 480, 0},
        {"one row", {{100, 20}, {100, 24}, {100, 20}}, 480, 24},
        {"exactly the width", {{237, 20}, {237, 20}}, 480, 20},
        {"one pixel over", {{238, 20}, {237, 20}}, 480, 46},
        {"a chip wider than the row still gets its own row", {{600, 20}, {50, 30}}, 480, 56},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WrappingRowsLayout::heightFor(c.chips, c.width, 6), c.height);
    }
}
