#include "platform/linux/DesktopEntry.h"

namespace DesktopEntry {

QString execArgument(const QString &argument)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        // The quoting rule puts a backslash before the reserved characters; the string rule then
        // doubles every backslash.
        if (c == QLatin1Char('\\'))
            quoted += QStringLiteral("\\\\\\\\");
        else if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$'))
            quoted += QStringLiteral("\\\\") + c;
        else if (c == QLatin1Char('%'))
            quoted += QStringLiteral("%%"); // a literal percent sign
        else
            quoted += c;
    }
    return quoted + QLatin1Char('"');
}

} // namespace DesktopEntry
