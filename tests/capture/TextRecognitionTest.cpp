// Text recognition with Tesseract: lines in order, nothing for pictures without text or files
// that are not pictures, small screen text, the languages chosen, and the main thread left free.

#include "CaptureTestSupport.h"
#include "TextPicture.h"

#include "capture/TextRecognition.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using CaptureTest::settle;

namespace {

// Waits up to 60 seconds for the recognition to settle and expects it to finish without an error.
// The settled value is an optional holding an optional text, and this helper flattens it to a
// single optional.
std::optional<QString> read(const QString &path)
{
    const auto outcome = settle(TextRecognition::read(path), 60000);
    EXPECT_TRUE(outcome.finished);
    EXPECT_FALSE(outcome.error);
    // `value_or(std::nullopt)` turns a settle that produced no value into the same nullopt that a
    // picture without text gives. Only the two EXPECTs above tell those cases apart.
    return outcome.value.value_or(std::nullopt);
}

} // namespace

TEST(TextRecognition, LinesComeBackInOrderJoinedByLineFeeds)
{
    QTemporaryDir dir;
    const QStringList lines{QStringLiteral("Meeting moved to Thursday"), QStringLiteral("Room 4.12, second floor"),
                            QStringLiteral("Bring the quarterly figures")};
    const QString file = dir.filePath(QStringLiteral("three.png"));
    ASSERT_TRUE(TextPicture::draw(QSize(700, 220), lines, 24).save(file));
    // The comparison is exact, so the three lines must come back in drawing order. They must be
    // joined by single line feeds, with no blank lines and no trailing line feed.
    EXPECT_EQ(read(file), lines.join(QLatin1Char('\n')));
}

TEST(TextRecognition, SmallScreenTextIsReadWhole)
{
    // 10-pixel text, as in a dense dialog: read at its own size, characters go missing.
    QTemporaryDir dir;
    const QStringList lines{QStringLiteral("Orders placed after 4 pm are shipped on the next working day."),
                            QStringLiteral("Returns are accepted within 30 days when the item is unused."),
                            QStringLiteral("Questions about invoices go to the accounts desk, extension 2417.")};
    const QString file = dir.filePath(QStringLiteral("small.png"));
    // Three long sentences fill a 520 × 90 canvas at size 10, leaving almost no margin. The exact
    // comparison means every character, digit and comma must survive.
    ASSERT_TRUE(TextPicture::draw(QSize(520, 90), lines, 10, QPoint(8, 8)).save(file));
    EXPECT_EQ(read(file), lines.join(QLatin1Char('\n')));
}

TEST(TextRecognition, NothingForNoTextAMissingFileOrOneThatIsNoPicture)
{
    QTemporaryDir dir;
    QImage blank(640, 400, QImage::Format_RGB32);
    blank.fill(QColor(240, 240, 240));
    ASSERT_TRUE(blank.save(dir.filePath(QStringLiteral("blank.png"))));
    TestSupport::writeFile(dir.filePath(QStringLiteral("garbage.png")), QByteArray(4096, 'x'));
    TestSupport::writeFile(dir.filePath(QStringLiteral("empty.png")), QByteArray());
    // All four inputs must give nullopt and no error: a light grey picture with no text, 4096
    // bytes of 'x' under a .png name, a zero-byte file, and a path that was never created.
    for (const char *name : {"blank.png", "garbage.png", "empty.png", "missing.png"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read(dir.filePath(QString::fromLatin1(name))), std::nullopt);
    }
}

TEST(TextRecognition, TheMainThreadKeepsRunningMeanwhile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("page.png"));
    QStringList lines;
    for (int i = 0; i < 20; ++i)
        lines << QStringLiteral("Line %1 of a page that takes Tesseract a while to read").arg(i + 1);
    ASSERT_TRUE(TextPicture::draw(QSize(1200, 900), lines, 18).save(file));
    // `ticks` counts the 5 ms timer firings during `read()`. A QTimer only fires while the event
    // loop runs, so any tick shows the main thread kept serving events while recognition worked.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);
    const auto text = read(file);
    ASSERT_TRUE(text);
    // Twenty lines joined by line feeds give 19 of them. Only the line count is checked here, not
    // the words.
    EXPECT_EQ(text->count(QLatin1Char('\n')), 19);
    EXPECT_GT(ticks, 0);
}

TEST(TextRecognition, EnglishAlwaysAndTheInterfaceLanguageWhenItsDataIsInstalled)
{
    QTemporaryDir data;
    for (const char *name : {"eng", "deu", "jpn"})
        TestSupport::writeFile(data.filePath(QString::fromLatin1(name) + QStringLiteral(".traineddata")), "model");
    const struct {
        const char *language;
        const char *expected;
    } cases[] = {
        {"en", "eng"}, {"de-DE", "eng+deu"}, {"ja-JP", "eng+jpn"}, {"fr-FR", "eng"}, {"nl", "eng"}, {"", "eng"},
    };
    // The data directory holds eng, deu and jpn files whose contents are not real models, so the
    // answer rests on which files exist. de-DE and ja-JP add their model after eng, while fr-FR
    // and nl have none and stay eng. An empty language also gives eng.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        EXPECT_EQ(TextRecognition::languagesFor(QString::fromLatin1(c.language), data.path()), QString::fromLatin1(c.expected));
    }
}
