/*
 * A frameless, transparent line edit that shows one text label over the canvas. display() copies
 * the label's text, colour and scale in, then places and sizes the field. Colour and scale are
 * cached, so the palette, font and shadow are rebuilt only when they change. fitToText() also
 * resizes the field on every text change. Focus and Return are reported through signals, focus
 * carrying the label's id.
 */
#include "annotation/TextAnnotationField.h"

#include "annotation/AnnotationPainter.h"
#include "support/L10n.h"

#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>

namespace {
// The cursor and the rounding of the scaled font need a little room after the text.
constexpr int trailingRoom = 3;
} // namespace

TextAnnotationField::TextAnnotationField(const QUuid &id, QWidget *parent)
    : QLineEdit(parent)
    , m_id(id)
{
    setFrame(false);
    setTextMargins(0, 0, 0, 0);
    setContentsMargins(0, 0, 0, 0);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setPlaceholderText(L10n::tr(QStringLiteral("Text")));
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 153));
    setGraphicsEffect(shadow);
    connect(this, &QLineEdit::textChanged, this, &TextAnnotationField::fitToText);
}

QPoint TextAnnotationField::textOffset()
{
    return {2, 1};
}

void TextAnnotationField::display(const Annotation &annotation, qreal scale)
{
    // The text is set only when it differs, so redisplaying the same label does not emit
    // textChanged or move the cursor.
    if (text() != annotation.text)
        setText(annotation.text);
    if (m_color != annotation.color) {
        m_color = annotation.color;
        QPalette colours = palette();
        colours.setColor(QPalette::Base, Qt::transparent);
        colours.setColor(QPalette::Text, annotation.color);
        QColor placeholder = annotation.color;
        // The placeholder is the label's colour at 55% opacity, so an empty label still shows in
        // its own colour.
        placeholder.setAlphaF(0.55f);
        colours.setColor(QPalette::PlaceholderText, placeholder);
        setPalette(colours);
    }
    if (m_scale != scale) {
        m_scale = scale;
        QFont scaled = AnnotationPainter::textFont();
        // The pixel size becomes points through the vertical logical DPI. For example, if
        // textPixelSize were 20, then at scale 2 and 96 DPI the size is 20·2·72/96 = 30 points.
        // The max keeps a zero DPI from dividing by zero.
        scaled.setPointSizeF(AnnotationPainter::textPixelSize * scale * 72.0 / std::max(logicalDpiY(), 1));
        setFont(scaled);
        auto *shadow = static_cast<QGraphicsDropShadowEffect *>(graphicsEffect());
        // Blur and offset grow with the scale, so the shadow keeps the same proportion to the text
        // at any zoom.
        shadow->setBlurRadius(2 * scale);
        shadow->setOffset(0, scale);
    }
    // Subtracting textOffset() puts the text's own top-left, not the widget's, on the scaled start
    // point.
    move((annotation.start * scale).toPoint() - textOffset());
    fitToText();
}

void TextAnnotationField::fitToText()
{
    const QFontMetrics metrics(font());
    // With no text the placeholder sets the width, so an empty label still has room for its hint.
    const QString shown = text().isEmpty() ? placeholderText() : text();
    const QPoint offset = textOffset();
    // Width is the text's advance plus the offset on both sides plus trailingRoom. Height is the
    // line height plus the offset above and below.
    resize(metrics.horizontalAdvance(shown) + 2 * offset.x() + trailingRoom, metrics.height() + 2 * offset.y());
}

void TextAnnotationField::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    emit focused(m_id);
}

void TextAnnotationField::keyPressEvent(QKeyEvent *event)
{
    // Return ends this label's editing; it must not reach the window, where it confirms.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        emit committed();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
