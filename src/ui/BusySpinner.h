#pragma once
// A small turning arc for work that gives no percentage. It turns only while shown.

#include <QTimer>
#include <QWidget>

class BusySpinner final : public QWidget {
    Q_OBJECT
public:
    explicit BusySpinner(int size, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_size;
    int m_angle = 0;
    QTimer m_timer;
};
