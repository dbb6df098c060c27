/*
 * Builds the hotkey settings window: one row per action with a button showing its combination, an
 * error line, a reset button and a tip. Clicking a row's button starts a capture, which suspends
 * the registry, releases its global grabs and routes every key press of the application through
 * this window's event filter. The next acceptable press becomes a combination that is stored
 * through the registry. endCapture removes the filter and grabs the hotkeys again; Escape, a
 * recorded press, a reset, a new capture, hiding and closing all go through it.
 */
#include "hotkeys/HotKeySettingsWindow.h"

#include "platform/DesktopShortcuts.h"
#include "support/FileLog.h"
#include "support/L10n.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kContentWidth = 360;
constexpr int kPadding = 16;
constexpr int kSpacing = 12;
constexpr int kButtonMinimumWidth = 150;


// Keys that only act as modifiers or locks. A press of one of these alone is ignored during
// capture, so the user can hold Ctrl or Alt before pressing the real key.
bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_Mode_switch:
        return true;
    default:
        return false;
    }
}

// Makes a wrapping plain-text label whose font is the default size times `scale` (0.9 on a
// 10-point font gives 9 points). It uses the palette's placeholder colour, so the text reads as
// secondary.
QLabel *captionLabel(const QString &text, qreal scale, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    return label;
}

} // namespace

// With CustomizeWindowHint, only the title and close button hints given here apply, so the window
// has no minimise or maximise button.
HotKeySettingsWindow::HotKeySettingsWindow(HotKeys &hotKeys, const DesktopShortcuts &desktop, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_hotKeys(hotKeys)
    , m_desktop(desktop)
{
    setWindowTitle(L10n::tr(QStringLiteral("Customize Hotkeys")));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(kSpacing);
    // A fixed-size constraint keeps the window at the layout's size hint. It cannot be resized,
    // and it grows or shrinks as the error line is shown or hidden.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    QLabel *instruction = captionLabel(
        L10n::tr(QStringLiteral("Click a shortcut, then press the new key combination. Include Ctrl, Alt or Super so it can't fire while typing.")),
        0.9, this);
    instruction->setFixedWidth(kContentWidth);
    layout->addWidget(instruction);

    // Rows follow allActions, so the window lists the actions in enum order.
    for (const HotKeys::Action action : HotKeys::allActions()) {
        auto *row = new QHBoxLayout;
        auto *title = new QLabel(HotKeys::title(action), this);
        title->setTextFormat(Qt::PlainText);
        auto *button = new QPushButton(this);
        button->setMinimumWidth(kButtonMinimumWidth);
        // Without auto-default, pressing Return in the window does not click a row button and
        // start a capture.
        button->setAutoDefault(false);
        // The action is captured by value, so each button starts a capture of its own row.
        connect(button, &QPushButton::clicked, this, [this, action] { beginCapture(action); });
        m_buttons.insert(action, button);
        row->addWidget(title);
        row->addStretch(1);
        row->addWidget(button);
        layout->addLayout(row);
    }

    // The error line starts hidden; setErrorText shows it only for non-empty text.
    m_error = captionLabel(QString(), 0.9, this);
    QPalette red = m_error->palette();
    red.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
    m_error->setPalette(red);
    m_error->setFixedWidth(kContentWidth);
    m_error->hide();
    layout->addWidget(m_error);

    auto *separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    layout->addWidget(separator);

    auto *resetRow = new QHBoxLayout;
    m_reset = new QPushButton(L10n::tr(QStringLiteral("Reset to Defaults")), this);
    m_reset->setAutoDefault(false);
    connect(m_reset, &QPushButton::clicked, this, &HotKeySettingsWindow::resetToDefaults);
    resetRow->addWidget(m_reset);
    resetRow->addStretch(1);
    layout->addLayout(resetRow);

    QLabel *tip = captionLabel(
        L10n::tr(QStringLiteral("Tip: with “Use System Screenshot Tool” on, turn off your desktop's own area-screenshot shortcut in its "
                  "keyboard settings, then record that combination for Screenshot Selected Area above — the familiar "
                  "shortcut becomes a Tovrika capture.")),
        0.8, this);
    tip->setFixedWidth(kContentWidth);
    layout->addWidget(tip);

    // Any change of combinations in the registry, including a reset or this window's own update,
    // relabels the buttons.
    connect(&m_hotKeys, &HotKeys::combosChanged, this, &HotKeySettingsWindow::refreshRows);
    refreshRows();
}

HotKeySettingsWindow::~HotKeySettingsWindow()
{
    // If the window is destroyed mid-capture, only the application-wide filter is removed here;
    // the registry stays suspended.
    if (m_listening)
        qApp->removeEventFilter(this);
}

QString HotKeySettingsWindow::errorText() const
{
    // A hidden label counts as no message, even if old text is still set on it.
    return m_error->isHidden() ? QString() : m_error->text();
}

void HotKeySettingsWindow::setErrorText(const QString &text)
{
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

void HotKeySettingsWindow::refreshRows()
{
    for (auto it = m_buttons.constBegin(); it != m_buttons.constEnd(); ++it) {
        // True only for the row being captured. While screenshot is captured, its button reads
        // "Press keys…" and every other button is disabled; with no capture, all buttons are
        // enabled and show their combinations.
        const bool listening = m_capturing == it.key();
        it.value()->setText(listening ? L10n::tr(QStringLiteral("Press keys… (Esc cancels)")) : m_hotKeys.display(it.key()));
        it.value()->setEnabled(!m_capturing || listening);
    }
}

void HotKeySettingsWindow::beginCapture(HotKeys::Action action)
{
    // Ending any earlier capture first keeps the filter from being installed twice and lets the
    // old capture restore the grabs before they are suspended again.
    endCapture();
    m_capturing = action;
    setErrorText({});
    // No grab may fire while the user presses the combination to record.
    m_hotKeys.setSuspended(true);
    m_hotKeys.unregisterAll();
    // Every key press reaching the program comes here first, and goes no further.
    qApp->installEventFilter(this);
    m_listening = true;
    // The whole keyboard, so that a combination another program (or the desktop) holds
    // reaches us to be recorded instead of firing over there.
    if (isVisible())
        grabKeyboard();
    refreshRows();
}

void HotKeySettingsWindow::endCapture()
{
    if (m_listening) {
        if (QWidget::keyboardGrabber() == this)
            releaseKeyboard();
        qApp->removeEventFilter(this);
        m_listening = false;
    }
    // Remembered before the reset, so the registry is resumed and regrabbed only when a capture
    // was really running. A plain hide without a capture leaves the registry alone.
    const bool wasCapturing = m_capturing.has_value();
    m_capturing.reset();
    refreshRows();
    if (wasCapturing) {
        m_hotKeys.setSuspended(false);
        m_hotKeys.registerAll();
    }
}

void HotKeySettingsWindow::resetToDefaults()
{
    endCapture();
    m_hotKeys.resetToDefaults();
    setErrorText({});
}

bool HotKeySettingsWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Outside a capture the filter passes everything on unchanged.
    if (!m_listening)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Accepted, so no shortcut or mnemonic acts on the keys being recorded.
        event->accept();
        return true;
    case QEvent::KeyPress:
        // The press is consumed, so it reaches neither the focused button nor any other widget.
        keyPressed(*static_cast<QKeyEvent *>(event));
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void HotKeySettingsWindow::keyPressed(const QKeyEvent &event)
{
    if (!m_capturing)
        return;
    // Escape is checked before anything else, so it cancels even with modifiers held, and the old
    // combination stays.
    if (event.key() == Qt::Key_Escape) {
        endCapture();
        return;
    }
    if (isModifierKey(event.key()))
        return;
    // Shift alone is not enough: Shift+A shows this message and the capture keeps listening.
    if (!(event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        setErrorText(L10n::tr(QStringLiteral("Include Ctrl, Alt or Super in the combination.")));
        return;
    }
    // No combination comes back for a key the registry cannot map.
    const auto combo = m_hotKeys.comboForPress(event);
    if (!combo) {
        setErrorText(L10n::tr(QStringLiteral("This key can't be part of a hotkey. Try a letter, a digit or a function key.")));
        return;
    }

    // The action is copied before endCapture clears m_capturing. endCapture also lifts the
    // suspension, so the registerAll inside update really grabs.
    const HotKeys::Action action = *m_capturing;
    endCapture();
    const bool registered = m_hotKeys.update(action, *combo);
    const L10n::Values values{{QStringLiteral("combo"), combo->display()}};
    // The screenshot clash message wins over the refusal message. The combination is stored either
    // way.
    if (isScreenshotShortcut(*combo, m_desktop.screenshotShortcuts())) {
        setErrorText(L10n::text(QStringLiteral("{combo} is your desktop's screenshot shortcut. Turn it off in your desktop's "
                                               "keyboard settings, or pick Alt+Shift instead — otherwise it often works once "
                                               "and then stops."),
                                values));
    } else if (!registered) {
        setErrorText(L10n::text(QStringLiteral("{combo} couldn't be registered — another app may already use it."), values));
    } else {
        setErrorText({});
    }
    FileLog::write(QStringLiteral("hotkey %1 set to %2%3").arg(HotKeys::caseName(action), combo->display(),
                                                                 registered ? QString() : QStringLiteral(" (not registered)")));
}

bool HotKeySettingsWindow::isScreenshotShortcut(const HotKeyCombo &combo, const std::optional<QList<HotKeyCombo>> &desktopShortcuts)
{
    // When the desktop reports its shortcuts, only an exact match counts. Otherwise any
    // combination whose key code is the Print key's counts, whatever the modifiers.
    if (desktopShortcuts)
        return desktopShortcuts->contains(combo);
    return combo.keyCode == HotKeyCombo::printKeyCode;
}

void HotKeySettingsWindow::hideEvent(QHideEvent *event)
{
    // Hiding ends a capture, so neither the filter nor the keyboard grab outlives the visible
    // window.
    endCapture();
    QWidget::hideEvent(event);
}

void HotKeySettingsWindow::closeEvent(QCloseEvent *event)
{
    endCapture();
    QWidget::closeEvent(event);
    // Emitted after the capture has ended and the base handling has run.
    emit closed();
}
