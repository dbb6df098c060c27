#pragma once
// A frameless window of four coloured quadrants, with a small black square moving along a band
// of the top-left quadrant. The motion gives recordings something to show, and it matters to
// the wlroots portal, which sends a new session its first picture only once the screen changes.

#include <QColor>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <optional>

inline const QColor kQuadrants[4] = {QColor(220, 30, 30), QColor(30, 200, 40), QColor(30, 60, 220), QColor(240, 220, 20)};

class QuadrantPattern final : public QWidget {
public:
    // The square runs `squareTop` pixels from the top, or a third down the quadrant.
    explicit QuadrantPattern(std::optional<int> squareTop = std::nullopt)
        : m_squareTop(squareTop)
    {
        setWindowFlags(Qt::FramelessWindowHint);
        connect(&m_tick, &QTimer::timeout, this, [this] {
            ++m_step;
            update();
        });
        m_tick.start(30);
        show();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const int w = width() / 2;
        const int h = height() / 2;
        painter.fillRect(0, 0, w, h, kQuadrants[0]);
        painter.fillRect(w, 0, width() - w, h, kQuadrants[1]);
        painter.fillRect(0, h, w, height() - h, kQuadrants[2]);
        painter.fillRect(w, h, width() - w, height() - h, kQuadrants[3]);
        painter.fillRect((m_step * 7) % std::max(1, w - 20), m_squareTop.value_or(h / 3), 20, 20, Qt::black);
    }

private:
    std::optional<int> m_squareTop;
    QTimer m_tick;
    int m_step = 0;
};
