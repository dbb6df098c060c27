/*
 * Lets the owner of a video read its quiz status and confirm its quiz through QuizBook. Both
 * routes resolve the video id through ownedVideo before calling QuizBook.
 */
#include "server/api/QuizApi.h"

#include "server/api/ApiRouter.h"
#include "server/http/JsonBody.h"
#include "server/storage/QuizBook.h"

QuizApi::QuizApi(QuizBook &quizzes)
    : m_quizzes(quizzes)
{
}

void QuizApi::registerRoutes(ApiRouter &router)
{
    router.get(R"(/videos/(\d+)/quiz)", [this](const QString &userId, const httplib::Request &req, httplib::Response &res) {
        HttpReply::json(res, 200, m_quizzes.status(ownedVideo(userId, req)));
    });
    router.post(R"(/videos/(\d+)/quiz)", [this](const QString &userId, const httplib::Request &req, httplib::Response &res) {
        // Ownership is settled before the body is parsed.
        const qint64 videoId = ownedVideo(userId, req);
        HttpReply::json(res, 200, m_quizzes.confirm(videoId, JsonBody::parse(req.body)));
    });
}

qint64 QuizApi::ownedVideo(const QString &userId, const httplib::Request &req) const
{
    bool ok = false;
    // The \d+ route pattern keeps the capture numeric, but a number too large for qint64 still
    // fails conversion.
    const qint64 videoId = HttpReply::capture(req, 1).toLongLong(&ok);
    // An unparsable id and another user's video give the same 404, so the reply does not reveal
    // which videos exist.
    if (!ok || m_quizzes.owner(videoId) != userId)
        throw HttpError::notFound(QStringLiteral("There is no video %1.").arg(HttpReply::capture(req, 1)));
    return videoId;
}
