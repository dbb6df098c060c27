#pragma once
// The quiz picker of the desktop program: one "Pick quiz questions" window at a time; a caller
// that comes while one is open waits for it to finish first. A quiz left open when the window
// closes is confirmed with the service's own picks.

#include "pickers/QuizPicker.h"
#include "pickers/QuizPickerModel.h"

#include <QObject>
#include <QPointer>

class QuizPickerWindow;

class DesktopQuizPicker final : public QObject, public QuizPicker {
    Q_OBJECT
public:
    explicit DesktopQuizPicker(QObject *parent = nullptr);

    QCoro::Task<> run(qint64 videoId, ApiClient &api) override;
    // The same with the service calls given directly.
    QCoro::Task<> runWith(qint64 videoId, QuizPickerModel::Service service);

    // The open window, if any.
    QuizPickerWindow *window() const;
    // Milliseconds between status reads (tests shorten it).
    int pollIntervalMs = 2000;

signals:
    void windowOpened();
    void windowClosed();

private:
    QPointer<QuizPickerWindow> m_window;
};
