/*
 * Trims only spaces and tabs, and turns exceptions into text: a UserFacingError gives its
 * description, and any other exception gives its what() read as UTF-8.
 */
#include "pickers/PickerText.h"

#include "support/UserFacingError.h"

namespace PickerText {

QString trimBlanks(const QString &text)
{
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    // Begin and end never cross, so text made only of blanks gives an empty string.
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QString describe(const std::exception &error)
{
    if (const auto *known = dynamic_cast<const UserFacingError *>(&error))
        return known->description();
    return QString::fromUtf8(error.what());
}

} // namespace PickerText
