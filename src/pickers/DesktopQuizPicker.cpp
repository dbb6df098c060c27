/*
 * Shows one quiz picker window at a time for a video and, once the user finishes, leaves an
 * undecided quiz to the service's picks. A caller arriving while a window is open waits for
 * windowClosed; windowOpened and windowClosed frame each window's life.
 */
#include "pickers/DesktopQuizPicker.h"

#include "pickers/PickerStyle.h"
#include "pickers/QuizPickerWindow.h"
#include "support/FileLog.h"

#include <qcorosignal.h>

DesktopQuizPicker::DesktopQuizPicker(QObject *parent)
    : QObject(parent)
{
}

QCoro::Task<> DesktopQuizPicker::run(qint64 videoId, ApiClient &api)
{
    const QuizPickerModel::Service service = QuizPickerModel::Service::of(api);
    co_await runWith(videoId, service);
}

QCoro::Task<> DesktopQuizPicker::runWith(qint64 videoId, QuizPickerModel::Service service)
{
    // Loops because another waiter may have opened its window first.
    while (m_window)
        co_await qCoro(this, &DesktopQuizPicker::windowClosed);

    auto *model = new QuizPickerModel(videoId, service);
    model->pollIntervalMs = pollIntervalMs;
    auto *window = new QuizPickerWindow(*model);
    // The model is parented to the window, so deleteLater removes both.
    model->setParent(window);
    m_window = window;
    PickerStyle::presentCentred(window);
    emit windowOpened();

    co_await qCoro(window, &QuizPickerWindow::finishedPicking);
    // A confirmation a button started may still be under way; its outcome decides what is left.
    while (model->confirming())
        co_await qCoro(model, &QuizPickerModel::confirmingChanged);
    if (model->isUndecided()) {
        const bool sent = co_await model->confirm(true, true);
        FileLog::write(QStringLiteral("quiz %1: left to the service's picks%2").arg(videoId).arg(sent ? QString() : QStringLiteral(" (failed)")));
    }
    // Cleared before windowClosed is emitted, so waiters resuming on it find the slot free.
    m_window = nullptr;
    window->deleteLater();
    emit windowClosed();
}

QuizPickerWindow *DesktopQuizPicker::window() const
{
    return m_window.data();
}
