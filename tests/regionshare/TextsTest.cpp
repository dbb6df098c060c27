/*
 * Checks that Texts::load picks the translation file for the first preferred language that has
 * one, matching on the language when the region differs, and falls back to English with no file.
 * layoutDirectionOf then gives right to left for Arabic and Hebrew.
 */
#include "regionshare/Texts.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Writes code.json into the folder. A failing ASSERT_TRUE leaves only this helper, so the test
// runs on with the file missing.
void write(const QTemporaryDir &dir, const char *code, const QByteArray &json)
{
    QFile file(dir.path() + QLatin1Char('/') + QLatin1String(code) + QStringLiteral(".json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(json);
}
} // namespace

// The chosen file decides the texts and the direction: Arabic and Hebrew lay out right to left,
// English (no file) and the other languages left to right.
TEST(Texts, LanguageDecidesTextsAndDirection)
{
    QTemporaryDir dir;
    write(dir, "ar-SA", R"json({"Tovrika Region Share": "Tovrika Region Share", "Quit Tovrika Region Share": "إنهاء"})json");
    write(dir, "he-IL", R"json({"Quit Tovrika Region Share": "יציאה"})json");
    write(dir, "de-DE", R"json({"Quit Tovrika Region Share": "Beenden"})json");
    struct Case {
        QStringList languages;
        QString code;
        QString quit;
        Qt::LayoutDirection direction;
    };
    // Order of preference counts: en-US comes first, so the ar-SA file after it is not used, and
    // ko-KR has no file at all.
    const QList<Case> cases = {
        {{QStringLiteral("ar-EG")}, QStringLiteral("ar-SA"), QStringLiteral("إنهاء"), Qt::RightToLeft},
        {{QStringLiteral("he")}, QStringLiteral("he-IL"), QStringLiteral("יציאה"), Qt::RightToLeft},
        {{QStringLiteral("de-DE")}, QStringLiteral("de-DE"), QStringLiteral("Beenden"), Qt::LeftToRight},
        {{QStringLiteral("en-US"), QStringLiteral("ar-SA")}, QStringLiteral("en"), QStringLiteral("Quit Tovrika Region Share"),
         Qt::LeftToRight},
        {{QStringLiteral("ko-KR")}, QStringLiteral("en"), QStringLiteral("Quit Tovrika Region Share"), Qt::LeftToRight},
    };
    for (const Case &c : cases) {
        const Texts::Loaded loaded = Texts::load(dir.path(), c.languages);
        const QString quit = QStringLiteral("Quit Tovrika Region Share");
        EXPECT_EQ(loaded.code, c.code) << c.languages.join(QLatin1Char(',')).toStdString();
        // value(quit, quit) answers the key itself when the table lacks it, as the English cases
        // with no file need.
        EXPECT_EQ(loaded.table.value(quit, quit), c.quit) << c.languages.join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(Texts::layoutDirectionOf(loaded.code), c.direction) << c.languages.join(QLatin1Char(',')).toStdString();
    }
}
