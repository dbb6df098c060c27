/*
 * Declares a dialog that works on a QuizPickerModel it holds by reference, so the window never
 * owns or copies the model. The public accessors hand out the window's own widgets, looked up by
 * question id or by choice index. Every widget pointer starts as null and the three flags start
 * false.
 */
#pragma once
// The "Pick quiz questions" window: shows how the quiz is coming along, then lets the owner
// keep or drop the service's questions, add their own, and send the quiz.

#include "pickers/QuizPickerModel.h"

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <array>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QVBoxLayout;

class QuizPickerWindow final : public QDialog {
    Q_OBJECT
public:
    // `model` must outlive the window.
    explicit QuizPickerWindow(QuizPickerModel &model, QWidget *parent = nullptr);

    QuizPickerModel &model() const { return m_model; }
    bool isFinished() const { return m_finished; }
    QLabel *messageLabel() const { return m_message; }
    // Returns null for an id that has no box, because QHash::value falls back to a
    // default-constructed pointer.
    QCheckBox *questionBox(qint64 questionId) const { return m_questionBoxes.value(questionId); }
    QPushButton *addOwnButton() const { return m_addOwn; }
    QLineEdit *draftTextField() const { return m_draftText; }
    // std::array::at throws std::out_of_range for any index outside 0 to 3. A negative index
    // becomes a huge size_t, so it throws too.
    QLineEdit *choiceField(int index) const { return m_choices.at(std::size_t(index)); }
    QRadioButton *correctMark(int index) const { return m_marks.at(std::size_t(index)); }
    QPushButton *addQuestionButton() const { return m_addQuestion; }
    QPushButton *sendButton() const { return m_send; }
    QPushButton *useRecommendedButton() const { return m_useRecommended; }
    QPushButton *useRecommendedWhenReadyButton() const { return m_useRecommendedWhenReady; }
    QPushButton *doneButton() const { return m_done; }
    QList<QLabel *> customLines() const;

    // Hides the window and tells the caller; later calls do nothing.
    void finish();

signals:
    void finishedPicking();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void reject() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> confirmAndFinish(bool useRecommended, bool autoConfirm);
    void showStatus();
    void showQuestions();
    void showIncluded();
    void showCustom();
    void showDraft();
    void showButtons();

    QuizPickerModel &m_model;
    QLabel *m_message = nullptr;
    QProgressBar *m_activity = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_questionsLayout = nullptr;
    QVBoxLayout *m_customLayout = nullptr;
    QPushButton *m_addOwn = nullptr;
    QWidget *m_editor = nullptr;
    QLineEdit *m_draftText = nullptr;
    // Both arrays hold four entries, so choiceField and correctMark accept the same index range, 0
    // to 3.
    std::array<QLineEdit *, 4> m_choices{};
    std::array<QRadioButton *, 4> m_marks{};
    QButtonGroup *m_markGroup = nullptr;
    QPushButton *m_addQuestion = nullptr;
    QPushButton *m_useRecommendedWhenReady = nullptr;
    QPushButton *m_useRecommended = nullptr;
    QPushButton *m_send = nullptr;
    QPushButton *m_done = nullptr;
    QHash<qint64, QCheckBox *> m_questionBoxes;
    // Keyed by object pointer, so an object handed to eventFilter as `watched` can be looked up to
    // a question id.
    QHash<QObject *, qint64> m_questionLabels;
    bool m_started = false;
    bool m_finished = false;
    bool m_questionsShown = false;
};
