/*
 * The visible, shareable window. It holds a MirrorSurface for the live picture and a label for
 * messages, and shows exactly one of them at a time. Callers size it through setContentSize, using
 * chromePoints and scale. Closing the window or triggering the quit action only forwards to the
 * onClosed and onQuit callbacks.
 */
#include "regionshare/MirrorWindow.h"

#include "regionshare/MirrorSurface.h"
#include "regionshare/Texts.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <cmath>

namespace {
// Message margins in points; a 640 × 360 window leaves the label 576 × 160.
constexpr int kMessageInsetX = 32;
constexpr int kMessageInsetY = 100;
} // namespace

MirrorWindow::MirrorWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(title());
    // The black fill shows wherever the surface has no picture, such as before the first frame.
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setGeometry(120, 120, 640, 360);

    m_surface = new MirrorSurface(this);
    m_surface->setGeometry(rect());
    // The surface stays hidden until showPicture, so a new window starts blank rather than showing
    // a stale picture.
    m_surface->hide();

    m_message = new QLabel(this);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    QFont font = m_message->font();
    font.setPixelSize(13);
    m_message->setFont(font);
    m_message->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    m_message->hide();

    auto *quit = new QAction(Texts::tr(QStringLiteral("Quit Tovrika Region Share")), this);
    quit->setShortcut(QKeySequence::Quit);
    // An application-wide shortcut, so the quit key works from whichever window has focus. Adding
    // the action to the window also puts it in the context menu.
    quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit, &QAction::triggered, this, [this] {
        if (onQuit)
            onQuit();
    });
    addAction(quit);
}

QString MirrorWindow::title()
{
    return Texts::tr(QStringLiteral("Tovrika Region Share — pick this window when sharing"));
}

void MirrorWindow::setContentSize(const QSizeF &points)
{
    // Rounds to whole points and never goes below 1; for example 959.6 × 539.7 becomes 960 × 540.
    resize(std::max(1, int(std::lround(points.width()))), std::max(1, int(std::lround(points.height()))));
}

QSizeF MirrorWindow::chromePoints() const
{
    // Stays zero until the window manager has decorated the window, because both geometries are
    // then equal.
    return QSizeF(frameGeometry().size() - geometry().size());
}

double MirrorWindow::scale() const
{
    const QScreen *shown = screen();
    // Falls back to 2.0 when the window is on no screen, and treats ratios below 1 as 1.
    return shown ? std::max(1.0, shown->devicePixelRatio()) : 2.0;
}

void MirrorWindow::showMessage(const QString &text)
{
    // Clearing the surface also releases the frame it was holding, so that buffer can be filled
    // again.
    m_surface->clear();
    m_surface->hide();
    m_message->setText(text);
    m_message->show();
    // Raised so the label stays above the surface's native window.
    m_message->raise();
}

void MirrorWindow::showPicture()
{
    m_message->clear();
    m_message->hide();
    m_surface->show();
}

void MirrorWindow::resizeEvent(QResizeEvent *)
{
    m_surface->setGeometry(rect());
    m_message->setGeometry(rect().adjusted(kMessageInsetX, kMessageInsetY, -kMessageInsetX, -kMessageInsetY));
}

void MirrorWindow::closeEvent(QCloseEvent *event)
{
    // The close always goes ahead; onClosed decides what happens next.
    event->accept();
    if (onClosed)
        onClosed();
}

void MirrorWindow::contextMenuEvent(QContextMenuEvent *event)
{
    auto *menu = new QMenu(this);
    // popup() does not block, so the menu deletes itself once it closes instead of being freed
    // here.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addActions(actions());
    menu->popup(event->globalPos());
}
