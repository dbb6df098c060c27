/*
 * Shows a QuizPickerModel and turns clicks and typing into calls on it. The constructor builds the
 * message, a busy bar, a scroll area with the question boxes, the user's own questions and a
 * four-choice editor, then the answer buttons, and wires each model signal to the show method that
 * redraws its part. Showing the window starts the polling. Done, a successful send, Escape and the
 * close button all go through finish, which stops the polling, hides the window and emits
 * finishedPicking once. Question rows are rebuilt on each status change and kept in two maps: box
 * by id, and id by label.
 */
#include "pickers/QuizPickerWindow.h"

#include "pickers/PickerStyle.h"
#include "support/L10n.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

QuizPickerWindow::QuizPickerWindow(QuizPickerModel &model, QWidget *parent)
    : QDialog(parent)
    , m_model(model)
{
    setWindowTitle(L10n::tr(QStringLiteral("Pick quiz questions")));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    // Closing only hides the window; whoever created it must delete it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setMinimumSize(560, 416);
    resize(720, 640);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(PickerStyle::kPadding, PickerStyle::kPadding, PickerStyle::kPadding, PickerStyle::kPadding);
    m_message = PickerStyle::callout(m_model.message(), this);
    m_message->setObjectName(QStringLiteral("message"));
    outer->addWidget(m_message);
    m_activity = new QProgressBar(this);
    // A range of 0 to 0 makes the bar a busy indicator rather than a percentage.
    m_activity->setRange(0, 0);
    m_activity->setTextVisible(false);
    m_activity->setMaximumHeight(8);
    outer->addWidget(m_activity);

    // The questions, the user's own, and the editor for one more.
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus); // Tab goes straight to the questions in it
    auto *content = new QWidget(m_scroll);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    auto *questions = new QWidget(content);
    m_questionsLayout = new QVBoxLayout(questions);
    m_questionsLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->addWidget(questions);
    auto *custom = new QWidget(content);
    m_customLayout = new QVBoxLayout(custom);
    m_customLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->addWidget(custom);

    m_addOwn = new QPushButton(L10n::tr(QStringLiteral("Add your own question")), content);
    // Not auto-default, so focusing this button doesn't make Return press it instead of the
    // dialog's default.
    m_addOwn->setAutoDefault(false);
    connect(m_addOwn, &QPushButton::clicked, this, [this] {
        // setAdding shows the editor through addingChanged and showButtons before the field takes
        // the focus.
        m_model.setAdding(true);
        m_draftText->setFocus(Qt::OtherFocusReason);
    });
    auto *addOwnRow = new QHBoxLayout;
    addOwnRow->addWidget(m_addOwn);
    addOwnRow->addStretch(1);
    contentLayout->addLayout(addOwnRow);

    m_editor = new QWidget(content);
    auto *editorLayout = new QVBoxLayout(m_editor);
    editorLayout->setContentsMargins(0, 8, 0, 0);
    m_draftText = new QLineEdit(m_editor);
    m_draftText->setObjectName(QStringLiteral("question"));
    m_draftText->setPlaceholderText(L10n::tr(QStringLiteral("Question")));
    // textEdited fires only on the user's typing, so the setText calls in showDraft don't feed
    // back into the model.
    connect(m_draftText, &QLineEdit::textEdited, &m_model, &QuizPickerModel::setDraftText);
    editorLayout->addWidget(m_draftText);
    m_markGroup = new QButtonGroup(this);
    for (int i = 0; i < 4; ++i) {
        auto *row = new QHBoxLayout;
        auto *mark = new QRadioButton(m_editor);
        mark->setAccessibleName(L10n::tr(QStringLiteral("Correct answer")));
        // The button ids 0 to 3 are the choice indexes, matching the draft's four options.
        m_markGroup->addButton(mark, i);
        row->addWidget(mark);
        auto *field = new QLineEdit(m_editor);
        field->setPlaceholderText(L10n::text(QStringLiteral("Choice {number}"), {{QStringLiteral("number"), QString::number(i + 1)}}));
        connect(field, &QLineEdit::textEdited, this, [this, i](const QString &text) { m_model.setDraftChoice(i, text); });
        row->addWidget(field, 1);
        editorLayout->addLayout(row);
        m_marks[std::size_t(i)] = mark;
        m_choices[std::size_t(i)] = field;
    }
    // Only the newly checked mark is passed on; the unchecking of the old mark is ignored.
    connect(m_markGroup, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on)
            m_model.setDraftCorrectIndex(id);
    });
    editorLayout->addWidget(PickerStyle::secondaryCaption(L10n::tr(QStringLiteral("The selected choice is the correct answer.")), m_editor));
    m_addQuestion = new QPushButton(L10n::tr(QStringLiteral("Add question")), m_editor);
    connect(m_addQuestion, &QPushButton::clicked, this, [this] {
        // On success the model hides the editor, so the focus goes back to the button that opens
        // it. A refused draft keeps the focus and shows the reason as the message.
        if (m_model.addDraft())
            m_addOwn->setFocus(Qt::OtherFocusReason);
    });
    auto *addRow = new QHBoxLayout;
    addRow->addWidget(m_addQuestion);
    addRow->addStretch(1);
    editorLayout->addLayout(addRow);
    contentLayout->addWidget(m_editor);
    contentLayout->addStretch(1);
    m_scroll->setWidget(content);
    outer->addWidget(m_scroll, 1);
    outer->addStretch(0);

    // The answers the status allows.
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_useRecommendedWhenReady = new QPushButton(L10n::tr(QStringLiteral("Use AI's picks when ready")), this);
    // The three send buttons map to confirm's flags: "when ready" is (true, true), AI's picks is
    // (true, false) and Send is (false, false).
    connect(m_useRecommendedWhenReady, &QPushButton::clicked, this, [this] { confirmAndFinish(true, true); });
    buttons->addWidget(m_useRecommendedWhenReady);
    m_useRecommended = new QPushButton(L10n::tr(QStringLiteral("Use AI's picks")), this);
    m_useRecommended->setAutoDefault(false);
    connect(m_useRecommended, &QPushButton::clicked, this, [this] { confirmAndFinish(true, false); });
    buttons->addWidget(m_useRecommended);
    m_send = new QPushButton(L10n::tr(QStringLiteral("Send quiz")), this);
    connect(m_send, &QPushButton::clicked, this, [this] { confirmAndFinish(false, false); });
    buttons->addWidget(m_send);
    m_done = new QPushButton(L10n::tr(QStringLiteral("Done")), this);
    // Done sends nothing; it is offered only once the status is neither pending nor ready.
    connect(m_done, &QPushButton::clicked, this, &QuizPickerWindow::finish);
    buttons->addWidget(m_done);
    outer->addLayout(buttons);

    connect(&m_model, &QuizPickerModel::statusChanged, this, &QuizPickerWindow::showStatus);
    connect(&m_model, &QuizPickerModel::messageChanged, this, [this] { m_message->setText(m_model.message()); });
    connect(&m_model, &QuizPickerModel::includedChanged, this, &QuizPickerWindow::showIncluded);
    connect(&m_model, &QuizPickerModel::customChanged, this, &QuizPickerWindow::showCustom);
    connect(&m_model, &QuizPickerModel::draftChanged, this, &QuizPickerWindow::showDraft);
    connect(&m_model, &QuizPickerModel::addingChanged, this, &QuizPickerWindow::showButtons);
    connect(&m_model, &QuizPickerModel::confirmingChanged, this, &QuizPickerWindow::showButtons);
    // Draws the starting state; showStatus also fills in the questions and sets the buttons.
    showDraft();
    showCustom();
    showStatus();
}

QList<QLabel *> QuizPickerWindow::customLines() const
{
    // Only label rows count, in the order they are shown.
    QList<QLabel *> lines;
    for (int i = 0; i < m_customLayout->count(); ++i)
        if (auto *label = qobject_cast<QLabel *>(m_customLayout->itemAt(i)->widget()))
            lines << label;
    return lines;
}

void QuizPickerWindow::finish()
{
    // Every way out ends here, so this guard limits finishedPicking to one emission.
    if (m_finished)
        return;
    m_finished = true;
    m_model.stop();
    hide();
    emit finishedPicking();
}

QCoro::Task<> QuizPickerWindow::confirmAndFinish(bool useRecommended, bool autoConfirm)
{
    // A second click during a send, or any click after finishing, does nothing.
    if (m_model.confirming() || m_finished)
        co_return;
    // The window may be destroyed while the confirmation is awaited.
    const QPointer<QuizPickerWindow> self(this);
    const bool sent = co_await m_model.confirm(useRecommended, autoConfirm);
    // On failure the window stays open and shows the model's error message.
    if (self && sent)
        finish();
}

void QuizPickerWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Only the first show starts the polling; showing the window again does not restart it.
    if (m_started)
        return;
    m_started = true;
    m_model.start();
}

void QuizPickerWindow::closeEvent(QCloseEvent *event)
{
    finish();
    event->accept();
}

void QuizPickerWindow::reject()
{
    // Escape ends the picking through finish, just as the close button and Done do.
    finish();
}

bool QuizPickerWindow::eventFilter(QObject *watched, QEvent *event)
{
    // A click on a question's text ticks its box, as a click on a box's own label would.
    if (event->type() == QEvent::MouseButtonRelease && m_questionLabels.contains(watched)
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        // m_questionLabels gives the id of the clicked label, and m_questionBoxes gives the box
        // for that id. The release is consumed even if no box is found.
        if (QCheckBox *box = m_questionBoxes.value(m_questionLabels.value(watched)))
            box->click();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void QuizPickerWindow::showStatus()
{
    const bool ready = m_model.status() == QLatin1String("ready");
    // True only on the change into ready: pending then ready gives true, while a later
    // statusChanged that is still ready gives false, so the focus is moved once.
    const bool arrived = ready && !m_questionsShown;
    m_questionsShown = ready;
    m_activity->setVisible(m_model.status() == QLatin1String("pending"));
    m_scroll->setVisible(ready);
    // The rows are rebuilt on every status change, since the questions arrive with the status.
    showQuestions();
    showButtons();
    // Questions that just arrived take the keyboard: Space keeps or drops one, Tab walks on,
    // and Return still sends.
    if (arrived && !m_model.adding() && !m_model.questions().isEmpty())
        if (QCheckBox *first = m_questionBoxes.value(m_model.questions().first().id))
            first->setFocus(Qt::OtherFocusReason);
}

void QuizPickerWindow::showQuestions()
{
    // The maps are emptied before the rows go, so they never point at deleted widgets.
    m_questionBoxes.clear();
    m_questionLabels.clear();
    while (QLayoutItem *item = m_questionsLayout->takeAt(0)) {
        // Deleting the row also deletes its box and label.
        delete item->widget();
        delete item;
    }
    QWidget *holder = m_questionsLayout->parentWidget();
    // Boxes made now would come last for Tab; they go where they are shown, first.
    QWidget *previous = holder;
    for (const QuizQuestion &question : m_model.questions()) {
        auto *row = new QWidget(holder);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 2, 0, 2);
        auto *box = new QCheckBox(row);
        box->setAccessibleName(question.text);
        box->setChecked(m_model.included().contains(question.id));
        // Starting from the holder widget, each box is chained after the one before it, in the
        // order shown.
        setTabOrder(previous, box);
        previous = box;
        const qint64 id = question.id;
        // clicked comes only from the user, so the setChecked calls in showIncluded don't call
        // toggle back.
        connect(box, &QCheckBox::clicked, this, [this, id] { m_model.toggle(id); });
        layout->addWidget(box, 0, Qt::AlignTop);
        auto *text = new QLabel(question.text, row);
        text->setWordWrap(true);
        text->installEventFilter(this);
        layout->addWidget(text, 1);
        if (question.recommended) {
            QLabel *badge = PickerStyle::secondaryCaption(L10n::tr(QStringLiteral("AI pick")), row);
            badge->setWordWrap(false);
            layout->addWidget(badge, 0, Qt::AlignTop);
        }
        m_questionsLayout->addWidget(row);
        row->show(); // at once, not on the next turn: it may take the focus now
        m_questionBoxes.insert(id, box);
        m_questionLabels.insert(text, id);
    }
}

void QuizPickerWindow::showIncluded()
{
    // Syncs every box with the kept set after a toggle or a pre-selection taken over from the
    // service.
    for (auto it = m_questionBoxes.begin(); it != m_questionBoxes.end(); ++it)
        it.value()->setChecked(m_model.included().contains(it.key()));
}

void QuizPickerWindow::showCustom()
{
    // The user's questions are rebuilt from the model each time, one label per question.
    while (QLayoutItem *item = m_customLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QuizDraft &draft : m_model.custom()) {
        auto *line = new QLabel(L10n::text(QStringLiteral("Yours: {question}"), {{QStringLiteral("question"), draft.text}}),
                                m_customLayout->parentWidget());
        line->setWordWrap(true);
        m_customLayout->addWidget(line);
    }
}

void QuizPickerWindow::showDraft()
{
    const QuizDraft &draft = m_model.draft();
    m_draftText->setText(draft.text);
    // Fields beyond the draft's options are blanked.
    for (std::size_t i = 0; i < m_choices.size(); ++i)
        m_choices[i]->setText(qsizetype(i) < draft.options.size() ? draft.options[qsizetype(i)] : QString());
    // A mark index with no button leaves the current mark as it is; after addDraft, index 0 checks
    // the first mark.
    if (QAbstractButton *mark = m_markGroup->button(int(draft.correctIndex)))
        mark->setChecked(true);
}

void QuizPickerWindow::showButtons()
{
    const QString &status = m_model.status();
    const bool pending = status == QLatin1String("pending");
    const bool ready = status == QLatin1String("ready");
    // A status this program does not know offers only "Done" as well.
    const bool over = !pending && !ready;
    // Pending shows "when ready"; ready shows AI's picks and Send; failed, confirmed or any other
    // status shows Done.
    m_useRecommendedWhenReady->setVisible(pending);
    m_useRecommended->setVisible(ready);
    m_send->setVisible(ready);
    m_done->setVisible(over);
    const bool idle = !m_model.confirming();
    // While a confirmation runs, the send and add buttons are disabled; Done is never disabled
    // here.
    m_useRecommendedWhenReady->setEnabled(idle);
    m_useRecommended->setEnabled(idle);
    m_send->setEnabled(idle);
    m_addQuestion->setEnabled(idle);

    m_addOwn->setVisible(!m_model.adding());
    m_editor->setVisible(m_model.adding());
    // Return adds the question being written rather than sending the quiz without it.
    QPushButton *primary = nullptr;
    // For example, ready while writing a question makes Add question the default, and pending
    // makes no button the default.
    if (ready)
        primary = m_model.adding() ? m_addQuestion : m_send;
    else if (over)
        primary = m_done;
    for (QPushButton *button : {m_addQuestion, m_useRecommendedWhenReady, m_useRecommended, m_send, m_done})
        button->setDefault(button == primary);
    // Keys go to the focused widget even once it is hidden: hand the focus to a shown button.
    QWidget *focused = focusWidget();
    if (!focused || focused->isHidden() || !focused->isVisibleTo(this)) {
        // The default button takes the focus; while pending, when there is no default, "when
        // ready" takes it instead.
        QPushButton *next = primary ? primary : (pending ? m_useRecommendedWhenReady : m_done);
        next->setFocus(Qt::OtherFocusReason);
    }
}
