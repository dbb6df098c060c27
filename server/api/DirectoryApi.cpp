/*
 * Answers the two directory API calls, both behind the gate. A user search needs the "q"
 * parameter, is limited to kMaxQueryLength characters, and returns at most kMaxResults people as
 * id, display name and e-mail. The group list marks which groups the caller owns.
 */
#include "server/api/DirectoryApi.h"

#include "server/api/ApiRouter.h"
#include "server/storage/Directory.h"

#include <QJsonArray>

DirectoryApi::DirectoryApi(const Directory &directory)
    : m_directory(directory)
{
}

void DirectoryApi::registerRoutes(ApiRouter &router)
{
    router.get("/users/search", [this](const QString &, const httplib::Request &req, httplib::Response &res) {
        // A missing "q" is refused. An empty one is present and is passed on to the search.
        if (!req.has_param("q"))
            throw HttpError::badRequest(QStringLiteral("The search needs a query parameter \"q\"."));
        const QString query = QString::fromStdString(req.get_param_value("q"));
        if (query.size() > kMaxQueryLength)
            throw HttpError::badRequest(QStringLiteral("A search can be at most %1 characters long.").arg(kMaxQueryLength));
        QJsonArray people;
        for (const DirectoryPerson &person : m_directory.search(query, kMaxResults))
            people.append(QJsonObject{{QStringLiteral("id"), person.id}, {QStringLiteral("displayName"), person.displayName}, {QStringLiteral("email"), person.email}});
        HttpReply::json(res, 200, people);
    });
    router.get("/groups", [this](const QString &userId, const httplib::Request &, httplib::Response &res) {
        QJsonArray groups;
        for (const DirectoryGroup &group : m_directory.groups()) {
            QJsonObject json{{QStringLiteral("id"), group.id},
                             {QStringLiteral("name"), group.name},
                             {QStringLiteral("isOwner"), group.ownerId == userId},
                             {QStringLiteral("isExclusionList"), group.isExclusionList}};
            // A group without a description omits the key entirely instead of sending null.
            if (group.description)
                json.insert(QStringLiteral("description"), *group.description);
            groups.append(json);
        }
        HttpReply::json(res, 200, groups);
    });
}
