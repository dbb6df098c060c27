/*
 * Creates message boxes that stay above other windows, opens them without blocking, and lets a
 * coroutine await a dialog's result, deleting the dialog once it finishes.
 */
#include "dialogs/Alerts.h"

#include <QPointer>
#include <qcorosignal.h>

namespace Alerts {

QMessageBox *make(QMessageBox::Icon icon, const QString &message, const QString &informative)
{
    auto *box = new QMessageBox(icon, QStringLiteral("Tovrika"), message, QMessageBox::NoButton);
    box->setInformativeText(informative);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    return box;
}

void present(QDialog *window)
{
    window->open();
    window->raise();
    window->activateWindow();
}

QCoro::Task<int> finished(QDialog *window)
{
    // If the dialog is destroyed while awaited, the guard becomes null and the deleteLater call is
    // skipped.
    QPointer<QDialog> guard(window);
    const int result = co_await qCoro(window, &QDialog::finished);
    if (guard)
        guard->deleteLater();
    co_return result;
}

} // namespace Alerts
