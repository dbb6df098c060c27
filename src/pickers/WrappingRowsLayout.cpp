/*
 * Flows its items left to right in rows and wraps when the next item's size hint would pass the
 * width. One routine, layOut, places the items both for measuring (heightForWidth, sizeHint, the
 * static heightFor) and for setting geometry (setGeometry), so the measured height matches what is
 * applied. The layout owns its items and deletes them when it is destroyed.
 */
#include "pickers/WrappingRowsLayout.h"

#include <QWidget>
#include <algorithm>

namespace {
// Where each item goes: rows are filled until the next item would pass `width`.
template <typename Place>
int layOut(const QList<QSize> &sizes, int width, int spacing, Place place)
{
    int x = 0;
    int y = 0;
    int rowHeight = 0;
    bool rowEmpty = true;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const QSize size = sizes[i];
        // The first item of a row stays there even when it is wider than width. Example: width
        // 100, spacing 10, sizes 60, 60 and 120. The second 60 would end at 130, so it wraps to
        // row 2, and 120 wraps again to a row of its own.
        if (!rowEmpty && x + size.width() > width) {
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
            rowEmpty = true;
        }
        place(i, QPoint(x, y), size);
        x += size.width() + spacing;
        rowHeight = std::max(rowHeight, size.height());
        rowEmpty = false;
    }
    // No spacing is counted after the last row, and an empty list is 0 high.
    return sizes.isEmpty() ? 0 : y + rowHeight;
}
} // namespace

WrappingRowsLayout::WrappingRowsLayout(int spacing, QWidget *parent)
    : QLayout(parent)
    , m_spacing(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

WrappingRowsLayout::~WrappingRowsLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

int WrappingRowsLayout::heightFor(const QList<QSize> &itemSizes, int width, int spacing)
{
    return layOut(itemSizes, width, spacing, [](qsizetype, QPoint, QSize) {});
}

void WrappingRowsLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *WrappingRowsLayout::takeAt(int index)
{
    // Out-of-range indexes give null, which also ends the destructor's loop.
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

int WrappingRowsLayout::heightForWidth(int width) const
{
    // The height of the rect is ignored; only its width and the margins matter.
    return arrange(QRect(0, 0, width, 0), false);
}

QSize WrappingRowsLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem *item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize WrappingRowsLayout::sizeHint() const
{
    // Without a width to go by, rows are as wide as a picker's content.
    constexpr int kDefaultWidth = 480;
    return QSize(kDefaultWidth, heightForWidth(kDefaultWidth));
}

void WrappingRowsLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int WrappingRowsLayout::arrange(const QRect &rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    QList<QSize> sizes;
    for (const QLayoutItem *item : m_items)
        sizes << item->sizeHint();
    // Positions are relative to the area inside the margins and are offset by its top-left corner.
    const int height = layOut(sizes, area.width(), m_spacing, [&](qsizetype index, QPoint at, QSize size) {
        if (apply)
            m_items[index]->setGeometry(QRect(area.topLeft() + at, size));
    });
    const QMargins margins = contentsMargins();
    return height + margins.top() + margins.bottom();
}
