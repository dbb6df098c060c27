/*
 * Builds the shared label styles by copying a new label's own font or palette and changing one
 * property. presentCentred moves a window's frame to the centre of a screen's available area, then
 * shows, raises and activates it.
 */
#include "pickers/PickerStyle.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>

namespace PickerStyle {
namespace {
// Scales the label's point size by factor: a 10-point default with factor 0.85 gives 8.5 points.
QLabel *scaled(const QString &text, QWidget *parent, double factor)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * factor);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}
} // namespace

QLabel *caption(const QString &text, QWidget *parent)
{
    return scaled(text, parent, 0.85);
}

QLabel *secondaryCaption(const QString &text, QWidget *parent)
{
    QLabel *label = caption(text, parent);
    QPalette palette = label->palette();
    // The palette's placeholder colour serves as the dimmer text colour.
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    return label;
}

QLabel *headline(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QLabel *callout(const QString &text, QWidget *parent)
{
    return scaled(text, parent, 0.95);
}

void presentCentred(QWidget *window)
{
    // Without a screen under the pointer the primary screen is used; with no screen at all the
    // window is shown where it already is.
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace PickerStyle
