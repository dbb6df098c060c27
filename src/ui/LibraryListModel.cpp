/*
 * Keeps every loaded item and, in m_rows, the indices of those that pass the current folder and
 * query. Each change rebuilds m_rows through the filter and resets the whole model. Row r of the
 * view is m_items[m_rows[r]].
 */
#include "ui/LibraryListModel.h"

LibraryListModel::LibraryListModel(QObject *parent) : QAbstractListModel(parent) {}

void LibraryListModel::setItems(const QList<LibraryItem> &items)
{
    m_items = items;
    // The filter receives the new items before refiltering, so the indices it returns refer to
    // this list.
    m_filter.setItems(m_items);
    refilter();
}

void LibraryListModel::setFilter(const std::optional<qint64> &folderId, const QString &query)
{
    // An unchanged folder and query return early, avoiding a reset that would invalidate the
    // view's indices and selection.
    if (folderId == m_folderId && query == m_query)
        return;
    m_folderId = folderId;
    m_query = query;
    refilter();
}

void LibraryListModel::refilter()
{
    // The filtering runs before beginResetModel, so the model is only mid-reset for the swap.
    QList<int> rows = m_filter.apply(m_folderId, m_query);
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int LibraryListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant LibraryListModel::data(const QModelIndex &index, int role) const
{
    // A row past the filtered count yields an empty value instead of indexing out of range.
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const LibraryItem &entry = item(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return entry.title;
    case Qt::ToolTipRole:
        return entry.url;
    default:
        return {};
    }
}
