/*
 * Turns an update feed's JSON into an UpdateRelease and compares releases. fromFeed checks the
 * fields in turn and throws feedMalformed at the first bad one. A returned release therefore has a
 * dotted version, a numeric build, a URL that Config::isSecureOrLoopback accepts, a positive whole
 * size, a 32-byte digest and a 64-byte signature. isNewerThan orders by version number and then by
 * build, and thisArchitecture maps Qt's build CPU name to a Debian name.
 */
#include "updates/UpdateRelease.h"

#include "support/Config.h"
#include "support/L10n.h"
#include "updates/UpdateError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>
#include <QVersionNumber>
#include <cmath>

namespace {

[[noreturn]] void malformed(const QString &detail)
{
    throw UpdateError(UpdateError::Kind::feedMalformed,
                      L10n::text(QStringLiteral("The update information is not readable: {detail}"),
                                 {{QStringLiteral("detail"), detail}}));
}

// A missing, non-string or blank value gives the same error. The returned text is trimmed.
QString requiredText(const QJsonObject &feed, const char *key)
{
    const QJsonValue value = feed.value(QLatin1String(key));
    if (!value.isString() || value.toString().trimmed().isEmpty())
        malformed(QStringLiteral("\"%1\" is missing").arg(QLatin1String(key)));
    return value.toString().trimmed();
}

bool isDottedVersion(const QString &text)
{
    // One to four numeric parts of at most 9 digits each, so every part fits an int. "0.2.0"
    // passes, while "v0.2" and "1.2.3.4.5" fail.
    static const QRegularExpression pattern(QStringLiteral("^\\d{1,9}(\\.\\d{1,9}){0,3}$"));
    return pattern.match(text).hasMatch();
}

bool isBuildNumber(const QString &text)
{
    // At most 18 digits, so toLongLong in isNewerThan cannot overflow.
    static const QRegularExpression pattern(QStringLiteral("^\\d{1,18}$"));
    return pattern.match(text).hasMatch();
}

} // namespace

QString UpdateRelease::displayVersion() const
{
    return QStringLiteral("%1 (%2)").arg(version, build);
}

bool UpdateRelease::isNewerThan(const QString &otherVersion, const QString &otherBuild) const
{
    // Numeric comparison: "0.10" is newer than "0.9" because 10 > 9. With equal versions, build
    // "43" beats "42".
    const int order = QVersionNumber::compare(QVersionNumber::fromString(version), QVersionNumber::fromString(otherVersion));
    if (order != 0)
        return order > 0;
    return build.toLongLong() > otherBuild.toLongLong();
}

bool UpdateRelease::suits(const QString &wanted) const
{
    // A release marked "all" suits every architecture.
    return architecture == QLatin1String("all") || architecture == wanted;
}

UpdateRelease UpdateRelease::fromFeed(const QByteArray &json, const QUrl &feedUrl)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // The parser's message is used when parsing failed. Valid JSON that is not an object gets the
    // generic text.
    if (!document.isObject())
        malformed(error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not a JSON object"));
    const QJsonObject feed = document.object();

    UpdateRelease release;
    release.version = requiredText(feed, "version");
    if (!isDottedVersion(release.version))
        malformed(QStringLiteral("version \"%1\" is not a dotted version").arg(release.version));
    // The build may be written as a number or as text.
    const QJsonValue build = feed.value(QStringLiteral("build"));
    // Example: 43 and "43" both become "43", and 43.7 is cut to "43". A missing build gives an
    // empty string, which fails the next check.
    release.build = build.isDouble() ? QString::number(qint64(build.toDouble())) : build.toString().trimmed();
    if (!isBuildNumber(release.build))
        malformed(QStringLiteral("build \"%1\" is not a number").arg(release.build));
    release.notes = feed.value(QStringLiteral("notes")).toString();
    release.architecture = requiredText(feed, "architecture");

    // A relative url is resolved against the feed's own address before the scheme check.
    const QUrl url = feedUrl.resolved(QUrl(requiredText(feed, "url")));
    if (!Config::isSecureOrLoopback(url))
        malformed(QStringLiteral("the package address must use https (plain http only on this computer)"));
    release.packageUrl = url;

    const QJsonValue size = feed.value(QStringLiteral("sizeBytes"));
    const double sizeNumber = size.toDouble(-1);
    if (!size.isDouble() || sizeNumber <= 0 || std::floor(sizeNumber) != sizeNumber || sizeNumber > 9.0e15)
        malformed(QStringLiteral("\"sizeBytes\" is not a positive whole number"));
    release.sizeBytes = qint64(sizeNumber);

    const QString sha = requiredText(feed, "sha256");
    static const QRegularExpression hex64(QStringLiteral("^[0-9a-fA-F]{64}$"));
    if (!hex64.match(sha).hasMatch())
        malformed(QStringLiteral("\"sha256\" is not 64 hexadecimal digits"));
    // The pattern was already checked, so this always yields 32 bytes.
    release.sha256 = QByteArray::fromHex(sha.toLatin1());

    // With AbortOnBase64DecodingErrors, invalid characters fail the decoding instead of being
    // skipped.
    const auto signature = QByteArray::fromBase64Encoding(requiredText(feed, "signature").toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
    if (!signature || signature.decoded.size() != 64)
        malformed(QStringLiteral("\"signature\" is not a base64 Ed25519 signature"));
    release.signature = signature.decoded;
    return release;
}

QString UpdateRelease::thisArchitecture()
{
    // This is the CPU the program was built for, not the one it runs on. Names not listed below
    // are passed through unchanged, and power64 maps only when little-endian.
    const QString cpu = QSysInfo::buildCpuArchitecture();
    if (cpu == QLatin1String("x86_64"))
        return QStringLiteral("amd64");
    if (cpu == QLatin1String("i386"))
        return QStringLiteral("i386");
    if (cpu == QLatin1String("arm64"))
        return QStringLiteral("arm64");
    if (cpu == QLatin1String("arm"))
        return QStringLiteral("armhf");
    if (cpu == QLatin1String("power64") && QSysInfo::ByteOrder == QSysInfo::LittleEndian)
        return QStringLiteral("ppc64el");
    return cpu;
}
