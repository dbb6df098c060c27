#pragma once
// The translation picker of the desktop program. Only one window exists at a time: asking
// again while it is open brings it to the front and answers nothing to the second caller.

#include "pickers/TranslationPicker.h"

#include <QObject>
#include <QPointer>

class SettingsStore;
class TranslationPickerWindow;

class DesktopTranslationPicker final : public QObject, public TranslationPicker {
    Q_OBJECT
public:
    // The plan lives in `settings` under "translationPlan".
    explicit DesktopTranslationPicker(SettingsStore &settings, QObject *parent = nullptr);

    QCoro::Task<std::optional<TranslationChoice>> run() override;
    TranslationPlan savedPlan() const override;

    // The open window, if any.
    TranslationPickerWindow *window() const;

signals:
    void windowOpened();

private:
    SettingsStore &m_settings;
    QPointer<TranslationPickerWindow> m_window;
};
