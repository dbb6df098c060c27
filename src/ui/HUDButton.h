#pragma once
// A button of the recording HUD: its label in the tint colour on a faint white capsule, a
// little brighter while pressed. It never takes the keyboard focus.

#include <QAbstractButton>
#include <QColor>

class HUDButton final : public QAbstractButton {
    Q_OBJECT
public:
    HUDButton(const QString &text, QColor tint, QWidget *parent = nullptr);

    QColor tint() const { return m_tint; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_tint;
};
