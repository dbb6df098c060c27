/*
 * Keeps a lowercased copy of each item's title, slug and keywords, built by setItems under the
 * given locale, and answers each filter with row numbers into that list.
 */
#include "app/LibraryFilter.h"

LibraryFilter::LibraryFilter(QLocale locale) : m_locale(std::move(locale)) {}

QString LibraryFilter::fold(const QString &text) const
{
    // Locale lowercasing is the only folding, so accents and other differences still count.
    return m_locale.toLower(text);
}

void LibraryFilter::setItems(const QList<LibraryItem> &items)
{
    m_entries.clear();
    m_entries.reserve(items.size());
    for (const LibraryItem &item : items)
        m_entries.append({item.folderId, fold(item.title), fold(item.slug), item.keywords ? fold(*item.keywords) : QString()});
}

bool LibraryFilter::inFolder(const LibraryItem &item, const std::optional<qint64> &folderId)
{
    if (!folderId)
        return true;
    // Example: a folderId of -1 keeps only items with no folder, and 7 keeps only items filed
    // under 7.
    if (*folderId < 0)
        return !item.folderId;
    return item.folderId == folderId;
}

QList<int> LibraryFilter::apply(const std::optional<qint64> &folderId, const QString &query) const
{
    // QString::trimmed() takes blanks and line breaks off both ends.
    const QString needle = fold(query.trimmed());
    QList<int> rows;
    rows.reserve(m_entries.size());
    for (int row = 0; row < m_entries.size(); ++row) {
        const Entry &entry = m_entries[row];
        // The same rule as inFolder, applied to the stored entries.
        if (folderId && (*folderId < 0 ? entry.folderId.has_value() : entry.folderId != folderId))
            continue;
        // An empty or all-blank query passes every item in the folder. Otherwise a substring of
        // any one field is enough, e.g. “  Demo ” finds the title “Demo Day”.
        if (!needle.isEmpty() && !entry.title.contains(needle) && !entry.slug.contains(needle) && !entry.keywords.contains(needle))
            continue;
        rows.append(row);
    }
    return rows;
}
