/*
 * Builds the translation picker on a TranslationModel and keeps it in step with the plan. Every
 * planChanged reruns showPlan, which reconciles the caption chips and voice rows with the plan,
 * refills both add menus, updates the summary and repairs the Tab order. User actions only call
 * model methods and never touch the rows directly, so each change comes back through planChanged.
 * The three bottom buttons, the title-bar close and Escape all end in finish, which answers at
 * most once.
 */
#include "pickers/TranslationPickerWindow.h"

#include "pickers/PickerStyle.h"
#include "pickers/WrappingRowsLayout.h"
#include "support/L10n.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int kChipSpacing = 6;
constexpr int kPadding = 20;
// Dynamic property set on each chip and voice row. Its presence marks a layout item as a language
// row for rowsByCode.
const char *const kCodeProperty = "languageCode";

QToolButton *removeButton(const QString &code, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(parent->style()->standardIcon(QStyle::SP_LineEditClearButton));
    button->setAutoRaise(true);
    // The same localized text serves as tooltip and accessible name, so screen readers announce
    // which language the button removes.
    const QString name = L10n::text(QStringLiteral("Remove {language}"), {{QStringLiteral("language"), TranslationPlan::displayName(code)}});
    button->setToolTip(name);
    button->setAccessibleName(name);
    return button;
}

// The rows of `layout` that carry a language code, by code.
QHash<QString, QWidget *> rowsByCode(QLayout *layout)
{
    QHash<QString, QWidget *> rows;
    for (int i = 0; i < layout->count(); ++i)
        if (QWidget *row = layout->itemAt(i)->widget())
            if (row->property(kCodeProperty).isValid())
                rows.insert(row->property(kCodeProperty).toString(), row);
    return rows;
}
} // namespace

TranslationPickerWindow::TranslationPickerWindow(TranslationModel &model, QWidget *parent)
    : QDialog(parent)
    , m_model(model)
{
    setWindowTitle(L10n::tr(QStringLiteral("Record with Translation…")));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint
                   | Qt::MSWindowsFixedSizeDialogHint);
    // The window is only hidden when finished, not deleted, so the accessors and the model
    // reference stay usable after the answer.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFixedSize(540, 560);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(kPadding, kPadding, kPadding, kPadding);

    outer->addWidget(new QLabel(L10n::tr(QStringLiteral("I will speak")), this));
    m_spoken = new QComboBox(this);
    m_spoken->setObjectName(QStringLiteral("spoken"));
    m_spoken->setMaximumWidth(280);
    for (const auto &[code, name] : TranslationPlan::languages())
        m_spoken->addItem(TranslationPlan::displayName(code), code);
    // activated fires only on a user choice, not on setCurrentIndex, so showPlan can move the
    // combo to the plan's language without calling setSpoken back.
    connect(m_spoken, &QComboBox::activated, this, [this](int index) { m_model.setSpoken(m_spoken->itemData(index).toString()); });
    outer->addWidget(m_spoken);

    // Both lists can grow to eight entries; they scroll rather than squeeze the buttons.
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus); // Tab goes straight to what is in it
    auto *content = new QWidget(scroll);
    auto *sections = new QVBoxLayout(content);
    sections->setContentsMargins(0, 8, 0, 0);

    sections->addWidget(PickerStyle::headline(L10n::tr(QStringLiteral("Read it")), content));
    sections->addWidget(PickerStyle::callout(L10n::tr(QStringLiteral("Captions on the original. The recorded voice stays.")), content));
    m_chips = new QWidget(content);
    m_chipsLayout = new WrappingRowsLayout(kChipSpacing, m_chips);
    sections->addWidget(m_chips);
    m_addCaption = new QPushButton(L10n::tr(QStringLiteral("Add language")), content);
    m_addCaption->setObjectName(QStringLiteral("addCaption"));
    m_addCaption->setAutoDefault(false);
    // The menu is a child of its button and is refilled by showPlan on every plan change.
    m_captionMenu = new QMenu(m_addCaption);
    // Popped up rather than attached: an attached menu runs its own event loop.
    connect(m_addCaption, &QPushButton::clicked, this, [this] { m_captionMenu->popup(m_addCaption->mapToGlobal(QPoint(0, m_addCaption->height()))); });
    auto *captionRow = new QHBoxLayout;
    captionRow->addWidget(m_addCaption);
    captionRow->addStretch(1);
    sections->addLayout(captionRow);

    sections->addSpacing(12);
    sections->addWidget(PickerStyle::headline(L10n::tr(QStringLiteral("Say it")), content));
    sections->addWidget(PickerStyle::callout(L10n::tr(QStringLiteral("A spoken copy for each language, with its own link.")), content));
    auto *voices = new QWidget(content);
    m_voicesLayout = new QVBoxLayout(voices);
    m_voicesLayout->setContentsMargins(0, 0, 0, 0);
    sections->addWidget(voices);
    m_addVoice = new QPushButton(L10n::tr(QStringLiteral("Add language")), content);
    m_addVoice->setObjectName(QStringLiteral("addVoice"));
    m_addVoice->setAutoDefault(false);
    m_voiceMenu = new QMenu(m_addVoice);
    connect(m_addVoice, &QPushButton::clicked, this, [this] { m_voiceMenu->popup(m_addVoice->mapToGlobal(QPoint(0, m_addVoice->height()))); });
    auto *voiceRow = new QHBoxLayout;
    voiceRow->addWidget(m_addVoice);
    voiceRow->addStretch(1);
    sections->addLayout(voiceRow);
    sections->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    m_summary = PickerStyle::callout(QString(), this);
    m_summary->setObjectName(QStringLiteral("summary"));
    outer->addWidget(m_summary);

    auto *buttons = new QHBoxLayout;
    m_cancel = new QPushButton(L10n::tr(QStringLiteral("Cancel")), this);
    m_cancel->setAutoDefault(false);
    // Cancel answers with no choice and the record buttons answer with what to record. Full screen
    // is the default button for Enter.
    connect(m_cancel, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    m_area = new QPushButton(L10n::tr(QStringLiteral("Record Selected Area")), this);
    connect(m_area, &QPushButton::clicked, this, [this] { finish(TranslationChoice::area); });
    buttons->addWidget(m_area);
    m_fullScreen = new QPushButton(L10n::tr(QStringLiteral("Record Full Screen")), this);
    m_fullScreen->setDefault(true);
    connect(m_fullScreen, &QPushButton::clicked, this, [this] { finish(TranslationChoice::fullScreen); });
    buttons->addWidget(m_fullScreen);
    outer->addLayout(buttons);

    connect(&m_model, &TranslationModel::planChanged, this, &TranslationPickerWindow::showPlan);
    // Fills the widgets once from the stored plan; after that, only planChanged refills them.
    showPlan();
}

QComboBox *TranslationPickerWindow::voicePicker(const QString &language) const
{
    QWidget *row = rowsByCode(m_voicesLayout).value(language);
    // Null when the language has no voice row.
    return row ? row->findChild<QComboBox *>() : nullptr;
}

void TranslationPickerWindow::finish(std::optional<TranslationChoice> choice)
{
    if (m_finished)
        return;
    // Set before saving, hiding or emitting, so a close or reject triggered from a slot of
    // `answered` returns at once. Saving comes before the signal, so the receiver finds the plan
    // already stored.
    m_finished = true;
    m_model.save();
    hide();
    emit answered(choice);
}

void TranslationPickerWindow::closeEvent(QCloseEvent *event)
{
    // Closing from the title bar counts as cancelling: the plan is still saved and the answer is
    // empty.
    finish(std::nullopt);
    event->accept();
}

void TranslationPickerWindow::reject()
{
    // Escape and any other reject go through finish instead of QDialog::reject, so they save and
    // answer once, like Cancel.
    finish(std::nullopt);
}

void TranslationPickerWindow::fillMenu(QMenu *menu, const QStringList &codes, void (TranslationModel::*add)(const QString &))
{
    // clear deletes the actions the menu owns, and their connections with them, so old entries
    // never fire after a refill.
    menu->clear();
    for (const QString &code : codes) {
        QAction *action = menu->addAction(TranslationPlan::displayName(code));
        action->setData(code);
        // The member pointer lets one routine serve both menus: addCaption for captions and
        // addVoice for voices. The code is captured by value for the life of the action.
        connect(action, &QAction::triggered, this, [this, add, code] { (m_model.*add)(code); });
    }
}

void TranslationPickerWindow::showPlan()
{
    const TranslationPlan &plan = m_model.plan();
    // findData gives -1 for a code not in the list; in that case the combo keeps its current
    // entry.
    const int spokenIndex = m_spoken->findData(plan.spoken);
    if (spokenIndex >= 0 && spokenIndex != m_spoken->currentIndex())
        m_spoken->setCurrentIndex(spokenIndex);

    // Rows are kept while their language stays, so a voice picker in use keeps the focus;
    // focus in a row that goes moves to its section's "Add language".
    QWidget *focused = focusWidget();
    // lostFocus records that the focused widget sat in a row about to be deleted, and focusHome is
    // where focus goes afterwards.
    bool lostFocus = false;
    QPushButton *focusHome = nullptr;

    const QHash<QString, QWidget *> chips = rowsByCode(m_chipsLayout);
    for (auto it = chips.begin(); it != chips.end(); ++it) {
        if (plan.captions.contains(it.key()))
            continue;
        if (focused && it.value()->isAncestorOf(focused)) {
            lostFocus = true;
            focusHome = m_addCaption;
        }
        // Deleting the row also removes it from the layout and disconnects its remove button. The
        // hash is a local copy, so its iterators stay valid.
        delete it.value();
    }
    // New chips are appended at the end of the layout, in the order of plan.captions, skipping
    // codes that already have one.
    for (const QString &code : plan.captions) {
        if (chips.contains(code))
            continue;
        auto *chip = new QFrame(m_chips);
        chip->setObjectName(QStringLiteral("chip"));
        chip->setProperty(kCodeProperty, code);
        chip->setFrameShape(QFrame::StyledPanel);
        chip->setStyleSheet(QStringLiteral("QFrame#chip { border: 1px solid palette(mid); border-radius: 11px; }"));
        auto *layout = new QHBoxLayout(chip);
        layout->setContentsMargins(10, 2, 4, 2);
        layout->setSpacing(4);
        layout->addWidget(new QLabel(TranslationPlan::displayName(code), chip));
        QToolButton *remove = removeButton(code, chip);
        connect(remove, &QToolButton::clicked, this, [this, code] { m_model.removeCaption(code); });
        layout->addWidget(remove);
        m_chipsLayout->addWidget(chip);
        chip->show();
    }

    const QHash<QString, QWidget *> rows = rowsByCode(m_voicesLayout);
    QSet<QString> voiced;
    for (const TranslationVoice &voice : plan.voices)
        voiced.insert(voice.language);
    for (auto it = rows.begin(); it != rows.end(); ++it) {
        if (voiced.contains(it.key()))
            continue;
        if (focused && it.value()->isAncestorOf(focused)) {
            lostFocus = true;
            focusHome = m_addVoice;
        }
        delete it.value();
    }
    for (const TranslationVoice &voice : plan.voices) {
        // An existing row is only brought in line with the plan's voice, so its picker keeps its
        // focus.
        if (QWidget *row = rows.value(voice.language)) {
            auto *picker = row->findChild<QComboBox *>();
            const int index = picker->findData(voice.voice);
            if (index != picker->currentIndex())
                picker->setCurrentIndex(index);
            continue;
        }
        // Created without a parent; addWidget below reparents it into the voices container.
        auto *row = new QWidget;
        row->setProperty(kCodeProperty, voice.language);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new QLabel(TranslationPlan::displayName(voice.language), row), 1);
        auto *picker = new QComboBox(row);
        picker->setFixedWidth(160);
        picker->addItem(L10n::tr(QStringLiteral("Woman")), QStringLiteral("f"));
        picker->addItem(L10n::tr(QStringLiteral("Man")), QStringLiteral("m"));
        picker->setCurrentIndex(picker->findData(voice.voice));
        picker->setAccessibleName(TranslationPlan::displayName(voice.language));
        // Copied out of the loop variable, since the lambdas outlive this pass over plan.voices.
        const QString language = voice.language;
        connect(picker, &QComboBox::activated, this,
                [this, picker, language](int index) { m_model.setVoice(language, picker->itemData(index).toString()); });
        layout->addWidget(picker);
        QToolButton *remove = removeButton(language, row);
        connect(remove, &QToolButton::clicked, this, [this, language] { m_model.removeVoice(language); });
        layout->addWidget(remove);
        m_voicesLayout->addWidget(row);
    }

    fillMenu(m_captionMenu, m_model.captionChoices(), &TranslationModel::addCaption);
    fillMenu(m_voiceMenu, m_model.voiceChoices(), &TranslationModel::addVoice);
    // Enabled only while under TranslationPlan::kMaxLanguages and some language is left to offer.
    // For example, once every known language is a caption the button greys out, even below the
    // limit.
    m_addCaption->setEnabled(plan.captions.size() < TranslationPlan::kMaxLanguages && !m_model.captionChoices().isEmpty());
    m_addVoice->setEnabled(plan.voices.size() < TranslationPlan::kMaxLanguages && !m_model.voiceChoices().isEmpty());
    m_summary->setText(TranslationPlan::summary(plan.captions, plan.voices));
    keepTabOrder();

    if (lostFocus)
        (focusHome && focusHome->isEnabled() ? static_cast<QWidget *>(focusHome) : m_fullScreen)->setFocus(Qt::OtherFocusReason);
}

void TranslationPickerWindow::keepTabOrder()
{
    // Chips and voice rows are made as languages are added, which would put them after the
    // buttons for Tab; they go where they are shown.
    const TranslationPlan &plan = m_model.plan();
    // m_spoken always comes first. Chips contribute only their remove buttons, since labels take
    // no focus.
    QList<QWidget *> order{m_spoken};
    const QHash<QString, QWidget *> chips = rowsByCode(m_chipsLayout);
    for (const QString &code : plan.captions)
        if (QWidget *chip = chips.value(code))
            order << chip->findChild<QToolButton *>();
    order << m_addCaption;
    const QHash<QString, QWidget *> rows = rowsByCode(m_voicesLayout);
    for (const TranslationVoice &voice : plan.voices)
        if (QWidget *row = rows.value(voice.language))
            order << row->findChild<QComboBox *>() << row->findChild<QToolButton *>();
    order << m_addVoice << m_cancel << m_area << m_fullScreen;
    // setTabOrder is applied pairwise along the list. For example, with no languages chosen the
    // order is spoken, add caption, add voice, cancel, area, full screen, which takes five calls.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}
