#pragma once
// The "Record with Translation…" window: the language spoken, caption languages ("Read it"),
// spoken copies with their voices ("Say it"), a summary, and the buttons that start the
// recording. It answers once, with what to record or nothing.

#include "pickers/TranslationModel.h"
#include "pickers/TranslationPicker.h"

#include <QDialog>
#include <optional>

class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QVBoxLayout;
class WrappingRowsLayout;

class TranslationPickerWindow final : public QDialog {
    Q_OBJECT
public:
    // `model` must outlive the window.
    explicit TranslationPickerWindow(TranslationModel &model, QWidget *parent = nullptr);

    TranslationModel &model() const { return m_model; }
    bool isFinished() const { return m_finished; }
    QComboBox *spokenPicker() const { return m_spoken; }
    QPushButton *addCaptionButton() const { return m_addCaption; }
    QPushButton *addVoiceButton() const { return m_addVoice; }
    QMenu *captionMenu() const { return m_captionMenu; }
    QMenu *voiceMenu() const { return m_voiceMenu; }
    QLabel *summaryLabel() const { return m_summary; }
    QPushButton *areaButton() const { return m_area; }
    QPushButton *fullScreenButton() const { return m_fullScreen; }
    QPushButton *cancelButton() const { return m_cancel; }
    // The voice picker of a spoken copy, if it is listed.
    QComboBox *voicePicker(const QString &language) const;

    // Saves the plan, closes the window and answers; later calls do nothing.
    void finish(std::optional<TranslationChoice> choice);

signals:
    void answered(std::optional<TranslationChoice> choice);

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    void showPlan();
    void keepTabOrder();
    void fillMenu(QMenu *menu, const QStringList &codes, void (TranslationModel::*add)(const QString &));

    TranslationModel &m_model;
    QComboBox *m_spoken = nullptr;
    QWidget *m_chips = nullptr;
    WrappingRowsLayout *m_chipsLayout = nullptr;
    QPushButton *m_addCaption = nullptr;
    QMenu *m_captionMenu = nullptr;
    QVBoxLayout *m_voicesLayout = nullptr;
    QPushButton *m_addVoice = nullptr;
    QMenu *m_voiceMenu = nullptr;
    QLabel *m_summary = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_area = nullptr;
    QPushButton *m_fullScreen = nullptr;
    bool m_finished = false;
};
