#pragma once
// A round palette button of 16 × 16 points: the colour with a thin grey edge, and a blue ring
// 3 points outside it when it is the colour in use.

#include <QAbstractButton>
#include <QColor>

class ColorSwatchButton final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int diameter = 16;
    static constexpr int ringGap = 3;
    static constexpr qreal ringWidth = 2;

    ColorSwatchButton(const QColor &color, QWidget *parent);

    const QColor &color() const { return m_color; }
    void setRinged(bool ringed);
    bool ringed() const { return m_ringed; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
    bool m_ringed = false;
};
