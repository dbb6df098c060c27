/*
 * Fills an httplib::Response with compact JSON, an uncached HTML page or an empty 204, and builds
 * the one JSON error shape that error() and errorBody() share. guarded() wraps a route handler: an
 * HttpError becomes a reply with its own status, and any other std::exception is logged to stderr
 * and answered as a 500.
 */
#include "server/http/HttpReply.h"

#include <QJsonDocument>
#include <cstdio>

namespace HttpReply {

void json(httplib::Response &res, int status, const QJsonObject &body)
{
    res.status = status;
    res.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

void json(httplib::Response &res, int status, const QJsonArray &body)
{
    res.status = status;
    res.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

void html(httplib::Response &res, int status, const QString &page)
{
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(page.toStdString(), "text/html; charset=utf-8");
}

void noContent(httplib::Response &res)
{
    res.status = 204;
    res.body.clear();
}

namespace {
// The code field is left out when the error has none, so such a reply carries only title and
// status.
QJsonObject errorJson(const HttpError &error)
{
    QJsonObject body{{QStringLiteral("title"), error.title()}, {QStringLiteral("status"), error.status()}};
    if (!error.code().isEmpty())
        body.insert(QStringLiteral("code"), error.code());
    return body;
}
} // namespace

void error(httplib::Response &res, const HttpError &error)
{
    json(res, error.status(), errorJson(error));
}

std::string errorBody(const HttpError &error)
{
    // The same bytes error() would put in a Response, for a stream that answers by itself.
    return QJsonDocument(errorJson(error)).toJson(QJsonDocument::Compact).toStdString();
}

Handler guarded(Handler handler)
{
    return [handler = std::move(handler)](const httplib::Request &req, httplib::Response &res) {
        try {
            handler(req, res);
        } catch (const HttpError &failure) {
            error(res, failure);
        } catch (const std::exception &failure) {
            std::fprintf(stderr, "tovrika-server: %s %s failed: %s\n", req.method.c_str(), req.path.c_str(), failure.what());
            error(res, HttpError(500, QStringLiteral("The server could not complete the request: %1").arg(QString::fromUtf8(failure.what())),
                                 QStringLiteral("internal_error")));
        }
    };
}

QString capture(const httplib::Request &req, int index)
{
    // Index 0 of matches is the whole matched path, so the route's first capture group is index 1.
    return QString::fromStdString(req.matches[index].str());
}

} // namespace HttpReply
