#pragma once
// Text sizes, colours and placement the picker windows share.

class QLabel;
class QString;
class QWidget;

namespace PickerStyle {
// Padding around a picker's content, in pixels.
inline constexpr int kPadding = 24;
// A word-wrapped label in the smaller caption size.
QLabel *caption(const QString &text, QWidget *parent);
// A caption in the secondary (dimmer) text colour.
QLabel *secondaryCaption(const QString &text, QWidget *parent);
// A bold label that heads a section.
QLabel *headline(const QString &text, QWidget *parent);
// A word-wrapped label slightly smaller than body text.
QLabel *callout(const QString &text, QWidget *parent);
// Shows `window` centred on the screen under the pointer, above other windows, with the focus.
void presentCentred(QWidget *window);
} // namespace PickerStyle
