/*
 * Serves the library calls: each route handler gets the caller's user id from the router and acts
 * only on that user's links and folders. Link listing, ownership checks, folder moves and
 * share-link JSON go through LinkStore, and viewer requests go through ViewerAssignments. Folder
 * reads and the folder insert go straight to the database inside transactions. The private
 * folder() lookup does two jobs: setFolder uses it to check that a target folder belongs to the
 * caller, and createFolder uses it to read back the row it just inserted.
 */
#include "server/api/LibraryApi.h"

#include "server/Clock.h"
#include "server/api/ApiRouter.h"
#include "server/http/JsonBody.h"
#include "server/storage/Database.h"
#include "server/storage/LinkStore.h"
#include "server/storage/ViewerAssignments.h"

#include <QJsonArray>

namespace {

// The query ends in a space so that each caller can append its own WHERE and ORDER BY. The fourth
// column counts only the folder's links whose blob_name is set, so links with a NULL blob_name
// never raise itemCount.
constexpr const char *kFolderQuery =
    "SELECT f.id, f.name, f.sort_order, (SELECT count(*) FROM links l WHERE l.folder_id = f.id AND l.blob_name IS NOT NULL) FROM folders f ";

// Column positions follow kFolderQuery: id, name, sort_order, then the item count.
QJsonObject readFolder(const SqlStatement &row)
{
    return QJsonObject{{QStringLiteral("id"), row.integer(0)},
                       {QStringLiteral("name"), row.text(1)},
                       {QStringLiteral("sortOrder"), row.integer(2)},
                       {QStringLiteral("itemCount"), row.integer(3)}};
}

} // namespace

LibraryApi::LibraryApi(ServiceContext &context, LinkStore &links, ViewerAssignments &viewers)
    : m_context(context)
    , m_links(links)
    , m_viewers(viewers)
{
}

void LibraryApi::registerRoutes(ApiRouter &router)
{
    router.get("/recordings/links", [this](const auto &user, const auto &, auto &res) { listLinks(user, res); });
    // For each of the two link routes, capture group 1 is the slug that the handler reads.
    router.patch("/recordings/links/([^/]+)/folder", [this](const auto &user, const auto &req, auto &res) { setFolder(user, req, res); });
    router.post("/recordings/links/([^/]+)/viewers", [this](const auto &user, const auto &req, auto &res) { assignViewers(user, req, res); });
    router.get("/folders", [this](const auto &user, const auto &, auto &res) { listFolders(user, res); });
    router.post("/folders", [this](const auto &user, const auto &req, auto &res) { createFolder(user, req, res); });
}

void LibraryApi::listLinks(const QString &userId, httplib::Response &res)
{
    QJsonArray items;
    for (const LinkRecord &link : m_links.library(userId))
        items.append(m_links.libraryItemJson(link));
    HttpReply::json(res, 200, items);
}

void LibraryApi::setFolder(const QString &userId, const httplib::Request &req, httplib::Response &res)
{
    // Ownership is checked before the body is parsed, so a slug the caller does not own is refused
    // whatever the body holds.
    const LinkRecord link = m_links.requireOwned(HttpReply::capture(req, 1), userId);
    // A JSON null gives an empty optional, which skips the folder check and is passed on unchanged
    // to LinkStore::setFolder.
    const std::optional<qint64> folderId = JsonBody::parse(req.body).integerOrNull("folderId");
    // A folder owned by someone else is filtered out by folder() and is reported exactly like one
    // that does not exist.
    if (folderId && !folder(userId, *folderId))
        throw HttpError::notFound(QStringLiteral("There is no folder %1.").arg(*folderId));
    m_links.setFolder(link.slug, folderId);
    HttpReply::noContent(res);
}

void LibraryApi::assignViewers(const QString &userId, const httplib::Request &req, httplib::Response &res)
{
    const LinkRecord link = m_links.requireOwned(HttpReply::capture(req, 1), userId);
    // The body is parsed before the published check, so a malformed selection is reported even for
    // an unpublished link.
    const ViewerSelection selection = ViewerSelection::fromBody(JsonBody::parse(req.body), true);
    if (!link.isPublished())
        throw HttpError::conflict(QStringLiteral("\u201C%1\u201D has not been published yet.").arg(link.title));
    m_viewers.assign(link.slug, userId, selection);
    // The link is read again after assigning, so the reply reflects the stored state.
    HttpReply::json(res, 200, m_links.shareLinkJson(*m_links.find(link.slug)));
}

void LibraryApi::listFolders(const QString &userId, httplib::Response &res)
{
    const QJsonArray folders = m_context.db.transaction([&] {
        // Ties in sort_order are broken by id, which keeps the order stable from one call to the
        // next.
        SqlStatement rows = m_context.db.query((QByteArray(kFolderQuery) + "WHERE f.owner_id = ? ORDER BY f.sort_order, f.id").constData(), userId);
        QJsonArray list;
        while (rows.next())
            list.append(readFolder(rows));
        return list;
    });
    HttpReply::json(res, 200, folders);
}

void LibraryApi::createFolder(const QString &userId, const httplib::Request &req, httplib::Response &res)
{
    // The name is trimmed before both checks. An all-blank name is therefore empty, and the length
    // limit applies to the trimmed text, counted in QString units.
    const QString name = JsonBody::parse(req.body).text("name").trimmed();
    if (name.isEmpty())
        throw HttpError::badRequest(QStringLiteral("A folder needs a name."));
    if (name.size() > kMaxFolderNameLength)
        throw HttpError::badRequest(QStringLiteral("A folder name can be at most %1 characters long.").arg(kMaxFolderNameLength));
    // The duplicate search and the insert run in one transaction.
    const qint64 id = m_context.db.transaction([&] {
        SqlStatement rows = m_context.db.query("SELECT name FROM folders WHERE owner_id = ?", userId);
        while (rows.next()) {
            // Names are compared in code without regard to case: with "Demos" stored, a new
            // "demos" is refused, and the message quotes the stored spelling "Demos".
            if (rows.text(0).compare(name, Qt::CaseInsensitive) == 0)
                throw HttpError::conflict(QStringLiteral("You already have a folder named \u201C%1\u201D.").arg(rows.text(0)));
        }
        // The new folder goes after the caller's others: with no folders, coalesce gives 0 and
        // sort_order becomes 1; with a highest value of 4, it becomes 5.
        m_context.db.run("INSERT INTO folders (owner_id, name, sort_order, created_at) "
                         "VALUES (?, ?, (SELECT coalesce(max(sort_order), 0) + 1 FROM folders WHERE owner_id = ?1), ?)",
                         userId, name, m_context.clock.nowMs());
        return m_context.db.lastInsertId();
    });
    // The reply is the stored row, read back through the same query the folder list uses, so
    // itemCount starts at 0.
    HttpReply::json(res, 201, *folder(userId, id));
}

std::optional<QJsonObject> LibraryApi::folder(const QString &userId, qint64 folderId) const
{
    // Both id and owner must match, so another user's folder id gives an empty result.
    return m_context.db.transaction([&]() -> std::optional<QJsonObject> {
        SqlStatement row = m_context.db.query((QByteArray(kFolderQuery) + "WHERE f.id = ? AND f.owner_id = ?").constData(), folderId, userId);
        return row.next() ? std::optional(readFolder(row)) : std::nullopt;
    });
}
