/*
 * Works out the service addresses and the capture folders for this run. Built-in loopback defaults
 * are overlaid by the JSON config file, then by the two environment values; each address must pass
 * serviceUrl, and a rejected value keeps the earlier one and adds a line to problems. current()
 * does this read once, logs the problems, and keeps the result; service() and setService() share
 * that one value. The sign-in URLs append fixed paths to the authority.
 */
#include "support/Config.h"

#include "support/FileLog.h"
#include "support/XdgPaths.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace {
// Joined onto the default authority as its only path segment.
const QString kDefaultTenant = QStringLiteral("5f0c3b9e-8a41-4d2b-9c7e-1a6f2e4d8b30");

Config::Service defaults()
{
    Config::Service service;
    service.apiBase = QUrl(QStringLiteral("http://127.0.0.1:8321/api"));
    service.authority = QUrl(QStringLiteral("http://127.0.0.1:8321/") + kDefaultTenant);
    service.clientId = QStringLiteral("b7e4a1d2-3c5f-4e8a-9b6d-0f2c4a8e1d57");
    service.apiAppId = QStringLiteral("e2a9c4f1-7b3d-4a6e-8c5b-9d1f0e3a7c24");
    service.updateFeed = QUrl(QStringLiteral("http://127.0.0.1:8321/updates/feed.json"));
    return service;
}

bool isLoopback(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// A usable service address: absolute, https, or http on this machine only.
std::optional<QUrl> serviceUrl(const QString &text, const QString &name, QStringList &problems)
{
    // Surrounding whitespace is trimmed before parsing, but problems quote the text exactly as it
    // was given.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        problems << QStringLiteral("config: ignoring %1 \"%2\": not a web address").arg(name, text);
        return std::nullopt;
    }
    if (scheme == QLatin1String("http") && !isLoopback(url.host())) {
        problems << QStringLiteral("config: ignoring %1 \"%2\": plain http is only allowed for loopback hosts").arg(name, text);
        return std::nullopt;
    }
    QUrl clean = url;
    clean.setPath(url.path().endsWith(QLatin1Char('/')) ? url.path().chopped(1) : url.path());
    return clean;
}
} // namespace

namespace Config {

// If the file is missing or cannot be opened, the defaults stay and nothing is reported. Only a
// file that opens but fails to parse is reported.
Service readService(const QString &configFilePath, const QString &apiBaseEnv, const QString &authorityEnv)
{
    Service service = defaults();
    QFile file(configFilePath);
    if (file.open(QIODevice::ReadOnly)) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        // Any parse failure, or a top level that is not an object, ignores the whole file and
        // leaves every default.
        if (!document.isObject()) {
            service.problems << QStringLiteral("config: ignoring %1: %2").arg(configFilePath, error.errorString());
        } else {
            const QJsonObject object = document.object();
            // A key that is absent or not a string reads as "", which is treated as not set.
            const auto text = [&](const char *key) { return object.value(QLatin1String(key)).toString(); };
            if (!text("apiBase").isEmpty())
                service.apiBase = serviceUrl(text("apiBase"), QStringLiteral("apiBase"), service.problems).value_or(service.apiBase);
            if (!text("authority").isEmpty())
                service.authority = serviceUrl(text("authority"), QStringLiteral("authority"), service.problems).value_or(service.authority);
            if (!text("updateFeed").isEmpty())
                service.updateFeed = serviceUrl(text("updateFeed"), QStringLiteral("updateFeed"), service.problems).value_or(service.updateFeed);
            // The two ids are taken as given, with no format check.
            if (!text("clientId").isEmpty())
                service.clientId = text("clientId");
            if (!text("apiAppId").isEmpty())
                service.apiAppId = text("apiAppId");
        }
    }
    // The environment is applied last, so it wins over the file. An invalid value falls back to
    // the file value, or to the default. updateFeed and the ids have no environment override.
    if (!apiBaseEnv.isEmpty())
        service.apiBase = serviceUrl(apiBaseEnv, QStringLiteral("TOVRIKA_API_BASE"), service.problems).value_or(service.apiBase);
    if (!authorityEnv.isEmpty())
        service.authority = serviceUrl(authorityEnv, QStringLiteral("TOVRIKA_AUTHORITY"), service.problems).value_or(service.authority);
    return service;
}

namespace {
// The function-local static is initialised once, even across threads. Problems are logged only on
// this first read.
Service &current()
{
    static Service service = [] {
        Service read = readService(configFilePath(), qEnvironmentVariable("TOVRIKA_API_BASE"),
                                   qEnvironmentVariable("TOVRIKA_AUTHORITY"));
        for (const QString &problem : std::as_const(read.problems))
            FileLog::write(problem);
        return read;
    }();
    return service;
}
} // namespace

const Service &service()
{
    return current();
}

// If this is the first call, current() still reads and logs the real configuration before it is
// replaced.
void setService(const Service &service)
{
    current() = service;
}

// Same rule as serviceUrl, but the URL is only checked, not trimmed or changed.
bool isSecureOrLoopback(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty())
        return false;
    return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopback(url.host()));
}

QString configFilePath()
{
    return XdgPaths::configHome() + QStringLiteral("/Tovrika/config.json");
}

QString capturesFolder()
{
    const QString overridden = qEnvironmentVariable("TOVRIKA_CAPTURES_DIR");
    // The override is only cleaned, not checked for being absolute.
    if (!overridden.isEmpty())
        return QDir::cleanPath(overridden);
    // The videos folder of xdg-user-dirs, or ~/Videos when none is configured.
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + QStringLiteral("/Tovrika"));
}

QString capturesFolderLabel()
{
    const QString folder = capturesFolder();
    const QString home = QDir::cleanPath(QDir::homePath());
    // A home of "/" is left out, otherwise every absolute path would lose its leading part.
    // Example: home /home/a and folder /home/a/Videos/X gives "Videos/X". A folder equal to home
    // keeps its full path.
    if (home != QLatin1String("/") && folder.startsWith(home + QLatin1Char('/')))
        return folder.mid(home.size() + 1);
    return folder;
}

// A hidden subfolder inside the captures folder, so it moves with any captures override.
QString postersFolder()
{
    return capturesFolder() + QStringLiteral("/.posters");
}

QUrl apiBase()
{
    return service().apiBase;
}

QUrl authorizeUrl()
{
    QUrl url = service().authority;
    // The suffix is appended to whatever path the authority has. With the default authority this
    // gives "/<tenant>/oauth2/v2.0/authorize".
    url.setPath(url.path() + QStringLiteral("/oauth2/v2.0/authorize"));
    return url;
}

QUrl tokenUrl()
{
    QUrl url = service().authority;
    url.setPath(url.path() + QStringLiteral("/oauth2/v2.0/token"));
    return url;
}

} // namespace Config
