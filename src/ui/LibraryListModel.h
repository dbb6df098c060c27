#pragma once
// The library rows the window lists: the items of the last load that pass the folder filter
// and the search, in the service's order. A new list of items folds their search texts once;
// a new filter only searches them again.

#include "app/LibraryFilter.h"
#include "service/WireRecords.h"

#include <QAbstractListModel>
#include <optional>

class LibraryListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    explicit LibraryListModel(QObject *parent = nullptr);

    void setItems(const QList<LibraryItem> &items);
    void setFilter(const std::optional<qint64> &folderId, const QString &query);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    const LibraryItem &item(int row) const { return m_items[m_rows[row]]; }

private:
    void refilter();

    QList<LibraryItem> m_items;
    LibraryFilter m_filter;
    std::optional<qint64> m_folderId;
    QString m_query;
    QList<int> m_rows;
};
