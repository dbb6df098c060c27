#pragma once
// Writing values of freedesktop desktop entries.

#include <QString>

namespace DesktopEntry {

// One argument of an Exec line, quoted so that blanks, quotes, "$", "`", "\" and "%" reach
// the program as they are. The quoting rule and the string escapes of the format both apply. A line break
// cannot be written at all: callers refuse such arguments.
QString execArgument(const QString &argument);

} // namespace DesktopEntry
