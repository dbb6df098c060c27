/*
 * Shows the viewer picker for one caller at a time. run wraps the ApiClient's directory calls and
 * hands them to runWith, which waits while another window is open, builds the window with its
 * model, shows it centred and awaits its answered signal. windowClosed is emitted after m_window
 * is cleared, and it wakes the callers that wait.
 */
#include "pickers/DesktopViewerPicker.h"

#include "pickers/PickerStyle.h"
#include "pickers/ViewerPickerWindow.h"
#include "platform/SettingsStore.h"
#include "service/ApiClient.h"

#include <qcorosignal.h>

DesktopViewerPicker::DesktopViewerPicker(SettingsStore &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
}

QCoro::Task<std::optional<ViewerSelection>> DesktopViewerPicker::run(QString title, ApiClient &api)
{
    // The lambdas hold `api` by reference, so it must outlive the window's use of them.
    const ViewerPickerModel::SearchUsers searchUsers = [&api](QString query) { return api.searchUsers(query); };
    const ViewerPickerModel::ListGroups listGroups = [&api] { return api.listGroups(); };
    co_return co_await runWith(title, searchUsers, listGroups);
}

QCoro::Task<std::optional<ViewerSelection>> DesktopViewerPicker::runWith(QString title, ViewerPickerModel::SearchUsers searchUsers,
                                                                         ViewerPickerModel::ListGroups listGroups)
{
    // This is a loop, not one wait, because another woken caller may open its window before this
    // one resumes.
    while (m_window)
        co_await qCoro(this, &DesktopViewerPicker::windowClosed);

    // An unset setting counts as off.
    const bool notifyOnStart = m_settings.boolValue(QStringLiteral("notifyOnStart")).value_or(false);
    auto *window = new ViewerPickerWindow(*new ViewerPickerModel(searchUsers, listGroups, notifyOnStart), title);
    window->model().setParent(window);
    m_window = window;
    PickerStyle::presentCentred(window);
    emit windowOpened();

    const std::optional<ViewerSelection> selection = co_await qCoro(window, &ViewerPickerWindow::answered);
    m_window = nullptr;
    window->deleteLater();
    emit windowClosed();
    co_return selection;
}

ViewerPickerWindow *DesktopViewerPicker::window() const
{
    return m_window.data();
}
