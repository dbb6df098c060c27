#pragma once
// Draws one library row (thumbnail, title, details, keywords, "Copy Link" and, where it
// applies, "Ask who should watch") and turns clicks on it into requests: a click on a button
// runs it, a click anywhere else opens the item. Rows are painted, not made of widgets, so a
// list of thousands scrolls and filters quickly.

#include "service/WireRecords.h"

#include <QStyledItemDelegate>
#include <functional>
#include <optional>

class LibraryListModel;
class ThumbnailCache;

class LibraryRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class Part { none, row, copyLink, askWhoShouldWatch };
    struct Hooks {
        std::function<bool(const LibraryItem &)> offersReview; // "Ask who should watch" shown
        std::function<bool()> reviewEnabled;                   // and clickable now
    };

    static constexpr int rowHeight = 59; // 4 + 50 + 4, and the separator
    static constexpr QSize thumbnailSize{88, 50};

    LibraryRowDelegate(const LibraryListModel &model, ThumbnailCache &thumbnails, Hooks hooks, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option, const QModelIndex &index) override;

    // Where the parts of a row drawn in `rect` lie.
    QRect partRect(const QRect &rect, const LibraryItem &item, Part part, const QFont &font) const;
    Part partAt(const QRect &rect, const LibraryItem &item, QPoint position, const QFont &font) const;

    // "0:59", "59:59", "1:00:00".
    static QString formatDuration(qint64 seconds);
    // The details line: length (recordings only), date, and whether it was sent for review.
    static QString detailsText(const LibraryItem &item, const QLocale &locale);

signals:
    void openRequested(int row);
    void copyLinkRequested(int row);
    void askWhoShouldWatchRequested(int row);
    // A button of this row is drawn pressed or released.
    void pressChanged(const QModelIndex &index);

private:
    const LibraryListModel &m_model;
    ThumbnailCache &m_thumbnails;
    Hooks m_hooks;
    // The button under a press, drawn sunken until the release.
    std::optional<std::pair<int, Part>> m_pressed;
};
