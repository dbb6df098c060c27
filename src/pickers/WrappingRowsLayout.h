#pragma once
// Lays its items out left to right and starts a new row when the next one would pass the
// width available; rows and items are kept apart by the same spacing.

#include <QLayout>
#include <QList>

class WrappingRowsLayout final : public QLayout {
public:
    explicit WrappingRowsLayout(int spacing, QWidget *parent = nullptr);
    ~WrappingRowsLayout() override;

    // The height the items take when laid out in `width`.
    static int heightFor(const QList<QSize> &itemSizes, int width, int spacing);

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    // Places the items in `rect` (when `apply`) and answers the height used.
    int arrange(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> m_items;
    int m_spacing;
};
