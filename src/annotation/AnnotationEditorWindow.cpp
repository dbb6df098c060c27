/*
 * Builds the editor's window: a fixed-height toolbar, a one-point divider and the stretching
 * canvas area, with each control writing into the model and sync() reading the whole state back
 * whenever the model changes. While the model is busy, sync disables the controls and the canvas
 * and shows a busy cursor. Confirm and cancel both pass through m_finishing, so finishRequested is
 * emitted at most once per window. centreOn records an area, and move and resize events recentre
 * the frame once more after a window manager frames the window.
 */
#include "annotation/AnnotationEditorWindow.h"

#include "annotation/AnnotationCanvasArea.h"
#include "annotation/AnnotationModel.h"
#include "annotation/ColorSwatchButton.h"
#include "annotation/ToolIcons.h"
#include "support/L10n.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int toolbarPadding = 10;
constexpr int toolbarSpacing = 10;
constexpr int swatchSpacing = 0; // the swatch buttons keep room for their ring

// Margins between the frame and the client area, e.g. a frame at (100, 70) around content at (105,
// 100) gives left 5 and top 30; all zero until the window is framed.
QMargins frameMargins(const QWidget &window)
{
    const QRect frame = window.frameGeometry();
    const QRect content = window.geometry();
    return {content.left() - frame.left(), content.top() - frame.top(), frame.right() - content.right(),
            frame.bottom() - content.bottom()};
}
} // namespace

// With CustomizeWindowHint only the listed hints apply: a title bar with close and maximise
// buttons and no minimise button.
AnnotationEditorWindow::AnnotationEditorWindow(AnnotationModel *model, const QString &confirmLabel)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                           | Qt::WindowMaximizeButtonHint)
    , m_model(model)
{
    // Parented to the window, so the model is deleted with it.
    model->setParent(this);
    setWindowTitle(L10n::tr(QStringLiteral("Annotate Screenshot")));
    setMinimumSize(minimumContentWidth, minimumContentHeight);
    // The toolbar controls never take focus, so key presses reach keyPressEvent unless a text
    // field holds focus.
    setFocusPolicy(Qt::StrongFocus);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeToolbar(confirmLabel));
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(dividerHeight);
    divider->setForegroundRole(QPalette::Mid);
    layout->addWidget(divider);
    m_canvasArea = new AnnotationCanvasArea(model, this);
    // Stretch 1: the canvas area takes all height left under the toolbar and divider.
    layout->addWidget(m_canvasArea, 1);

    auto *undo = new QShortcut(QKeySequence::Undo, this);
    // The shortcut goes through the button, so it does nothing while the button is disabled (busy
    // or nothing to undo).
    connect(undo, &QShortcut::activated, this, [this] {
        if (m_undo->isEnabled())
            m_undo->click();
    });
    // Delete and Backspace both delete, and only while the Delete button is enabled, that is with
    // a selection and not busy.
    for (const QKeySequence &key : {QKeySequence(Qt::Key_Delete), QKeySequence(Qt::Key_Backspace)}) {
        auto *remove = new QShortcut(key, this);
        connect(remove, &QShortcut::activated, this, [this] {
            if (m_delete->isEnabled())
                m_delete->click();
        });
    }

    connect(model, &AnnotationModel::changed, this, &AnnotationEditorWindow::sync);
    // Sets the controls from the model's state before any change arrives.
    sync();
}

QWidget *AnnotationEditorWindow::makeToolbar(const QString &confirmLabel)
{
    auto *toolbar = new QWidget(this);
    toolbar->setFixedHeight(toolbarHeight);
    auto *row = new QHBoxLayout(toolbar);
    row->setContentsMargins(toolbarPadding, toolbarPadding, toolbarPadding, toolbarPadding);
    row->setSpacing(toolbarSpacing);

    auto *tools = new QWidget(toolbar);
    tools->setAccessibleName(L10n::tr(QStringLiteral("Tool")));
    auto *toolRow = new QHBoxLayout(tools);
    toolRow->setContentsMargins(0, 0, 0, 0);
    toolRow->setSpacing(0);
    // Exclusive, so one tool is checked at a time; sync sets which one from the model.
    auto *group = new QButtonGroup(tools);
    group->setExclusive(true);
    for (const AnnotationTool tool : AnnotationTools::all()) {
        auto *button = new QToolButton(tools);
        button->setText(AnnotationTools::label(tool));
        button->setIcon(ToolIcons::icon(ToolIcons::symbol(tool)));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setCheckable(true);
        // Clicking a tool must not take focus from the window or a text label.
        button->setFocusPolicy(Qt::NoFocus);
        group->addButton(button);
        toolRow->addWidget(button);
        connect(button, &QToolButton::clicked, this, [this, tool] { m_model->setTool(tool); });
        m_toolButtons.insert(tool, button);
    }
    tools->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(tools);

    auto *swatchRow = new QHBoxLayout;
    swatchRow->setSpacing(swatchSpacing);
    for (const QColor &colour : AnnotationModel::palette()) {
        auto *swatch = new ColorSwatchButton(colour, toolbar);
        connect(swatch, &QAbstractButton::clicked, this, [this, colour] { m_model->setColor(colour); });
        swatchRow->addWidget(swatch);
        m_swatches.append(swatch);
    }
    row->addLayout(swatchRow);

    m_fill = new QPushButton(L10n::tr(QStringLiteral("Fill")), toolbar);
    m_fill->setCheckable(true);
    m_fill->setFocusPolicy(Qt::NoFocus);
    m_fill->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // toggled fires on programmatic changes too; sync sets the check only when it differs, so the
    // echo hands the model the value it already has.
    connect(m_fill, &QPushButton::toggled, this, [this](bool on) { m_model->setFilled(on); });
    row->addWidget(m_fill);

    m_undo = new QPushButton(ToolIcons::icon(ToolIcons::Symbol::undo), L10n::tr(QStringLiteral("Undo")), toolbar);
    m_undo->setFocusPolicy(Qt::NoFocus);
    m_undo->setToolTip(QKeySequence(QKeySequence::Undo).toString(QKeySequence::NativeText));
    connect(m_undo, &QPushButton::clicked, this, [this] { m_model->undo(); });
    row->addWidget(m_undo);

    m_delete = new QPushButton(ToolIcons::icon(ToolIcons::Symbol::remove), L10n::tr(QStringLiteral("Delete")), toolbar);
    m_delete->setFocusPolicy(Qt::NoFocus);
    m_delete->setToolTip(QKeySequence(Qt::Key_Delete).toString(QKeySequence::NativeText));
    connect(m_delete, &QPushButton::clicked, this, [this] { m_model->deleteSelected(); });
    row->addWidget(m_delete);

    // The stretch pushes Cancel and the confirm button to the right end.
    row->addStretch(1);

    m_cancel = new QPushButton(L10n::tr(QStringLiteral("Cancel")), toolbar);
    m_cancel->setFocusPolicy(Qt::NoFocus);
    m_cancel->setToolTip(QKeySequence(Qt::Key_Escape).toString(QKeySequence::NativeText));
    connect(m_cancel, &QPushButton::clicked, this, &AnnotationEditorWindow::cancel);
    row->addWidget(m_cancel);

    m_confirm = new QPushButton(confirmLabel, toolbar);
    m_confirm->setFocusPolicy(Qt::NoFocus);
    m_confirm->setDefault(true);
    // Return is handled by keyPressEvent; the default flag only affects the button's look outside
    // a dialog.
    m_confirm->setToolTip(QKeySequence(Qt::Key_Return).toString(QKeySequence::NativeText));
    connect(m_confirm, &QPushButton::clicked, this, &AnnotationEditorWindow::confirm);
    row->addWidget(m_confirm);
    return toolbar;
}

void AnnotationEditorWindow::sync()
{
    const AnnotationModel &model = *m_model;
    const bool busy = model.busy();
    for (auto it = m_toolButtons.cbegin(); it != m_toolButtons.cend(); ++it) {
        it.value()->setChecked(it.key() == model.tool());
        it.value()->setEnabled(!busy);
    }
    for (ColorSwatchButton *swatch : std::as_const(m_swatches)) {
        // Only the swatch equal to the model's colour shows its ring.
        swatch->setRinged(swatch->color() == model.color());
        swatch->setEnabled(!busy);
    }
    if (m_fill->isChecked() != model.filled())
        m_fill->setChecked(model.filled());
    m_fill->setEnabled(!busy);
    m_undo->setEnabled(!busy && model.canUndo());
    // Delete needs a selection as well as an idle model.
    m_delete->setEnabled(!busy && model.selectedID().has_value());
    m_confirm->setEnabled(!busy);
    m_canvasArea->setEnabled(!busy);
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void AnnotationEditorWindow::confirm()
{
    // Confirm is refused while the model is busy; cancel is not.
    if (m_finishing || m_model->busy())
        return;
    m_finishing = true;
    emit finishRequested(true);
}

void AnnotationEditorWindow::cancel()
{
    if (m_finishing)
        return;
    m_finishing = true;
    emit finishRequested(false);
}

void AnnotationEditorWindow::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        // Escape and both Return keys act only when the focused child passes the key on to the
        // window.
        cancel();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        confirm();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void AnnotationEditorWindow::closeEvent(QCloseEvent *event)
{
    // Closing counts as cancelling; the close is accepted even when a finish was already
    // requested.
    cancel();
    event->accept();
}

void AnnotationEditorWindow::centreOn(const QRect &area)
{
    m_centreArea = area;
    recentre();
}

void AnnotationEditorWindow::recentre()
{
    // Once framed, the frame size includes the title bar; before that it equals the content size.
    const QSize frame = frameGeometry().size();
    const QPoint topLeft(m_centreArea->x() + (m_centreArea->width() - frame.width()) / 2,
                         m_centreArea->y() + (m_centreArea->height() - frame.height()) / 2);
    // Remembered so followPlacement can tell when the window manager's frame has arrived.
    m_placedMargins = frameMargins(*this);
    move(topLeft);
}

void AnnotationEditorWindow::followPlacement()
{
    // No centring pending, or the window is not shown yet.
    if (!m_centreArea || !isVisible())
        return;
    // A window manager frames the window only after it is shown: centre it again once, with
    // the frame, and from then on leave the placement to the user.
    const QMargins margins = frameMargins(*this);
    // Example: centred with zero margins, then the window manager adds a 30-point title bar: (0,
    // 30, 0, 0) differs, so the frame is centred again and the area dropped, leaving later moves
    // to the user.
    if (margins == m_placedMargins)
        return;
    recentre();
    // Margins still zero keep the area, so a frame arriving later is still centred.
    if (!margins.isNull())
        m_centreArea.reset();
}

void AnnotationEditorWindow::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    // Window managers report their framing through move and resize events.
    followPlacement();
}

void AnnotationEditorWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    followPlacement();
}
