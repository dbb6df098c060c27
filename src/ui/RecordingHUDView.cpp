/*
 * Builds the HUD's row of widgets, mirrors the application state into them, and forwards button
 * clicks to the recording control. The state comes back through AppState::changed to
 * updateFromState, so the view never changes its own display after a click. The widget draws its
 * own translucent capsule and clips its window to that shape. Presses on the background, and on
 * the children that ignore the mouse, drag the whole window.
 */
#include "ui/RecordingHUDView.h"

#include "app/AppState.h"
#include "app/RecordingControl.h"
#include "support/L10n.h"
#include "ui/HUDButton.h"
#include "ui/LibraryGlyphs.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
// The dot is red while recording; orange marks both a paused dot and the "No audio" notice.
const QColor kRed(255, 59, 48);
const QColor kOrange(255, 149, 0);

// A 9x9 filled circle. It ignores the mouse so a press on it reaches the HUD and starts a drag.
class Dot final : public QWidget {
public:
    explicit Dot(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(9, 9);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setColor(const QColor &color)
    {
        // updateFromState runs on every state change, so a repaint happens only when the colour
        // really differs.
        if (color != m_color) {
            m_color = color;
            update();
        }
    }
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawEllipse(QRectF(rect()));
    }

private:
    // Starts red, matching a recording that is not paused, before the first update.
    QColor m_color = kRed;
};
} // namespace

RecordingHUDView::RecordingHUDView(AppState &app, QWidget *parent) : QWidget(parent), m_app(app)
{
    setObjectName(QStringLiteral("recordingHUD"));
    setWindowTitle(QStringLiteral("Tovrika"));
    // A frameless tool window that stays on top and never takes the keyboard focus, so pressing
    // the HUD leaves the recorded application active.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                   | Qt::X11BypassWindowManagerHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(12);
    // The window takes the layout's size hint and cannot be resized, so it shrinks or grows as
    // children change width, for example when "Pause" becomes "Resume".
    row->setSizeConstraint(QLayout::SetFixedSize);

    m_dot = new Dot(this);
    row->addWidget(m_dot);

    m_time = new QLabel(this);
    m_time->setObjectName(QStringLiteral("hudTime"));
    // A fixed-width font keeps the time label from changing width as the digits tick.
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPixelSize(13);
    digits.setWeight(QFont::DemiBold);
    m_time->setFont(digits);
    QPalette white = m_time->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    m_time->setPalette(white);
    m_time->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_time);

    m_noAudio = new QWidget(this);
    m_noAudio->setObjectName(QStringLiteral("hudNoAudio"));
    m_noAudio->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *noAudioRow = new QHBoxLayout(m_noAudio);
    noAudioRow->setContentsMargins(0, 0, 0, 0);
    noAudioRow->setSpacing(4);
    auto *microphone = new QLabel(m_noAudio);
    // The glyph is rendered once at the widget's device pixel ratio at construction.
    microphone->setPixmap(LibraryGlyphs::render(LibraryGlyphs::Glyph::mutedMicrophone, 14, kOrange, devicePixelRatioF()));
    auto *noAudioText = new QLabel(L10n::tr(QStringLiteral("No audio")), m_noAudio);
    QPalette orange = noAudioText->palette();
    orange.setColor(QPalette::WindowText, kOrange);
    noAudioText->setPalette(orange);
    QFont small = noAudioText->font();
    small.setPixelSize(12);
    noAudioText->setFont(small);
    noAudioRow->addWidget(microphone);
    noAudioRow->addWidget(noAudioText);
    row->addWidget(m_noAudio);

    m_pause = new HUDButton(QString(), Qt::white, this);
    m_pause->setObjectName(QStringLiteral("hudPause"));
    m_redo = new HUDButton(L10n::tr(QStringLiteral("Redo")), Qt::white, this);
    m_redo->setObjectName(QStringLiteral("hudRedo"));
    m_redo->setToolTip(L10n::tr(QStringLiteral("Throw this take away and start the same recording again")));
    m_stop = new HUDButton(L10n::tr(QStringLiteral("Stop")), QColor::fromRgbF(1.0f, 0.47f, 0.47f), this);
    m_stop->setObjectName(QStringLiteral("hudStop"));
    QColor dimmed(Qt::white);
    dimmed.setAlphaF(0.55f);
    m_discard = new HUDButton(L10n::tr(QStringLiteral("Discard")), dimmed, this);
    m_discard->setObjectName(QStringLiteral("hudDiscard"));
    for (HUDButton *button : {m_pause, m_redo, m_stop, m_discard})
        row->addWidget(button);

    // Each button only calls the recording control. Its effect shows up when the state emits
    // changed.
    connect(m_pause, &QAbstractButton::clicked, this, [this] { m_app.recording().togglePauseRecording(); });
    connect(m_redo, &QAbstractButton::clicked, this, [this] { m_app.recording().redoRecording(); });
    connect(m_stop, &QAbstractButton::clicked, this, [this] { m_app.recording().stopRecording(); });
    connect(m_discard, &QAbstractButton::clicked, this, [this] { m_app.recording().discardRecording(); });
    connect(&m_app, &AppState::changed, this, &RecordingHUDView::updateFromState);
    // Fills the labels and pause text before the first change signal arrives.
    updateFromState();
}

void RecordingHUDView::updateFromState()
{
    const bool paused = m_app.recordingPaused();
    static_cast<Dot *>(m_dot)->setColor(paused ? kOrange : kRed);
    m_time->setText(m_app.elapsed());
    // The notice appears only when neither the microphone nor the system audio is enabled.
    m_noAudio->setVisible(!m_app.micEnabled() && !m_app.systemAudioEnabled());
    const QString pauseText = paused ? L10n::tr(QStringLiteral("Resume")) : L10n::tr(QStringLiteral("Pause"));
    // Setting the text only on a real change avoids a relayout on every tick. updateGeometry lets
    // the fixed-size layout resize the window for the new width.
    if (m_pause->text() != pauseText) {
        m_pause->setText(pauseText);
        m_pause->updateGeometry();
    }
}

bool RecordingHUDView::showsNoAudio() const
{
    // isHidden reports the widget's own hide flag, so the answer holds even while the HUD window
    // itself is not shown.
    return !m_noAudio->isHidden();
}

QColor RecordingHUDView::dotColor() const
{
    return static_cast<const Dot *>(m_dot)->color();
}

void RecordingHUDView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 217)); // 85 %
    const QRectF capsule(rect());
    // A radius of half the height gives round ends; a 40-point high HUD gets 20-point radii.
    p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
}

void RecordingHUDView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The capsule's shape also without a compositor to blend its corners away.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    // The mask depends on the height, so it is rebuilt on each resize. Outside the capsule nothing
    // is drawn and no clicks are taken.
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void RecordingHUDView::mousePressEvent(QMouseEvent *event)
{
    // Records the pointer's offset from the window's top-left corner. Example: a press at 500,300
    // on a window at 450,290 stores 50,10.
    if (event->button() == Qt::LeftButton)
        m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void RecordingHUDView::mouseMoveEvent(QMouseEvent *event)
{
    // Moves only while a press was recorded and the left button is held. With offset 50,10, a
    // pointer at 600,400 moves the window to 550,390.
    if (m_dragOffset && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - *m_dragOffset);
}

void RecordingHUDView::mouseReleaseEvent(QMouseEvent *)
{
    // Clearing the offset stops later moves from dragging until the next left press.
    m_dragOffset.reset();
}
