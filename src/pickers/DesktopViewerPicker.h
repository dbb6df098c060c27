#pragma once
// The viewer picker of the desktop program: one "Who should watch this?" window at a time; a
// caller that comes while one is open waits for it to be answered first.

#include "pickers/ViewerPicker.h"
#include "pickers/ViewerPickerModel.h"

#include <QObject>
#include <QPointer>

class SettingsStore;
class ViewerPickerWindow;

class DesktopViewerPicker final : public QObject, public ViewerPicker {
    Q_OBJECT
public:
    // `settings` gives the starting state of "Email me when someone starts this video".
    explicit DesktopViewerPicker(SettingsStore &settings, QObject *parent = nullptr);

    QCoro::Task<std::optional<ViewerSelection>> run(QString title, ApiClient &api) override;
    // The same with the directory calls given directly.
    QCoro::Task<std::optional<ViewerSelection>> runWith(QString title, ViewerPickerModel::SearchUsers searchUsers,
                                                        ViewerPickerModel::ListGroups listGroups);

    // The open window, if any.
    ViewerPickerWindow *window() const;

signals:
    void windowOpened();
    void windowClosed();

private:
    SettingsStore &m_settings;
    QPointer<ViewerPickerWindow> m_window;
};
