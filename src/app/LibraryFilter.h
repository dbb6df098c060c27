#pragma once
// Which library items the window lists for a folder filter and a search text. The search text
// is trimmed and compared case-insensitively under the user's locale with each item's title,
// slug and keywords; the folded texts are made once per list, so each keystroke only searches.

#include "service/WireRecords.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <optional>

class LibraryFilter {
public:
    explicit LibraryFilter(QLocale locale = QLocale());

    void setItems(const QList<LibraryItem> &items);
    // Rows of the items that pass, in the order of the list given to setItems. Folder absent:
    // every folder; negative: items in no folder; else items in that folder.
    QList<int> apply(const std::optional<qint64> &folderId, const QString &query) const;

    static bool inFolder(const LibraryItem &item, const std::optional<qint64> &folderId);

private:
    struct Entry {
        std::optional<qint64> folderId;
        QString title;
        QString slug;
        QString keywords;
    };
    QString fold(const QString &text) const;

    QLocale m_locale;
    QList<Entry> m_entries;
};
