/*
 * Serves the test-only endpoints: adding, listing and clearing injected faults, moving the shared
 * clock forward, and dumping stored tables as JSON. Handlers throw HttpError::badRequest for bad
 * input and are wrapped by HttpReply::guarded. state() does all its reads inside one database
 * transaction. Small helpers turn SQL NULL into JSON null and stored times into ISO text.
 */
#include "server/testhooks/TestHookRoutes.h"

#include "server/Clock.h"
#include "server/http/HttpReply.h"
#include "server/http/JsonBody.h"
#include "server/storage/Database.h"
#include "server/testhooks/FaultInjector.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// The optional* helpers map a NULL column to JSON null rather than an empty string or zero, so a
// test can tell "unset" from "empty".
QJsonValue optionalText(const SqlStatement &row, int column)
{
    return row.isNull(column) ? QJsonValue() : QJsonValue(row.text(column));
}

QJsonValue optionalInteger(const SqlStatement &row, int column)
{
    return row.isNull(column) ? QJsonValue() : QJsonValue(row.integer(column));
}

// Stored times go through the same Clock::isoText used for clock.nowMs(), so they share the
// clock's unit and format.
QJsonValue optionalTime(const SqlStatement &row, int column)
{
    return row.isNull(column) ? QJsonValue() : QJsonValue(Clock::isoText(row.integer(column)));
}

// Text columns holding JSON arrays are parsed back into arrays. Text that does not parse as an
// array comes out as an empty array, not null.
QJsonValue jsonText(const SqlStatement &row, int column)
{
    return row.isNull(column) ? QJsonValue() : QJsonDocument::fromJson(row.text(column).toUtf8()).array();
}

// One JSON array built from every row of a query, each row turned into an object by `read`.
template <typename Read>
QJsonArray rows(Database &db, const char *sql, Read read)
{
    // Rows keep the order of the query's ORDER BY, and a query with no rows gives an empty array.
    SqlStatement statement = db.prepare(sql);
    QJsonArray list;
    while (statement.next())
        list.append(read(statement));
    return list;
}

qint64 count(Database &db, const char *sql)
{
    SqlStatement statement = db.prepare(sql);
    // A query that returns no row counts as 0.
    return statement.next() ? statement.integer(0) : 0;
}

} // namespace

TestHookRoutes::TestHookRoutes(ServiceContext &context, FaultInjector &faults)
    : m_context(context)
    , m_faults(faults)
{
}

void TestHookRoutes::registerRoutes(httplib::Server &server)
{
    // GET and DELETE on the same path use the shared FaultInjector, so a fault added here is
    // visible to every route that calls take().
    server.Post("/_test/faults", HttpReply::guarded([this](const auto &req, auto &res) { addFault(req, res); }));
    server.Get("/_test/faults", HttpReply::guarded([this](const auto &, auto &res) { HttpReply::json(res, 200, m_faults.describe()); }));
    server.Delete("/_test/faults", HttpReply::guarded([this](const auto &, auto &res) {
        m_faults.clear();
        HttpReply::noContent(res);
    }));
    server.Post("/_test/clock", HttpReply::guarded([this](const auto &req, auto &res) { advanceClock(req, res); }));
    server.Get("/_test/state", HttpReply::guarded([this](const auto &, auto &res) { HttpReply::json(res, 200, state()); }));
}

void TestHookRoutes::addFault(const httplib::Request &req, httplib::Response &res)
{
    // Every key is optional. Missing ones fall back to prefix "/", any method, count 1, no delay,
    // no status, no body and no drop. All keys are read before any check runs, so the error
    // reported is the first failing check in the order below.
    const JsonBody body = JsonBody::parse(req.body);
    Fault fault;
    fault.pathPrefix = body.optionalText("pathPrefix").value_or(QStringLiteral("/"));
    fault.method = body.optionalText("method").value_or(QString());
    fault.remaining = static_cast<int>(body.optionalInteger("count").value_or(1));
    fault.delayMs = static_cast<int>(body.optionalInteger("delayMs").value_or(0));
    if (const auto status = body.optionalInteger("status"))
        fault.status = static_cast<int>(*status);
    fault.body = body.optionalText("body").value_or(QString()).toUtf8();
    fault.contentType = body.optionalText("contentType").value_or(QString());
    fault.dropAfterBytes = body.optionalInteger("dropAfterBytes");
    if (!fault.pathPrefix.startsWith(QLatin1Char('/')))
        throw HttpError::badRequest(QStringLiteral("\"pathPrefix\" must start with \"/\"."));
    if (fault.remaining < 1)
        throw HttpError::badRequest(QStringLiteral("\"count\" must be at least 1."));
    if (fault.delayMs < 0 || fault.delayMs > 120000)
        throw HttpError::badRequest(QStringLiteral("\"delayMs\" must be from 0 to 120000."));
    if (fault.status && (*fault.status < 100 || *fault.status > 599))
        throw HttpError::badRequest(QStringLiteral("\"status\" must be an HTTP status from 100 to 599."));
    if (fault.dropAfterBytes && *fault.dropAfterBytes < 0)
        throw HttpError::badRequest(QStringLiteral("\"dropAfterBytes\" cannot be negative."));
    // A fault that would change nothing is refused. For example, {"pathPrefix":"/updates"} alone
    // fails here, while {"delayMs":500} passes and only slows the next matching request.
    if (!fault.status && !fault.dropAfterBytes && fault.delayMs == 0)
        throw HttpError::badRequest(QStringLiteral("A fault needs a \"status\", a \"dropAfterBytes\" or a \"delayMs\"."));
    // The reply carries the new id, and the fault applies from the next matching request on.
    HttpReply::json(res, 201, QJsonObject{{QStringLiteral("id"), m_faults.add(fault)}});
}

void TestHookRoutes::advanceClock(const httplib::Request &req, httplib::Response &res)
{
    const qint64 seconds = JsonBody::parse(req.body).integer("advanceSeconds");
    // Zero is accepted and simply reports the current time. A negative value would move time back,
    // which is refused.
    if (seconds < 0)
        throw HttpError::badRequest(QStringLiteral("The clock only moves forward."));
    m_context.clock.advance(seconds);
    // Answers the time after the move, in the same ISO form as the "now" of state().
    HttpReply::json(res, 200, QJsonObject{{QStringLiteral("now"), Clock::isoText(m_context.clock.nowMs())}});
}

QJsonObject TestHookRoutes::state() const
{
    Database &db = m_context.db;
    // The transaction returns whatever the lambda returns, so the whole snapshot is built from
    // reads in that one transaction.
    return db.transaction([&] {
        QJsonObject state;
        state.insert(QStringLiteral("now"), Clock::isoText(m_context.clock.nowMs()));
        // Only counts are given for people, groups and the token tables. Their rows are not
        // listed.
        state.insert(QStringLiteral("people"), count(db, "SELECT count(*) FROM users"));
        state.insert(QStringLiteral("groups"), count(db, "SELECT count(*) FROM viewer_groups"));
        state.insert(QStringLiteral("tokens"),
                     QJsonObject{{QStringLiteral("accessTokens"), count(db, "SELECT count(*) FROM access_tokens")},
                                 {QStringLiteral("refreshTokens"), count(db, "SELECT count(*) FROM refresh_tokens")},
                                 {QStringLiteral("revokedRefreshTokens"), count(db, "SELECT count(*) FROM refresh_tokens WHERE revoked_at IS NOT NULL")},
                                 {QStringLiteral("authorizationCodes"), count(db, "SELECT count(*) FROM authorization_codes")},
                                 {QStringLiteral("signInSessions"), count(db, "SELECT count(*) FROM sign_in_sessions")}});
        // Size and origin stay null until known, which tests use to see whether a blob was
        // measured or converted.
        state.insert(QStringLiteral("blobs"), rows(db, "SELECT name, owner_id, content_type, size_bytes, converted_from FROM blobs ORDER BY created_at", [](const SqlStatement &row) {
                         return QJsonObject{{QStringLiteral("name"), row.text(0)},
                                            {QStringLiteral("ownerId"), row.text(1)},
                                            {QStringLiteral("contentType"), row.text(2)},
                                            {QStringLiteral("sizeBytes"), optionalInteger(row, 3)},
                                            {QStringLiteral("convertedFrom"), optionalText(row, 4)}};
                     }));
        // The LEFT JOIN keeps links that have no video row yet; for those, videoId comes out null.
        // Caption languages and voices are stored as JSON text and returned as arrays.
        state.insert(QStringLiteral("links"),
                     rows(db,
                          "SELECT l.slug, l.owner_id, l.title, l.title_is_default, l.content_type, l.reserved_blob, l.blob_name, l.poster_blob, l.published_at, "
                          "l.folder_id, l.duration_seconds, l.notify_on_start, l.ask_seen_proof, l.ask_quiz, l.question_count, l.spoken_language, "
                          "l.caption_languages, l.voices, v.id FROM links l LEFT JOIN videos v ON v.slug = l.slug ORDER BY l.created_at",
                          [](const SqlStatement &row) {
                              return QJsonObject{{QStringLiteral("slug"), row.text(0)},
                                                 {QStringLiteral("ownerId"), row.text(1)},
                                                 {QStringLiteral("title"), row.text(2)},
                                                 {QStringLiteral("titleIsDefault"), row.boolean(3)},
                                                 {QStringLiteral("contentType"), row.text(4)},
                                                 {QStringLiteral("reservedBlobName"), optionalText(row, 5)},
                                                 {QStringLiteral("blobName"), optionalText(row, 6)},
                                                 {QStringLiteral("posterBlobName"), optionalText(row, 7)},
                                                 {QStringLiteral("publishedAt"), optionalTime(row, 8)},
                                                 {QStringLiteral("folderId"), optionalInteger(row, 9)},
                                                 {QStringLiteral("durationSeconds"), optionalInteger(row, 10)},
                                                 {QStringLiteral("notifyOnStart"), row.boolean(11)},
                                                 {QStringLiteral("askSeenProof"), row.boolean(12)},
                                                 {QStringLiteral("askQuiz"), row.boolean(13)},
                                                 {QStringLiteral("questionCount"), row.integer(14)},
                                                 {QStringLiteral("spokenLanguage"), optionalText(row, 15)},
                                                 {QStringLiteral("captionLanguages"), jsonText(row, 16)},
                                                 {QStringLiteral("voices"), jsonText(row, 17)},
                                                 {QStringLiteral("videoId"), optionalInteger(row, 18)}};
                          }));
        // Sorting by video and then viewer key keeps the output stable between runs, whatever
        // order the rows were written in.
        state.insert(QStringLiteral("assignments"),
                     rows(db, "SELECT video_id, viewer_key, user_id, email, via_group, opened_at, finished_at FROM viewer_assignments ORDER BY video_id, viewer_key",
                          [](const SqlStatement &row) {
                              return QJsonObject{{QStringLiteral("videoId"), row.integer(0)},
                                                 {QStringLiteral("viewer"), row.text(1)},
                                                 {QStringLiteral("userId"), optionalText(row, 2)},
                                                 {QStringLiteral("email"), row.text(3)},
                                                 {QStringLiteral("viaGroupId"), optionalText(row, 4)},
                                                 {QStringLiteral("openedAt"), optionalTime(row, 5)},
                                                 {QStringLiteral("finishedAt"), optionalTime(row, 6)}};
                          }));
        // Each video's quiz as stored: sent or not, and every question with its choices.
        QJsonArray quizzes = rows(db, "SELECT id, quiz_started_at, quiz_confirmed_at, quiz_auto_confirm FROM videos WHERE quiz_started_at IS NOT NULL ORDER BY id",
                                  [](const SqlStatement &row) {
                                      // Only videos whose quiz has started are listed here; the
                                      // rest get no quiz entry at all.
                                      return QJsonObject{{QStringLiteral("videoId"), row.integer(0)},
                                                         {QStringLiteral("startedAt"), optionalTime(row, 1)},
                                                         {QStringLiteral("confirmedAt"), optionalTime(row, 2)},
                                                         {QStringLiteral("autoConfirm"), row.boolean(3)}};
                                  });
        // A second pass fills in each quiz's questions. QJsonArray hands out values, so each
        // object is copied out, extended and written back at index i.
        for (qsizetype i = 0; i < quizzes.size(); ++i) {
            QJsonObject quiz = quizzes.at(i).toObject();
            // Questions come in their stored position order, and a quiz with none gets an empty
            // "questions" array.
            SqlStatement questions = db.query("SELECT id, text, options, correct_index, included, recommended, is_custom FROM quiz_questions WHERE video_id = ? ORDER BY position",
                                              quiz.value(QStringLiteral("videoId")).toInteger());
            QJsonArray list;
            while (questions.next())
                list.append(QJsonObject{{QStringLiteral("id"), questions.integer(0)},
                                        {QStringLiteral("text"), questions.text(1)},
                                        {QStringLiteral("options"), jsonText(questions, 2)},
                                        {QStringLiteral("correctIndex"), questions.integer(3)},
                                        {QStringLiteral("included"), questions.boolean(4)},
                                        {QStringLiteral("recommended"), questions.boolean(5)},
                                        {QStringLiteral("isCustom"), questions.boolean(6)}});
            quiz.insert(QStringLiteral("questions"), list);
            quizzes[i] = quiz;
        }
        state.insert(QStringLiteral("quizzes"), quizzes);
        // Events are listed by id. A null viewerId or userAgent means the event was stored without
        // one.
        state.insert(QStringLiteral("linkEvents"), rows(db, "SELECT slug, event, viewer_id, at, user_agent FROM link_events ORDER BY id", [](const SqlStatement &row) {
                         return QJsonObject{{QStringLiteral("slug"), row.text(0)},
                                            {QStringLiteral("event"), row.text(1)},
                                            {QStringLiteral("viewerId"), optionalText(row, 2)},
                                            {QStringLiteral("at"), Clock::isoText(row.integer(3))},
                                            {QStringLiteral("userAgent"), optionalText(row, 4)}};
                     }));
        // Folders are listed by id, and sortOrder is reported separately, so tests can check the
        // stored order apart from the order of creation.
        state.insert(QStringLiteral("folders"), rows(db, "SELECT id, owner_id, name, sort_order FROM folders ORDER BY id", [](const SqlStatement &row) {
                         return QJsonObject{{QStringLiteral("id"), row.integer(0)},
                                            {QStringLiteral("ownerId"), row.text(1)},
                                            {QStringLiteral("name"), row.text(2)},
                                            {QStringLiteral("sortOrder"), row.integer(3)}};
                     }));
        // Each report is returned with its full log text, and "automatic" tells sent-on-its-own
        // reports from ones a person sent.
        state.insert(QStringLiteral("diagnostics"), rows(db, "SELECT user_id, platform, version, log, automatic, received_at FROM diagnostics ORDER BY id", [](const SqlStatement &row) {
                         return QJsonObject{{QStringLiteral("userId"), row.text(0)},
                                            {QStringLiteral("platform"), row.text(1)},
                                            {QStringLiteral("version"), row.text(2)},
                                            {QStringLiteral("log"), row.text(3)},
                                            {QStringLiteral("automatic"), row.boolean(4)},
                                            {QStringLiteral("receivedAt"), Clock::isoText(row.integer(5))}};
                     }));
        // Auth events carry no user id, only the platform, version, event, code and hint as
        // stored.
        state.insert(QStringLiteral("authEvents"), rows(db, "SELECT platform, version, event, code, hint, received_at FROM auth_events ORDER BY id", [](const SqlStatement &row) {
                         return QJsonObject{{QStringLiteral("platform"), row.text(0)},
                                            {QStringLiteral("version"), row.text(1)},
                                            {QStringLiteral("event"), row.text(2)},
                                            {QStringLiteral("code"), row.text(3)},
                                            {QStringLiteral("hint"), row.text(4)},
                                            {QStringLiteral("receivedAt"), Clock::isoText(row.integer(5))}};
                     }));
        // The finished object becomes the transaction's result, and so the reply body of GET
        // /_test/state.
        return state;
    });
}
