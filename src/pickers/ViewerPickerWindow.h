#pragma once
// The "Who should watch this?" window: switches on the left; people search, groups, chosen
// people and outside addresses on the right. It answers once, with the selection or nothing.

#include "pickers/ViewerPickerModel.h"

#include <QDialog>
#include <QHash>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QVBoxLayout;

class ViewerPickerWindow final : public QDialog {
    Q_OBJECT
public:
    // `model` must outlive the window.
    ViewerPickerWindow(ViewerPickerModel &model, const QString &title, QWidget *parent = nullptr);

    ViewerPickerModel &model() const { return m_model; }
    bool isFinished() const { return m_finished; }
    QLineEdit *searchField() const { return m_search; }
    QListWidget *resultList() const { return m_results; }
    QListWidget *chosenList() const { return m_chosen; }
    QLineEdit *emailField() const { return m_emails; }
    QPushButton *sendButton() const { return m_send; }
    QPushButton *skipButton() const { return m_skip; }
    QLabel *statusLabel() const { return m_status; }
    QCheckBox *groupBox(const QString &groupId) const { return m_groupBoxes.value(groupId); }

    // "Send to viewers": answers the selection, or shows what is missing and stays open.
    void send();
    // "Not now", Escape and the close button: answers nothing.
    void skip();

signals:
    void answered(const std::optional<ViewerSelection> &selection);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void reject() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void finish(const std::optional<ViewerSelection> &selection);
    void showResults();
    void showChosen();
    void showGroups();
    void addResult(QListWidgetItem *item, bool fromKeyboard);
    QWidget *chosenRow(const DirectoryUser &user);

    ViewerPickerModel &m_model;
    QLineEdit *m_search = nullptr;
    QListWidget *m_results = nullptr;
    QListWidget *m_chosen = nullptr;
    QWidget *m_groupsBox = nullptr;
    QVBoxLayout *m_groupsLayout = nullptr;
    QLineEdit *m_emails = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_quizNote = nullptr;
    QPushButton *m_send = nullptr;
    QPushButton *m_skip = nullptr;
    QHash<QString, QCheckBox *> m_groupBoxes;
    QHash<QString, QListWidgetItem *> m_chosenItems;
    bool m_started = false;
    bool m_finished = false;
};
