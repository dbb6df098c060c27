/*
 * Opens one translation picker window and awaits its answered signal, whose value run returns.
 * m_window records the open window, so a second run only brings that window forward and answers no
 * choice. Once answered, the window is deleted later.
 */
#include "pickers/DesktopTranslationPicker.h"

#include "pickers/PickerStyle.h"
#include "pickers/TranslationModel.h"
#include "pickers/TranslationPickerWindow.h"

#include <qcorosignal.h>

DesktopTranslationPicker::DesktopTranslationPicker(SettingsStore &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
}

QCoro::Task<std::optional<TranslationChoice>> DesktopTranslationPicker::run()
{
    if (m_window) {
        // The menu entry chosen again: one window, one recording.
        m_window->raise();
        m_window->activateWindow();
        co_return std::nullopt;
    }
    auto *window = new TranslationPickerWindow(*new TranslationModel(m_settings));
    // Deleting the window now deletes the model too.
    window->model().setParent(window);
    m_window = window;
    PickerStyle::presentCentred(window);
    emit windowOpened();

    const std::optional<TranslationChoice> choice = co_await qCoro(window, &TranslationPickerWindow::answered);
    m_window = nullptr;
    window->deleteLater();
    co_return choice;
}

TranslationPlan DesktopTranslationPicker::savedPlan() const
{
    return TranslationPlan::load(m_settings);
}

TranslationPickerWindow *DesktopTranslationPicker::window() const
{
    return m_window.data();
}
