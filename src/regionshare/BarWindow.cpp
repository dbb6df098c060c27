/*
 * Draws a small frameless bar that stays on top and shows a title, the current pixel size as a
 * button-looking label and a quit button. It reports what the user does through the onMove,
 * onMoveEnded, onQuit and onChoosePreset callbacks, and asks for data through onPixelSize and
 * onPresets. A left press followed by movement past a small threshold drags the bar and sends each
 * move's delta. A release without such movement opens the preset menu instead. The bar is shown
 * without activation and does not end the program when closed.
 */
#include "regionshare/BarWindow.h"

#include "regionshare/FrameGeometry.h"
#include "regionshare/Texts.h"
#include "regionshare/X11WindowHints.h"

#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace {
// Bar layout in points, from the top-left.
constexpr int kTitleX = 12, kTitleY = 9, kTitleW = 150, kTitleH = 16;
constexpr int kSizeX = 156, kSizeY = 4, kSizeW = 168, kSizeH = 26;
// The quit button's x depends on the width, so it is placed in resizeEvent rather than in the
// constructor.
constexpr int kQuitInset = 30, kQuitY = 7, kQuitW = 22, kQuitH = 20;
constexpr int kCornerRadius = 6;
// Moves shorter than this are clicks.
constexpr double kDragThresholdSquared = 16;

QFont pixelFont(int pixels, QFont::Weight weight)
{
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// A widget mask is a QRegion, so the rounded rectangle is flattened into an integer polygon.
QRegion roundedRegion(const QRect &rect, int radius)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
}
} // namespace

BarWindow::BarWindow(QWidget *parent)
    : QWidget(parent, X11WindowHints::placedWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint))
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Only the mirror window keeps the program running.
    setAttribute(Qt::WA_QuitOnClose, false);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(int(FrameGeometry::barWidth), int(FrameGeometry::barHeight));

    m_title = new QLabel(Texts::tr(QStringLiteral("Tovrika Region Share")), this);
    m_title->setGeometry(kTitleX, kTitleY, kTitleW, kTitleH);
    m_title->setFont(pixelFont(12, QFont::DemiBold));
    m_title->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    // Presses pass through the title to the bar, so the title can be grabbed for dragging.
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);

    // Looks like a button; the bar itself handles its clicks.
    m_sizeButton = new QPushButton(this);
    m_sizeButton->setGeometry(kSizeX, kSizeY, kSizeW, kSizeH);
    m_sizeButton->setFlat(true);
    m_sizeButton->setFont(pixelFont(11, QFont::Normal));
    m_sizeButton->setStyleSheet(QStringLiteral(
        "QPushButton { color: rgba(255, 255, 255, 217); text-align: right; border: none; background: transparent; }"));
    m_sizeButton->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_sizeButton->setFocusPolicy(Qt::NoFocus);

    // U+2715 draws an x mark.
    m_quitButton = new QPushButton(QString(QChar(0x2715)), this);
    m_quitButton->setFlat(true);
    m_quitButton->setFont(pixelFont(12, QFont::Bold));
    m_quitButton->setStyleSheet(
        QStringLiteral("QPushButton { color: white; border: none; background: transparent; }"));
    m_quitButton->setFocusPolicy(Qt::NoFocus);
    m_quitButton->setToolTip(Texts::tr(QStringLiteral("Quit Tovrika Region Share")));
    // With the callback unset, a click does nothing.
    connect(m_quitButton, &QPushButton::clicked, this, [this] {
        if (onQuit)
            onQuit();
    });
}

void BarWindow::setPixelSize(QSize pixels)
{
    // 1280 by 720 gives "1280 × 720  ▾", with the triangle hinting at the menu.
    const QString title = QStringLiteral("%1 × %2  \u25BE").arg(pixels.width()).arg(pixels.height());
    // setText is skipped when the text is unchanged.
    if (m_sizeButton->text() != title)
        m_sizeButton->setText(title);
}

QString BarWindow::sizeTitle() const
{
    return m_sizeButton->text();
}

void BarWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The brush is nearly opaque, and the translucent window background lets the rounded corners
    // stay clear.
    painter.setBrush(QColor(14, 37, 61, 245));
    painter.drawRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
}

void BarWindow::resizeEvent(QResizeEvent *)
{
    // The quit button keeps the same distance from the right edge at any width.
    m_quitButton->setGeometry(width() - kQuitInset, kQuitY, kQuitW, kQuitH);
    // Without a compositor the transparent corners would show black; the shape cuts them off.
    setMask(roundedRegion(rect(), kCornerRadius));
}

void BarWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // m_dragOrigin marks a press in progress and anchors the threshold test, while m_lastMouse
    // supplies the per-move deltas.
    m_dragOrigin = m_lastMouse = event->globalPosition();
    m_didDrag = false;
}

void BarWindow::mouseMoveEvent(QMouseEvent *event)
{
    // Moves without a left press in progress, such as hovering or other buttons, are ignored.
    if (!m_dragOrigin || !m_lastMouse)
        return;
    const QPointF pointer = event->globalPosition();
    if (!m_didDrag) {
        const QPointF moved = pointer - *m_dragOrigin;
        // A threshold of 16 squared is 4 points: a move of (3, 2) gives 13 and still counts as a
        // click.
        if (QPointF::dotProduct(moved, moved) < kDragThresholdSquared)
            return;
        m_didDrag = true;
    }
    // m_lastMouse stays at the origin until the threshold is crossed, so the first delta includes
    // the distance moved before it.
    const QPointF delta = pointer - *m_lastMouse;
    m_lastMouse = pointer;
    if (onMove)
        onMove(delta);
}

void BarWindow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_dragOrigin)
        return;
    // The press state is cleared before either callback runs.
    const bool dragged = m_didDrag;
    m_dragOrigin.reset();
    m_lastMouse.reset();
    m_didDrag = false;
    if (dragged) {
        if (onMoveEnded)
            onMoveEnded();
    } else {
        openSizeMenu();
    }
}

void BarWindow::openSizeMenu()
{
    // The bar is shown without activation, so it is activated here before the menu opens.
    activateWindow();
    // Any menu still tracked is closed first, so a second click replaces it.
    if (m_menu)
        m_menu->close();
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Without these callbacks, the menu has no current size or no entries.
    const QSize current = onPixelSize ? onPixelSize() : QSize();
    const QList<SharePreset> presets = onPresets ? onPresets() : QList<SharePreset>();
    for (const SharePreset &preset : presets) {
        QAction *action = menu->addAction(preset.title());
        action->setCheckable(true);
        action->setChecked(preset.matches(current.width(), current.height()));
        action->setData(QSize(preset.width, preset.height));
    }
    connect(menu, &QMenu::triggered, this, [this](QAction *action) {
        const QSize chosen = action->data().toSize();
        // Each action carries its preset size in its data; a size below 1 in either direction is
        // not passed on.
        if (chosen.width() >= 1 && chosen.height() >= 1 && onChoosePreset)
            onChoosePreset(chosen.width(), chosen.height());
    });
    m_menu = menu;
    // Just above the size button, opening downwards over the bar.
    menu->popup(mapToGlobal(QPoint(m_sizeButton->geometry().left(), m_sizeButton->geometry().top() - 4)));
}
