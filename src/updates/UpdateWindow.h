#pragma once
// The window of an interactive update check: checking, up to date, a new version with its
// notes, the download with its progress, ready to install, installing. The updater drives it
// and awaits the user's answer.

#include "updates/UpdateRelease.h"

#include <QDialog>
#include <qcorotask.h>

class QLabel;
class QProgressBar;
class QPushButton;
class QTextBrowser;

class UpdateWindow final : public QDialog {
    Q_OBJECT
public:
    enum class Answer { primary, secondary, closed };
    enum class Stage { checking, upToDate, available, downloading, verifying, ready, installing, handedOver };

    explicit UpdateWindow(QWidget *parent = nullptr);

    Stage stage() const { return m_stage; }
    void showChecking();
    void showUpToDate(const QString &currentVersion);
    void showAvailable(const UpdateRelease &release, const QString &currentVersion);
    void showDownloading(const UpdateRelease &release);
    void setProgress(qint64 receivedBytes, qint64 totalBytes);
    void showVerifying();
    void showReady(const UpdateRelease &release);
    void showInstalling();
    void showHandedOver(const UpdateRelease &release);

    // Brings the window to the front.
    void present();
    // The next button press, or the window being closed.
    QCoro::Task<Answer> answer();

    QPushButton *primaryButton() const { return m_primary; }
    QPushButton *secondaryButton() const { return m_secondary; }
    QString heading() const;
    QString message() const;

signals:
    void answered(UpdateWindow::Answer answer);

protected:
    void reject() override;

private:
    void setTexts(Stage stage, const QString &heading, const QString &message);
    void setButtons(const QString &primary, const QString &secondary);

    Stage m_stage = Stage::checking;
    QLabel *m_heading;
    QLabel *m_message;
    QLabel *m_notesTitle;
    QTextBrowser *m_notes;
    QProgressBar *m_progress;
    QLabel *m_progressText;
    QPushButton *m_primary;
    QPushButton *m_secondary;
};
