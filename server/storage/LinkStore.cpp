/*
 * Stores share links in the links table and turns them into LinkRecord values and the JSON the
 * program sends. reserve() creates a row with a fresh random slug before any file exists, and
 * publish() later sets the blob and its details. find(), requireOwned() and library() all read
 * through kLinkQuery, whose joins add the video id, the assignment count and the blob sizes. A
 * reservation whose reserved blob has no bytes once kUploadGraceSeconds have passed counts as
 * never uploaded, both in LinkRecord::neverUploaded and in library()'s SQL filter, so the two must
 * agree.
 */
#include "server/storage/LinkStore.h"

#include "server/Clock.h"
#include "server/Crypto.h"
#include "server/blobs/BlobStore.h"
#include "server/http/HttpError.h"
#include "server/storage/Database.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace {

// readLink reads these columns by index. The LEFT JOINs leave the video id and sizes NULL when no
// matching row exists, and with no video the subquery matches nothing and counts 0.
constexpr const char *kLinkQuery =
    "SELECT l.slug, l.owner_id, l.title, l.title_is_default, l.content_type, l.reserved_blob, l.blob_name, l.poster_blob, l.created_at, "
    "l.folder_id, l.duration_seconds, v.id, (SELECT count(*) FROM viewer_assignments a WHERE a.video_id = v.id), b.size_bytes, rb.size_bytes, "
    "l.spoken_language, l.caption_languages, l.voices "
    "FROM links l LEFT JOIN videos v ON v.slug = l.slug LEFT JOIN blobs b ON b.name = l.blob_name LEFT JOIN blobs rb ON rb.name = l.reserved_blob ";

// Stops the build if the grace period could end before an upload address issued at reservation
// time expires.
static_assert(LinkRecord::kUploadGraceSeconds > BlobStore::kUploadUrlLifetimeSeconds, "an upload may run past its address's lifetime");

LinkRecord readLink(const SqlStatement &row)
{
    LinkRecord link;
    link.slug = row.text(0);
    link.ownerId = row.text(1);
    link.title = row.text(2);
    link.titleIsDefault = row.boolean(3);
    link.contentType = row.text(4);
    link.reservedBlob = row.optionalText(5);
    link.blobName = row.optionalText(6);
    link.posterBlob = row.optionalText(7);
    link.createdAt = row.integer(8);
    link.folderId = row.optionalInteger(9);
    link.durationSeconds = row.optionalInteger(10);
    link.videoId = row.optionalInteger(11);
    link.assignmentCount = row.integer(12);
    link.sizeBytes = row.optionalInteger(13);
    link.reservedSizeBytes = row.optionalInteger(14);
    link.spokenLanguage = row.optionalText(15);
    // A NULL or malformed column parses to an empty array, so the list stays empty instead of
    // failing.
    const QJsonArray captions = QJsonDocument::fromJson(row.optionalText(16).value_or(QString()).toUtf8()).array();
    for (const QJsonValue &code : captions)
        link.captionLanguages << code.toString();
    const QJsonArray voices = QJsonDocument::fromJson(row.optionalText(17).value_or(QString()).toUtf8()).array();
    for (const QJsonValue &voice : voices)
        link.spokenCopies << SpokenCopy{voice[QStringLiteral("language")].toString(), voice[QStringLiteral("voice")].toString()};
    return link;
}

// Short, unambiguous to read aloud, and hard to guess.
QString newSlug()
{
    static const QByteArray alphabet("23456789abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ");
    QString slug;
    for (char byte : Crypto::randomBytes(10))
        slug += QLatin1Char(alphabet.at(static_cast<unsigned char>(byte) % alphabet.size()));
    return slug;
}

std::optional<QString> compactJson(const std::optional<QJsonArray> &array)
{
    // No array binds as NULL, so publish() clears the column rather than keeping an earlier list.
    if (!array)
        return std::nullopt;
    return QString::fromUtf8(QJsonDocument(*array).toJson(QJsonDocument::Compact));
}

} // namespace

QString LinkRecord::itemType() const
{
    if (contentType.startsWith(QLatin1String("video/")))
        return QStringLiteral("video");
    if (contentType == QLatin1String("image/gif"))
        return QStringLiteral("gif");
    return QStringLiteral("image");
}

bool LinkRecord::neverUploaded(qint64 nowMs) const
{
    // An empty file cannot be published, so it counts as none.
    return !isPublished() && reservedBlob && reservedSizeBytes.value_or(0) == 0 && createdAt + kUploadGraceSeconds * 1000 <= nowMs;
}

QString LinkStore::neverUploadedText()
{
    return QStringLiteral("This recording was never uploaded");
}

LinkStore::LinkStore(ServiceContext &context)
    : m_context(context)
{
}

bool LinkStore::isValidSlug(const QString &slug)
{
    // One to 64 letters, digits, '_' or '-'; requireOwned uses this to answer 404 without running
    // a query.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return pattern.match(slug).hasMatch();
}

QString LinkStore::reserve(const QString &ownerId, const QString &title, bool titleIsDefault, const QString &contentType, const std::optional<QString> &reservedBlob)
{
    return m_context.db.transaction([&] {
        QString slug = newSlug();
        // The check and the INSERT run in one BEGIN IMMEDIATE transaction, which holds the write
        // lock, so another connection cannot insert the same slug between them.
        while (m_context.db.query("SELECT 1 FROM links WHERE slug = ?", slug).next())
            slug = newSlug();
        m_context.db.run("INSERT INTO links (slug, owner_id, title, title_is_default, content_type, reserved_blob, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)", slug, ownerId,
                         title, titleIsDefault, contentType, reservedBlob, m_context.clock.nowMs());
        return slug;
    });
}

void LinkStore::publish(const QString &slug, const Publication &publication)
{
    m_context.db.transaction([&] {
        // coalesce keeps the current title when no title is given, and keeps the first
        // published_at when a link is published again. Every other listed column is overwritten,
        // NULL included.
        m_context.db.run("UPDATE links SET blob_name = ?, content_type = ?, title = coalesce(?, title), title_is_default = ?, poster_blob = ?, "
                         "duration_seconds = ?, notify_on_start = ?, spoken_language = ?, caption_languages = ?, voices = ?, "
                         "published_at = coalesce(published_at, ?) WHERE slug = ?",
                         publication.blobName, publication.contentType, publication.title, publication.titleIsDefault, publication.posterBlob,
                         publication.durationSeconds, publication.notifyOnStart, publication.spokenLanguage, compactJson(publication.captionLanguages),
                         compactJson(publication.voices), m_context.clock.nowMs(), slug);
    });
}

void LinkStore::setFolder(const QString &slug, const std::optional<qint64> &folderId)
{
    m_context.db.transaction([&] { m_context.db.run("UPDATE links SET folder_id = ? WHERE slug = ?", folderId, slug); });
}

std::optional<LinkRecord> LinkStore::find(const QString &slug) const
{
    return m_context.db.transaction([&]() -> std::optional<LinkRecord> {
        SqlStatement row = m_context.db.query((QByteArray(kLinkQuery) + "WHERE l.slug = ?").constData(), slug);
        return row.next() ? std::optional(readLink(row)) : std::nullopt;
    });
}

LinkRecord LinkStore::requireOwned(const QString &slug, const QString &userId) const
{
    // Malformed, unknown and other owners' slugs all get the same 404.
    const std::optional<LinkRecord> link = isValidSlug(slug) ? find(slug) : std::nullopt;
    if (!link || link->ownerId != userId)
        throw HttpError::notFound(QStringLiteral("There is no share link \u201C%1\u201D.").arg(slug));
    return *link;
}

QList<LinkRecord> LinkStore::library(const QString &userId) const
{
    return m_context.db.transaction([&] {
        SqlStatement rows = m_context.db.query(
            (QByteArray(kLinkQuery)
             + "WHERE l.owner_id = ? AND (l.blob_name IS NOT NULL OR (l.reserved_blob IS NOT NULL AND coalesce(rb.size_bytes, 0) = 0 AND l.created_at <= ?)) "
               "ORDER BY l.created_at DESC, l.rowid DESC")
                .constData(),
            userId, m_context.clock.nowMs() - LinkRecord::kUploadGraceSeconds * 1000);
        QList<LinkRecord> links;
        while (rows.next())
            links << readLink(rows);
        return links;
    });
}

QString LinkStore::shareUrl(const QString &slug) const
{
    return m_context.origin + QStringLiteral("/v/") + slug;
}

QJsonObject LinkStore::shareLinkJson(const LinkRecord &link) const
{
    QJsonObject json{{QStringLiteral("slug"), link.slug}, {QStringLiteral("url"), shareUrl(link.slug)}, {QStringLiteral("assignmentCount"), link.assignmentCount}};
    if (link.videoId)
        json.insert(QStringLiteral("videoId"), *link.videoId);
    return json;
}

QJsonObject LinkStore::libraryItemJson(const LinkRecord &link) const
{
    QJsonObject json{
        {QStringLiteral("slug"), link.slug},
        {QStringLiteral("title"), link.title},
        {QStringLiteral("itemType"), link.itemType()},
        {QStringLiteral("url"), shareUrl(link.slug)},
        {QStringLiteral("sizeBytes"), link.sizeBytes.value_or(0)},
        {QStringLiteral("createdAt"), Clock::isoText(link.createdAt)},
        {QStringLiteral("assignmentCount"), link.assignmentCount},
    };
    // Evaluated with the current time, so the same link switches from thumbnail to this text once
    // its grace period ends.
    if (link.neverUploaded(m_context.clock.nowMs())) {
        // Shown under the title, as the share page says it.
        json.insert(QStringLiteral("keywords"), neverUploadedText());
    } else {
        // Made on first request from the poster, or from the picture or first video frame.
        json.insert(QStringLiteral("thumbUrl"), shareUrl(link.slug) + QStringLiteral("/thumb.jpg"));
    }
    if (link.videoId)
        json.insert(QStringLiteral("videoId"), *link.videoId);
    if (link.durationSeconds)
        json.insert(QStringLiteral("durationSeconds"), *link.durationSeconds);
    if (link.folderId)
        json.insert(QStringLiteral("folderId"), *link.folderId);
    return json;
}
