/*
 * Keeps each blob as a file under the data folder's blobs directory and as a row in the blobs
 * table, whose size_bytes stays null until an upload commits. create inserts the row under a UUID
 * name, with an extension taken from the content type. uploadUrl signs that name and an expiry
 * time with HMAC-SHA256 under the service's signing key, and checkSignature is the matching check
 * the upload route calls. commitUpload renames a received file into place and records its size in
 * one database transaction that also checks for publication. As a result, a blob's publication and
 * any replacement of its bytes happen in a definite order.
 */
#include "server/blobs/BlobStore.h"

#include "server/Clock.h"
#include "server/Crypto.h"
#include "server/http/HttpError.h"
#include "server/storage/Database.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// What the program sends: recordings (WebM only for imported files), GIFs, screenshots and
// posters.
const QList<std::pair<QString, QString>> &knownTypes()
{
    // This one list drives both the extension given to new names and the set of accepted types. A
    // type added here becomes uploadable and gets its own extension.
    static const QList<std::pair<QString, QString>> known{
        {QStringLiteral("video/mp4"), QStringLiteral("mp4")}, {QStringLiteral("video/webm"), QStringLiteral("webm")}, {QStringLiteral("image/png"), QStringLiteral("png")},
        {QStringLiteral("image/gif"), QStringLiteral("gif")}, {QStringLiteral("image/jpeg"), QStringLiteral("jpg")},
    };
    return known;
}

QString extensionFor(const QString &contentType)
{
    for (const auto &[mime, extension] : knownTypes()) {
        if (mime == contentType)
            return extension;
    }
    // Unknown types get "bin", which still matches isValidName's extension of 1 to 5 lowercase
    // letters or digits.
    return QStringLiteral("bin");
}

} // namespace

BlobStore::BlobStore(ServiceContext &context)
    : m_context(context)
{
    QDir incoming(incomingFolder());
    // mkpath also creates the parent blobs folder if it is missing.
    incoming.mkpath(QStringLiteral("."));
    // Only this process uses the data folder (it holds its lock), so nothing here is still
    // being written.
    for (const QString &left : incoming.entryList(QDir::Files | QDir::Hidden | QDir::System))
        incoming.remove(left);
}

bool BlobStore::isValidName(const QString &name)
{
    // A lowercase hyphenated UUID followed by an extension, such as
    // 123e4567-e89b-12d3-a456-426614174000.mp4. The pattern is anchored, so a name containing a
    // slash or ".." never reaches path().
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.[a-z0-9]{1,5}$"));
    return pattern.match(name).hasMatch();
}

std::optional<QString> BlobStore::acceptedContentType(const QString &contentType)
{
    // The type is trimmed and lowercased before comparing, so " Image/PNG " is accepted and
    // answered as "image/png".
    const QString type = contentType.trimmed().toLower();
    for (const auto &known : knownTypes()) {
        if (known.first == type)
            return type;
    }
    return std::nullopt;
}

QStringList BlobStore::acceptedContentTypes()
{
    QStringList types;
    for (const auto &known : knownTypes())
        types << known.first;
    return types;
}

QString BlobStore::create(const QString &ownerId, const QString &contentType, const std::optional<QString> &convertedFrom)
{
    // extensionFor gets the lowercased type without trimming, so a type with surrounding spaces is
    // named with "bin". The row is stored before any bytes exist.
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('.') + extensionFor(contentType.toLower());
    m_context.db.transaction([&] {
        m_context.db.run("INSERT INTO blobs (name, owner_id, content_type, created_at, converted_from) VALUES (?, ?, ?, ?, ?)", name, ownerId,
                         contentType.toLower(), m_context.clock.nowMs(), convertedFrom);
    });
    return name;
}

QByteArray BlobStore::signature(const QString &name, qint64 expiresAt) const
{
    // Signs the method too, so the address can never be turned into another kind of access.
    const QString signedText = QStringLiteral("PUT\n%1\n%2").arg(name).arg(expiresAt);
    return Crypto::hmacSha256(m_context.signingKey, signedText.toUtf8());
}

QString BlobStore::uploadUrl(const QString &name) const
{
    // Both ends use clock seconds: checkSignature compares expiresAt against nowSeconds.
    const qint64 expiresAt = m_context.clock.nowSeconds() + kUploadUrlLifetimeSeconds;
    return QStringLiteral("%1/blobs/%2?expires=%3&signature=%4").arg(m_context.origin, name).arg(expiresAt).arg(Crypto::base64Url(signature(name, expiresAt)));
}

BlobStore::Signature BlobStore::checkSignature(const QString &name, const QString &expiresText, const QString &signatureText) const
{
    bool ok = false;
    // Any non-integer expires, including an empty or missing one, is reported as Invalid, not
    // Expired.
    const qint64 expiresAt = expiresText.toLongLong(&ok);
    if (!ok)
        return Signature::Invalid;
    // With AbortOnBase64DecodingErrors, malformed input decodes to an empty array, which then
    // fails the comparison.
    const QByteArray given = QByteArray::fromBase64(signatureText.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    // The HMAC is recomputed over the expiry as given, so editing expires in the address breaks
    // the signature.
    if (!Crypto::constantTimeEquals(given, signature(name, expiresAt)))
        return Signature::Invalid;
    // Expiry is judged only after the signature matched, so Expired is reported only for an
    // address this service issued. At exactly expiresAt the address is already expired.
    return expiresAt <= m_context.clock.nowSeconds() ? Signature::Expired : Signature::Valid;
}

std::optional<BlobRecord> BlobStore::find(const QString &name) const
{
    return m_context.db.transaction([&]() -> std::optional<BlobRecord> {
        SqlStatement row = m_context.db.query("SELECT name, owner_id, content_type, size_bytes FROM blobs WHERE name = ?", name);
        if (!row.next())
            return std::nullopt;
        // optionalInteger keeps a NULL size_bytes as nullopt. That distinguishes a blob not yet
        // uploaded from an upload of 0 bytes.
        return BlobRecord{row.text(0), row.text(1), row.text(2), row.optionalInteger(3)};
    });
}

BlobRecord BlobStore::requireUploaded(const QString &name, const QString &ownerId) const
{
    const std::optional<BlobRecord> blob = find(name);
    // Another owner's blob is answered as missing, not as forbidden, so its existence is not
    // revealed.
    if (!blob || blob->ownerId != ownerId)
        throw HttpError::notFound(QStringLiteral("There is no blob named \u201C%1\u201D.").arg(name));
    if (!blob->sizeBytes)
        throw HttpError::conflict(QStringLiteral("The blob \u201C%1\u201D has not been uploaded yet.").arg(name));
    if (*blob->sizeBytes == 0)
        throw HttpError::conflict(QStringLiteral("The blob \u201C%1\u201D is empty: there is nothing to share.").arg(name));
    return *blob;
}

void BlobStore::markUploaded(const QString &name, qint64 sizeBytes)
{
    m_context.db.transaction([&] {
        m_context.db.run("UPDATE blobs SET size_bytes = ?, uploaded_at = ? WHERE name = ?", sizeBytes, m_context.clock.nowMs(), name);
    });
}

bool BlobStore::isPublished(const QString &name) const
{
    return m_context.db.transaction(
        [&] { return m_context.db.query("SELECT 1 FROM links WHERE published_at IS NOT NULL AND (blob_name = ?1 OR poster_blob = ?1)", name).next(); });
}

void BlobStore::commitUpload(const QString &name, const QString &receivedPath, qint64 sizeBytes)
{
    // In the same transaction as the check, so a publication either sees these bytes or
    // makes the upload fail; never replaces bytes after it.
    m_context.db.transaction([&] {
        // Throwing here ends the transaction before the rename, so the temporary file is left for
        // the caller to remove.
        if (isPublished(name))
            throw HttpError::conflict(QStringLiteral("This file has been published and can no longer be replaced."));
        // rename(2) replaces an existing file atomically: a concurrent upload of the same
        // blob never finds the name missing.
        if (std::rename(QFile::encodeName(receivedPath).constData(), QFile::encodeName(path(name)).constData()) != 0)
            throw HttpError(500, QStringLiteral("The blob store could not keep the upload: %1").arg(QString::fromLocal8Bit(std::strerror(errno))), QStringLiteral("internal_error"));
        markUploaded(name, sizeBytes);
    });
}

QString BlobStore::path(const QString &name) const
{
    // The name is joined as given; the upload route checks it with isValidName before any file
    // operation.
    return m_context.dataDir + QStringLiteral("/blobs/") + name;
}

QString BlobStore::incomingFolder() const
{
    // The folder sits inside the blobs folder on the same file system, which std::rename needs to
    // move a file without copying it.
    return m_context.dataDir + QStringLiteral("/blobs/incoming");
}
