#pragma once
// Small text helpers the pickers share.

#include <QString>
#include <exception>

namespace PickerText {
// `text` without spaces and tabs at either end (line breaks and other blanks stay).
QString trimBlanks(const QString &text);
// The user-facing description of a failure.
QString describe(const std::exception &error);
} // namespace PickerText
