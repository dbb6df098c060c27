/*
 * Draws a faint full ring with a 100-degree arc that turns around it. A timer advances the angle
 * and repaints, and it runs only while the widget is shown.
 */
#include "ui/BusySpinner.h"

#include <QPainter>

BusySpinner::BusySpinner(int size, QWidget *parent) : QWidget(parent), m_size(size)
{
    setFixedSize(size, size);
    m_timer.setInterval(50);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // 30 degrees every 50 ms is one full turn every 600 ms.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void BusySpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is an eighth of the size but at least 2 pixels. The ring is inset by the same amount
    // so the stroke stays inside.
    const qreal width = qMax(2.0, m_size / 8.0);
    const QRectF ring = QRectF(rect()).adjusted(width, width, -width, -width);
    QColor track = palette().color(QPalette::WindowText);
    track.setAlphaF(0.15f);
    p.setPen(QPen(track, width));
    p.drawEllipse(ring);
    p.setPen(QPen(palette().color(QPalette::WindowText), width, Qt::SolidLine, Qt::RoundCap));
    // Qt arc angles are in sixteenths of a degree. A negative start moves the arc clockwise as
    // m_angle grows.
    p.drawArc(ring, -m_angle * 16, 100 * 16);
}

void BusySpinner::showEvent(QShowEvent *event)
{
    m_timer.start();
    QWidget::showEvent(event);
}

void BusySpinner::hideEvent(QHideEvent *event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}
