// Which library items the window lists for a folder filter and a search text.

#include "app/LibraryFilter.h"

#include <gtest/gtest.h>

namespace {
// Builds a video item with an optional folder; keywords are set only when given, otherwise they
// keep the LibraryItem default.
LibraryItem item(const char *slug, const char *title, std::optional<qint64> folderId = std::nullopt, const char *keywords = nullptr)
{
    LibraryItem made;
    made.slug = QString::fromUtf8(slug);
    made.title = QString::fromUtf8(title);
    made.itemType = QStringLiteral("video");
    made.folderId = folderId;
    if (keywords)
        made.keywords = QString::fromUtf8(keywords);
    return made;
}

// Maps the row indexes returned by apply back to slugs, so items must be the same list, in the
// same order, that was given to setItems.
QStringList slugs(const LibraryFilter &filter, const QList<LibraryItem> &items, std::optional<qint64> folder, const QString &query)
{
    QStringList result;
    for (const int row : filter.apply(folder, query))
        result << items[row].slug;
    return result;
}
} // namespace

// Folder and search filters combine, and rows come back in the order the items were given.
TEST(LibraryFilter, FoldersAndSearchTogetherInTheServiceOrder)
{
    // a1 and c3 are in folder 7 and d4 in folder 9, while b2 and demo-5 have no folder; "demo" is
    // in a1's title, c3's keywords only (as "DEMO") and demo-5's slug only.
    const QList<LibraryItem> items = {
        item("a1", "demo call", 7),
        item("b2", "Budget review"),
        item("c3", "Launch plan", 7, "roadmap, DEMO, q3"),
        item("d4", "Standup", 9),
        item("demo-5", "Retro"),
    };
    LibraryFilter filter(QLocale(QLocale::English));
    filter.setItems(items);

    // Folder -1 means unfiled; a blank query means no search; "review" matches "Budget review" but
    // "reviews" matches nothing, so a query must appear whole inside a field.
    const struct {
        std::optional<qint64> folder;
        const char *query;
        QStringList expected;
    } cases[] = {
        {std::nullopt, "", {"a1", "b2", "c3", "d4", "demo-5"}},
        {-1, "", {"b2", "demo-5"}},              // unfiled: no folder at all
        {7, "", {"a1", "c3"}},
        {42, "", {}},                            // a folder with nothing in it
        {std::nullopt, "  Demo \n", {"a1", "c3", "demo-5"}}, // trimmed; title, keywords, slug
        {7, "DEMO", {"a1", "c3"}},
        {-1, "demo", {"demo-5"}},
        {std::nullopt, "   ", {"a1", "b2", "c3", "d4", "demo-5"}}, // only blanks: no search
        {9, " \t", {"d4"}},
        {std::nullopt, "review", {"b2"}},
        {std::nullopt, "reviews", {}},
    };
    // Each case is labelled with its query and folder, or "all", so a failure names the case.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.query) + " in " + (c.folder ? std::to_string(*c.folder) : "all"));
        EXPECT_EQ(slugs(filter, items, c.folder, QString::fromUtf8(c.query)), c.expected);
    }
}

// Case-insensitive matching follows the filter's locale, not a fixed ASCII folding.
TEST(LibraryFilter, CaseFollowsTheUsersLocale)
{
    // In Turkish the capital of "i" is "İ" and the small letter of "I" is "ı".
    const QList<LibraryItem> items = {item("x", "İstanbul ofisi"), item("y", "Işık testi"), item("z", "Ünite")};
    // Under Turkish rules, "istanbul" finds "İstanbul", "ışık" finds "Işık", and the mixed "ünİTE"
    // finds "Ünite".
    LibraryFilter turkish(QLocale(QLocale::Turkish, QLocale::Turkey));
    turkish.setItems(items);
    EXPECT_EQ(slugs(turkish, items, std::nullopt, QStringLiteral("istanbul")), QStringList{"x"});
    EXPECT_EQ(slugs(turkish, items, std::nullopt, QStringLiteral("ışık")), QStringList{"y"});
    EXPECT_EQ(slugs(turkish, items, std::nullopt, QStringLiteral("ünİTE")), QStringList{"z"});
}
