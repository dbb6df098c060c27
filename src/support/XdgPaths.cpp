/*
 * Resolves the XDG base folders from the environment on every call. Each one falls back to its
 * fixed place under home when the variable is unset or relative. The runtime folder also creates
 * its fallback.
 */
#include "support/XdgPaths.h"

#include <QDir>
#include <QFile>
#include <unistd.h>

namespace {
// The fallback is appended to the home path without cleaning; an absolute value is cleaned.
QString absoluteFromEnv(const char *name, const QString &fallbackBelowHome)
{
    const QString value = qEnvironmentVariable(name);
    // Relative values are invalid by the XDG rules and are ignored.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::homePath() + fallbackBelowHome;
}
} // namespace

namespace XdgPaths {

QString configHome() { return absoluteFromEnv("XDG_CONFIG_HOME", QStringLiteral("/.config")); }
QString stateHome() { return absoluteFromEnv("XDG_STATE_HOME", QStringLiteral("/.local/state")); }
QString dataHome() { return absoluteFromEnv("XDG_DATA_HOME", QStringLiteral("/.local/share")); }
QString cacheHome() { return absoluteFromEnv("XDG_CACHE_HOME", QStringLiteral("/.cache")); }

QString runtimeDir()
{
    const QString value = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Unlike the other folders, an absolute value here is returned as it is, not cleaned.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    // Named by user id so that each user gets a separate folder. Creation failure is not reported.
    // Owner-only permissions are set again on every call.
    const QString fallback = QDir::tempPath() + QStringLiteral("/tovrika-runtime-%1").arg(getuid());
    QDir().mkpath(fallback);
    QFile::setPermissions(fallback, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return fallback;
}

} // namespace XdgPaths
