/*
 * Builds a dialog that edits a ViewerPickerModel. Checkboxes and text fields write straight into
 * the model, and the model's change signals (results, chosen, groups, status, options) redraw the
 * lists and labels. Key presses in the search field, the results and the chosen list all pass
 * through one event filter. Groups are loaded the first time the window is shown. Every way out
 * (send, skip, Escape or the close button) goes through finish(), which hides the window and emits
 * answered; m_finished stops any later answer.
 */
#include "pickers/ViewerPickerWindow.h"

#include "pickers/PickerStyle.h"
#include "support/L10n.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Milliseconds between the first show and the deferred activateWindow and focus check in
// showEvent.
constexpr int kFocusDelayMs = 150;

// Both the main Return key and the keypad Enter count as Return.
bool isReturn(const QKeyEvent *key)
{
    return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}
} // namespace

ViewerPickerWindow::ViewerPickerWindow(ViewerPickerModel &model, const QString &title, QWidget *parent)
    : QDialog(parent)
    , m_model(model)
{
    setWindowTitle(L10n::tr(QStringLiteral("Who should watch this?")));
    // Only title and close hints are given, so the window has no minimize or maximize buttons;
    // WindowStaysOnTopHint keeps it above other windows.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    // Closing never deletes the window; it is only hidden when it finishes, so the owner deletes
    // it, and the accessors stay valid after the answer.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setMinimumSize(640, 480);
    resize(760, 580);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(PickerStyle::kPadding, PickerStyle::kPadding, PickerStyle::kPadding, PickerStyle::kPadding);
    auto *columns = new QHBoxLayout;
    columns->setSpacing(PickerStyle::kPadding);
    outer->addLayout(columns, 1);

    // Left: what the recording is and how viewers are asked.
    auto *left = new QVBoxLayout;
    left->setSpacing(10);
    // Stretch factors 2 and 3 split the spare width between the left and right columns in a 2:3
    // ratio.
    columns->addLayout(left, 2);
    auto *header = new QLabel(
        L10n::text(QStringLiteral("“{title}” — Tovrika will tell you who opened it and who finished, and remind the rest."),
                   {{QStringLiteral("title"), title}}),
        this);
    header->setWordWrap(true);
    left->addWidget(header);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    left->addWidget(divider);
    auto *seenProof = new QCheckBox(L10n::tr(QStringLiteral("Ask for Seen proof")), this);
    seenProof->setObjectName(QStringLiteral("askSeenProof"));
    // Each checkbox starts from the model's value and writes every toggle back to the model; the
    // window keeps no copy of these options.
    seenProof->setChecked(m_model.askSeenProof());
    connect(seenProof, &QCheckBox::toggled, &m_model, &ViewerPickerModel::setAskSeenProof);
    left->addWidget(seenProof);
    auto *notify = new QCheckBox(L10n::tr(QStringLiteral("Email me when someone starts this video")), this);
    notify->setObjectName(QStringLiteral("notifyOnStart"));
    notify->setChecked(m_model.notifyOnStart());
    connect(notify, &QCheckBox::toggled, &m_model, &ViewerPickerModel::setNotifyOnStart);
    left->addWidget(notify);
    auto *quiz = new QCheckBox(L10n::tr(QStringLiteral("Ask a quiz after they watch")), this);
    quiz->setObjectName(QStringLiteral("askQuiz"));
    quiz->setChecked(m_model.askQuiz());
    connect(quiz, &QCheckBox::toggled, &m_model, &ViewerPickerModel::setAskQuiz);
    left->addWidget(quiz);
    m_quizNote = PickerStyle::secondaryCaption(
        L10n::tr(QStringLiteral("Questions are written after the video is transcribed. You'll pick which to keep in the next step — they aren't ready yet.")),
        this);
    // The note is shown only while a quiz is asked; the optionsChanged connection below keeps it
    // in step afterwards.
    m_quizNote->setVisible(m_model.askQuiz());
    left->addWidget(m_quizNote);
    left->addStretch(1);
    connect(&m_model, &ViewerPickerModel::optionsChanged, this, [this] { m_quizNote->setVisible(m_model.askQuiz()); });

    // Right: people, groups and outside addresses.
    auto *right = new QVBoxLayout;
    right->setSpacing(6);
    columns->addLayout(right, 3);
    right->addWidget(new QLabel(L10n::tr(QStringLiteral("Find people in your organization")), this));
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setPlaceholderText(L10n::tr(QStringLiteral("Type a name or email")));
    m_search->setClearButtonEnabled(true);
    // The filter gives Down and Return their own meaning here; see eventFilter.
    m_search->installEventFilter(this);
    // Every edit becomes the model's query; the model answers with resultsChanged, which redraws
    // the list through showResults.
    connect(m_search, &QLineEdit::textChanged, &m_model, &ViewerPickerModel::setQuery);
    right->addWidget(m_search);
    m_results = new QListWidget(this);
    m_results->setObjectName(QStringLiteral("results"));
    m_results->installEventFilter(this);
    // A click adds the person but leaves focus where it is; only keyboard adds send focus back to
    // the search.
    connect(m_results, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { addResult(item, false); });
    right->addWidget(m_results, 3);

    right->addSpacing(6);
    right->addWidget(PickerStyle::headline(L10n::tr(QStringLiteral("Groups")), this));
    auto *groupsScroll = new QScrollArea(this);
    groupsScroll->setFrameShape(QFrame::NoFrame);
    groupsScroll->setWidgetResizable(true);
    m_groupsBox = new QWidget(groupsScroll);
    m_groupsLayout = new QVBoxLayout(m_groupsBox);
    m_groupsLayout->setContentsMargins(0, 0, 0, 0);
    // The trailing stretch keeps the group boxes packed at the top. showGroups removes everything
    // before it and inserts ahead of it, so it stays the last item.
    m_groupsLayout->addStretch(1);
    groupsScroll->setWidget(m_groupsBox);
    groupsScroll->setMinimumHeight(60);
    groupsScroll->setFocusPolicy(Qt::NoFocus); // only its boxes take the keyboard
    right->addWidget(groupsScroll, 2);

    right->addSpacing(6);
    right->addWidget(PickerStyle::headline(L10n::tr(QStringLiteral("Will be asked to watch")), this));
    m_chosen = new QListWidget(this);
    m_chosen->setObjectName(QStringLiteral("chosen"));
    m_chosen->installEventFilter(this);
    right->addWidget(m_chosen, 2);

    right->addSpacing(6);
    right->addWidget(PickerStyle::headline(L10n::tr(QStringLiteral("Outside your organization (emails)")), this));
    m_emails = new QLineEdit(this);
    m_emails->setObjectName(QStringLiteral("emails"));
    m_emails->setPlaceholderText(QStringLiteral("jordan.lee@company.com"));
    // The raw text goes to the model unparsed on every edit.
    connect(m_emails, &QLineEdit::textChanged, &m_model, &ViewerPickerModel::setCustomerEmails);
    right->addWidget(m_emails);
    // Only the three lists take the height there is to spare.
    for (QVBoxLayout *column : {left, right})
        for (int i = 0; i < column->count(); ++i)
            if (QWidget *widget = column->itemAt(i)->widget(); widget && column->stretch(i) == 0)
                widget->setSizePolicy(widget->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);

    // Under the columns: guidance and the two answers.
    m_status = PickerStyle::caption(m_model.status(), this);
    m_status->setObjectName(QStringLiteral("status"));
    outer->addWidget(m_status);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_skip = new QPushButton(L10n::tr(QStringLiteral("Not now")), this);
    // setAutoDefault(false) keeps Not now from becoming the default button when it has focus, so
    // Return outside the filtered widgets goes to Send.
    m_skip->setAutoDefault(false);
    connect(m_skip, &QPushButton::clicked, this, &ViewerPickerWindow::skip);
    buttons->addWidget(m_skip);
    m_send = new QPushButton(L10n::tr(QStringLiteral("Send to viewers")), this);
    m_send->setDefault(true);
    connect(m_send, &QPushButton::clicked, this, &ViewerPickerWindow::send);
    buttons->addWidget(m_send);
    outer->addLayout(buttons);

    connect(&m_model, &ViewerPickerModel::resultsChanged, this, &ViewerPickerWindow::showResults);
    connect(&m_model, &ViewerPickerModel::chosenChanged, this, &ViewerPickerWindow::showChosen);
    connect(&m_model, &ViewerPickerModel::groupsChanged, this, &ViewerPickerWindow::showGroups);
    connect(&m_model, &ViewerPickerModel::statusChanged, this, [this] { m_status->setText(m_model.status()); });
    // An initial draw from the model's current state, since the connections above only report
    // later changes.
    showGroups();
    showChosen();
    showResults();
    // Keys typed as soon as the window appears already go to the search.
    m_search->setFocus(Qt::OtherFocusReason);
}

void ViewerPickerWindow::send()
{
    // A click after the answer does nothing.
    if (m_finished)
        return;
    // The selection is either a QString saying what is missing, which goes to the status line
    // while the window stays open, or the ViewerSelection that becomes the answer.
    const auto selection = m_model.selection();
    if (const auto *message = std::get_if<QString>(&selection)) {
        m_model.setStatus(*message);
        return;
    }
    finish(std::get<ViewerSelection>(selection));
}

void ViewerPickerWindow::skip()
{
    // Not now answers with no selection.
    finish(std::nullopt);
}

void ViewerPickerWindow::finish(const std::optional<ViewerSelection> &selection)
{
    if (m_finished)
        return;
    // Set first, so any later send, skip, reject or close returns early and answered is emitted at
    // most once. The window is hidden before the signal, so receivers already see it gone.
    m_finished = true;
    hide();
    emit answered(selection);
}

void ViewerPickerWindow::showEvent(QShowEvent *event)
{
    // The base handler runs first on every show.
    QDialog::showEvent(event);
    // showEvent runs on every show; m_started limits the group load and the focus timer to the
    // first one.
    if (m_started)
        return;
    m_started = true;
    m_model.loadGroups();
    // The window is the timer's context, so the lambda never runs if the window is destroyed
    // first.
    QTimer::singleShot(kFocusDelayMs, this, [this] {
        activateWindow();
        // Keys typed meanwhile may have moved on from the search; they are not undone.
        if (!focusWidget())
            m_search->setFocus(Qt::OtherFocusReason);
    });
}

void ViewerPickerWindow::closeEvent(QCloseEvent *event)
{
    // The close button answers nothing; accepting the event lets the close go ahead, and finish
    // has already hidden the window.
    finish(std::nullopt);
    event->accept();
}

void ViewerPickerWindow::reject()
{
    // Escape reaches reject(). QDialog::reject is not called, so the dialog's own result and its
    // finished or rejected signals are not used; only answered reports the outcome.
    finish(std::nullopt);
}

bool ViewerPickerWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Only key presses are filtered; every other event goes to the base class.
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    if (watched == m_search) {
        // Down walks into the results; Return picks the highlighted (or first) one and never
        // sends the picker while a name is being typed.
        if ((key->key() == Qt::Key_Down || isReturn(key)) && m_results->count() > 0) {
            if (!m_results->currentItem())
                m_results->setCurrentRow(0);
            if (isReturn(key))
                addResult(m_results->currentItem(), true);
            else
                m_results->setFocus(Qt::TabFocusReason);
            return true;
        }
        // Return is always swallowed in the search field, even with no results, so the default
        // Send button never fires while a name is typed. All other keys reach the line edit.
        return isReturn(key);
    }
    // Space and Return add the current result. The key is eaten even when no item is current, so
    // neither key falls through to the list or the default button.
    if (watched == m_results && (isReturn(key) || key->key() == Qt::Key_Space)) {
        if (QListWidgetItem *item = m_results->currentItem())
            addResult(item, true);
        return true;
    }
    // Delete or Backspace removes the current chosen person, looked up by the id stored on the
    // item. The key is eaten even when no row is current.
    if (watched == m_chosen && (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace)) {
        if (QListWidgetItem *item = m_chosen->currentItem()) {
            const QString id = item->data(Qt::UserRole).toString();
            for (const DirectoryUser &user : m_model.chosen())
                if (user.id == id) {
                    m_model.remove(user);
                    // The loop stops right after the removal, so it never steps on through a list
                    // the model has just changed.
                    break;
                }
        }
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void ViewerPickerWindow::addResult(QListWidgetItem *item, bool fromKeyboard)
{
    // Null when Return or Space arrives with no current item.
    if (!item)
        return;
    // Items hold only the user id; the full DirectoryUser comes from the model's current results,
    // so an id no longer among them adds nothing.
    const QString id = item->data(Qt::UserRole).toString();
    for (const DirectoryUser &user : m_model.results()) {
        if (user.id == id) {
            m_model.add(user);
            break;
        }
    }
    // Focus goes back to the search with its text selected, so the next keys replace the previous
    // query.
    if (fromKeyboard) {
        // Ready for the next name.
        m_search->setFocus(Qt::OtherFocusReason);
        m_search->selectAll();
    }
}

void ViewerPickerWindow::showResults()
{
    // A full rebuild each time. Each item shows the name and email on two lines and keeps the user
    // id under Qt::UserRole.
    m_results->clear();
    for (const DirectoryUser &user : m_model.results()) {
        auto *item = new QListWidgetItem(user.displayName + QLatin1Char('\n') + user.email, m_results);
        item->setData(Qt::UserRole, user.id);
        item->setToolTip(user.email);
    }
}

QWidget *ViewerPickerWindow::chosenRow(const DirectoryUser &user)
{
    // The row has no parent yet; showChosen gives it to the list with setItemWidget, and the list
    // takes ownership.
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 2, 4, 2);
    auto *name = new QLabel(user.displayName, row);
    name->setToolTip(user.email);
    layout->addWidget(name);
    auto *email = PickerStyle::secondaryCaption(user.email, row);
    email->setWordWrap(false);
    layout->addWidget(email, 1);
    auto *remove = new QToolButton(row);
    remove->setObjectName(QStringLiteral("remove"));
    // The window's style() is used because the row has no parent at this point.
    remove->setIcon(style()->standardIcon(QStyle::SP_LineEditClearButton));
    remove->setAutoRaise(true);
    remove->setToolTip(L10n::tr(QStringLiteral("Remove")));
    remove->setAccessibleName(L10n::tr(QStringLiteral("Remove")));
    // Only the id is captured. When clicked, the lambda looks the person up again in chosen() and
    // does nothing if they are gone.
    const QString id = user.id;
    connect(remove, &QToolButton::clicked, this, [this, id] {
        for (const DirectoryUser &chosen : m_model.chosen())
            if (chosen.id == id) {
                m_model.remove(chosen);
                return;
            }
    });
    layout->addWidget(remove);
    return row;
}

// Example: the model chooses a, b and c while rows exist for a, b and d. The row for d is deleted,
// a and b are kept, and c is appended at the end.
void ViewerPickerWindow::showChosen()
{
    // People are only appended or removed, so rows are kept and only the difference is
    // redrawn: hundreds of chosen people stay quick.
    QSet<QString> ids;
    for (const DirectoryUser &user : m_model.chosen())
        ids.insert(user.id);
    for (auto it = m_chosenItems.begin(); it != m_chosenItems.end();) {
        if (!ids.contains(it.key())) {
            // Deleting the item takes it out of m_chosen together with its row widget.
            delete it.value();
            it = m_chosenItems.erase(it);
        } else {
            ++it;
        }
    }
    for (const DirectoryUser &user : m_model.chosen()) {
        if (m_chosenItems.contains(user.id))
            continue;
        auto *item = new QListWidgetItem(m_chosen);
        item->setData(Qt::UserRole, user.id);
        item->setData(Qt::AccessibleTextRole, user.displayName);
        QWidget *row = chosenRow(user);
        // The row's size hint becomes the item's, so the list reserves the row's full height.
        item->setSizeHint(row->sizeHint());
        m_chosen->setItemWidget(item, row);
        m_chosenItems.insert(user.id, item);
    }
}

void ViewerPickerWindow::showGroups()
{
    // The box pointers are dropped first because the boxes themselves are deleted just below.
    m_groupBoxes.clear();
    // Every item but the last (the stretch) is taken out; both its widget and its layout item are
    // deleted.
    while (m_groupsLayout->count() > 1) {
        QLayoutItem *item = m_groupsLayout->takeAt(0);
        delete item->widget();
        delete item;
    }
    // at is the insert position, so boxes and descriptions appear in model order ahead of the
    // stretch. A group with a description takes positions 0 and 1, and the next box goes to 2.
    int at = 0;
    // Tab walks the groups where they are shown, between the results and the chosen people,
    // rather than after the buttons, where boxes made later would land.
    QWidget *previous = m_results;
    for (const VideoGroup &group : m_model.groups()) {
        auto *box = new QCheckBox(group.name, m_groupsBox);
        // Each box follows the previous one in tab order, starting after the results list.
        setTabOrder(previous, box);
        previous = box;
        // The checked state is set before toggled is connected, so this initial setChecked is not
        // written back to the model.
        box->setChecked(m_model.checkedGroups().contains(group.id));
        const QString id = group.id;
        connect(box, &QCheckBox::toggled, this, [this, id](bool on) { m_model.setGroupChecked(id, on); });
        m_groupsLayout->insertWidget(at++, box);
        m_groupBoxes.insert(group.id, box);
        // The description is optional and is shown indented only when it is present and not empty.
        if (group.description && !group.description->isEmpty()) {
            QLabel *description = PickerStyle::secondaryCaption(*group.description, m_groupsBox);
            description->setContentsMargins(22, 0, 0, 4);
            m_groupsLayout->insertWidget(at++, description);
        }
    }
}
