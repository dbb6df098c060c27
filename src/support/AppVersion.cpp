/*
 * Builds the version label from the two build-time values, using whichever one is present when the
 * other is empty.
 */
#include "support/AppVersion.h"

namespace AppVersion {

QString shortVersion() { return QStringLiteral(TOVRIKA_VERSION); }
QString buildNumber() { return QStringLiteral(TOVRIKA_BUILD_NUMBER); }
QString label() { return label(shortVersion(), buildNumber()); }

QString label(const QString &shortVersion, const QString &buildNumber)
{
    // If both parts are empty, this returns the empty build number, so the label is "".
    if (shortVersion.isEmpty())
        return buildNumber;
    if (buildNumber.isEmpty())
        return shortVersion;
    return QStringLiteral("%1 (%2)").arg(shortVersion, buildNumber);
}

} // namespace AppVersion
