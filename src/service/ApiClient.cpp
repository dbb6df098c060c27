/*
 * Talks to the service's HTTP API for the signed-in user. Each JSON endpoint builds its body and
 * calls send or post, some with their operation handed to withTransportRetry with a count of 3.
 * sendRaw resolves a relative path under the API base and calls requestOnce for a bearer token and
 * one exchange. It tries again once on 401 after expiring the cached token, and turns statuses
 * outside 2xx into ApiError. Blob uploads are checked here, then run through BlobUpload rather
 * than QNetworkAccessManager. Each upload carries a cancel flag shared with this object, which the
 * destructor raises.
 */
#include "service/ApiClient.h"

#include "service/BlobUpload.h"
#include "support/AppVersion.h"
#include "support/Config.h"
#include "auth/AuthError.h"
#include "auth/AuthService.h"
#include "platform/SettingsStore.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>
#include <qcorofuture.h>
#include <qcoronetworkreply.h>
#include <qcorotimer.h>

namespace {
// The transfer limit handed to each blob upload, and the shorter limit for the auth-event report,
// both in seconds.
constexpr int kUploadTimeoutSeconds = 600;
constexpr int kAuthEventTimeoutSeconds = 8;
const QString kPlatform = QStringLiteral("Linux");

// IDs are sent upper-cased, whatever case the caller holds them in.
QJsonArray upperCaseIds(const QStringList &ids)
{
    QJsonArray array;
    for (const QString &id : ids)
        array.append(id.toUpper());
    return array;
}

QString userAgent()
{
    return QStringLiteral("Tovrika/%1 (%2)").arg(AppVersion::shortVersion(), AppVersion::buildNumber());
}
} // namespace

// The cancel flag is held through a shared pointer, and each upload request is built with that
// pointer.
ApiClient::ApiClient(AuthService &auth, QNetworkAccessManager &network, SettingsStore &settings, QObject *parent)
    : QObject(parent)
    , m_auth(auth)
    , m_network(network)
    , m_settings(settings)
    , m_uploadsCancelled(std::make_shared<std::atomic<bool>>(false))
{
}

ApiClient::~ApiClient()
{
    // Uploads still running have nobody left to tell.
    m_uploadsCancelled->store(true);
}

// Maps Qt network errors to negative numeric codes. Errors not listed become -1, which isTransient
// does not count.
int ApiClient::urlErrorCode(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::TimeoutError: return -1001;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError: return -1004;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
    // A connection reset while a body is being sent arrives without a more precise error.
    case QNetworkReply::UnknownNetworkError: return -1005;
    case QNetworkReply::HostNotFoundError: return -1006;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError: return -1009;
    case QNetworkReply::OperationCanceledError: return -999;
    case QNetworkReply::SslHandshakeFailedError: return -1200;
    default: return -1;
    }
}

// Only the codes for time-out, refused or closed connection, unknown host and lost network count.
// Cancellation -999, TLS failure -1200 and -1 do not.
bool ApiClient::isTransient(int code)
{
    return code == -1001 || code == -1004 || code == -1005 || code == -1006 || code == -1009;
}

QCoro::Task<> ApiClient::waitMs(int ms)
{
    // The timer is local to the coroutine frame, so it lives exactly as long as the wait.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(ms);
    co_await timer;
}

QCoro::Task<ApiClient::Exchange> ApiClient::requestOnce(QString method, QUrl url, QByteArray body, bool hasBody, int timeoutSeconds)
{
    // A token, signing in once when the refresh needs the user.
    QString token;
    // Only needsInteraction is caught, which leaves token empty so the sign-in below runs. Any
    // other AuthError propagates.
    try {
        token = co_await m_auth.validToken();
    } catch (const AuthError &error) {
        if (error.kind() != AuthError::Kind::needsInteraction)
            throw;
    }
    // An empty token leads to exactly one interactive sign-in and a second token fetch. A failure
    // of that fetch is not caught here.
    if (token.isEmpty()) {
        co_await m_auth.signIn();
        token = co_await m_auth.validToken();
    }

    QNetworkRequest request(url);
    // The limit is converted to milliseconds, and the reply is aborted when no data moves for that
    // long.
    request.setTransferTimeout(timeoutSeconds * 1000);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    if (hasBody)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QElapsedTimer clock;
    clock.start();
    QNetworkReply *reply = co_await m_network.sendCustomRequest(request, method.toLatin1(), body);
    // The awaited reply has already finished. deleteLater lets it still be read in this frame and
    // frees it later from the event loop.
    reply->deleteLater();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No HTTP status means no response was received. A network error becomes a TransportError
    // carrying the elapsed time and the limit in milliseconds; otherwise a generic transport
    // ApiError is thrown.
    if (!status.isValid()) {
        if (reply->error() != QNetworkReply::NoError)
            throw TransportError::fromReply(*reply, clock.elapsed(), qint64(timeoutSeconds) * 1000);
        throw ApiError::transport(L10n::tr(QStringLiteral("No response from the server.")));
    }
    // Any status, errors included, is returned with its body; sendRaw judges it.
    Exchange exchange{status.toInt(), reply->readAll()};
    co_return exchange;
}

QCoro::Task<QByteArray> ApiClient::sendRaw(QString method, QString path, QByteArray body, bool hasBody, int timeoutSeconds)
{
    // The path is a relative reference under the API base; a bad one sends nothing.
    const QUrl relative(path, QUrl::StrictMode);
    // StrictMode rejects malformed paths, spaces are refused explicitly, and absolute URLs are
    // refused, so a path cannot carry the bearer token to a host other than the API base.
    if (!relative.isValid() || path.contains(QLatin1Char(' ')) || !relative.isRelative())
        throw ApiError::transport(L10n::tr(QStringLiteral("Bad request path.")));
    QUrl base = Config::apiBase();
    base.setPath(base.path() + QLatin1Char('/'));
    const QUrl url = base.resolved(relative);

    Exchange reply = co_await requestOnce(method, url, body, hasBody, timeoutSeconds);
    // A first 401 is checked for update_required, then the token's expiry is forced into the past
    // and the request is sent once more. A second 401 signs out, runs onSessionExpired when it is
    // set, and throws.
    if (reply.status == 401) {
        throwIfUpdateRequired(reply.body);
        // The cached token may be stale: expire it so the next one comes from the refresh token.
        m_auth.expiresAt = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
        reply = co_await requestOnce(method, url, body, hasBody, timeoutSeconds);
        if (reply.status == 401) {
            throwIfUpdateRequired(reply.body);
            FileLog::write(QStringLiteral("session expired: API rejected a freshly refreshed token"));
            m_auth.signOut();
            if (m_auth.onSessionExpired)
                m_auth.onSessionExpired();
            throw AuthError::sessionExpired();
        }
    }
    // Any other status outside 200–299 throws ApiError::http, with the JSON body's title when that
    // is a string and without it otherwise.
    if (reply.status < 200 || reply.status > 299) {
        const QJsonValue title = QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("title"));
        throw ApiError::http(reply.status, title.isString() ? std::optional(title.toString()) : std::nullopt);
    }
    QByteArray replyBody = reply.body;
    co_return replyBody;
}

void ApiClient::throwIfUpdateRequired(const QByteArray &body)
{
    // Throws only when the body's code field is exactly update_required. A body that is not JSON
    // reads as an empty object and passes.
    if (QJsonDocument::fromJson(body).object().value(QStringLiteral("code")).toString() == QLatin1String("update_required")) {
        FileLog::write(QStringLiteral("update required: API rejected this app version"));
        throw ApiError::updateRequired();
    }
}

// ---- Endpoints ----

QCoro::Task<UploadTicket> ApiClient::createUploadUrl(QString contentType)
{
    // The lambda makes a new task each time it is called, so every attempt sends a fresh request.
    // It captures contentType by value.
    const auto operation = [this, contentType]() -> QCoro::Task<UploadTicket> {
        return post<UploadTicket>(QStringLiteral("recordings/upload-url"), {{QStringLiteral("contentType"), contentType}});
    };
    co_return co_await withTransportRetry<UploadTicket>(3, operation);
}

QCoro::Task<ReservedLink> ApiClient::reserveLink(QString contentType, std::optional<QString> title, bool titleIsDefault)
{
    QJsonObject body{{QStringLiteral("contentType"), contentType}, {QStringLiteral("titleIsDefault"), titleIsDefault}};
    if (title)
        body.insert(QStringLiteral("title"), *title);
    const auto operation = [this, body]() -> QCoro::Task<ReservedLink> {
        return send<ReservedLink>(QStringLiteral("POST"), QStringLiteral("recordings/reserve-link"), body, 30);
    };
    co_return co_await withTransportRetry<ReservedLink>(3, operation);
}

QCoro::Task<QString> ApiClient::convertToGif(QString blobName)
{
    const QJsonObject body{{QStringLiteral("blobName"), blobName}};
    // No retry here, and a 180 s limit instead of 30.
    const GifBlob gif = co_await send<GifBlob>(QStringLiteral("POST"), QStringLiteral("recordings/to-gif"), body, 180);
    co_return gif.blobName;
}

QCoro::Task<ShareLink> ApiClient::createShareLink(ShareRequest request)
{
    QJsonObject body{{QStringLiteral("blobName"), request.blobName}, {QStringLiteral("titleIsDefault"), request.titleIsDefault}};
    if (request.title)
        body.insert(QStringLiteral("title"), *request.title);
    if (request.posterBlobName)
        body.insert(QStringLiteral("posterBlobName"), *request.posterBlobName);
    if (request.slug)
        body.insert(QStringLiteral("slug"), *request.slug);
    if (request.durationSeconds)
        body.insert(QStringLiteral("durationSeconds"), *request.durationSeconds);

    // Viewer fields are sent only when the selection chooses someone. Otherwise only notifyOnStart
    // is sent, taken from the stored setting and false when unset.
    if (request.viewers && request.viewers->choosesAnyone()) {
        const ViewerSelection &viewers = *request.viewers;
        body.insert(QStringLiteral("individualUserIds"), upperCaseIds(viewers.individualUserIds));
        body.insert(QStringLiteral("groupIds"), upperCaseIds(viewers.groupIds));
        body.insert(QStringLiteral("customerEmails"), QJsonArray::fromStringList(viewers.customerEmails));
        body.insert(QStringLiteral("askSeenProof"), viewers.askSeenProof);
        body.insert(QStringLiteral("askQuiz"), viewers.askQuiz);
        body.insert(QStringLiteral("questionCount"), viewers.questionCount);
        body.insert(QStringLiteral("notifyOnStart"), viewers.notifyOnStart);
    } else {
        body.insert(QStringLiteral("notifyOnStart"), m_settings.boolValue(QStringLiteral("notifyOnStart")).value_or(false));
    }

    const auto &plan = request.translation;
    // A translation plan with captions or voices replaces the single captionLanguage and voice
    // fields. An absent or empty plan falls back to those, each sent only when non-empty.
    if (plan && (!plan->captions.isEmpty() || !plan->voices.isEmpty())) {
        QJsonArray voices;
        for (const TranslationVoice &voice : plan->voices)
            voices.append(QJsonObject{{QStringLiteral("language"), voice.language}, {QStringLiteral("voice"), voice.voice}});
        body.insert(QStringLiteral("spokenLanguage"), plan->spoken);
        body.insert(QStringLiteral("captionLanguages"), QJsonArray::fromStringList(plan->captions));
        body.insert(QStringLiteral("voices"), voices);
    } else {
        if (request.captionLanguage && !request.captionLanguage->isEmpty())
            body.insert(QStringLiteral("captionLanguage"), *request.captionLanguage);
        if (request.voice && !request.voice->isEmpty())
            body.insert(QStringLiteral("voice"), *request.voice);
    }
    const auto operation = [this, body]() -> QCoro::Task<ShareLink> {
        return send<ShareLink>(QStringLiteral("POST"), QStringLiteral("recordings/share-link"), body, 30);
    };
    co_return co_await withTransportRetry<ShareLink>(3, operation);
}

QCoro::Task<ShareLink> ApiClient::assignViewers(QString slug, ViewerSelection viewers)
{
    const QJsonObject body{{QStringLiteral("askSeenProof"), viewers.askSeenProof},
                           {QStringLiteral("askQuiz"), viewers.askQuiz},
                           {QStringLiteral("questionCount"), viewers.questionCount},
                           {QStringLiteral("notifyOnStart"), viewers.notifyOnStart},
                           {QStringLiteral("individualUserIds"), upperCaseIds(viewers.individualUserIds)},
                           {QStringLiteral("groupIds"), upperCaseIds(viewers.groupIds)},
                           {QStringLiteral("customerEmails"), QJsonArray::fromStringList(viewers.customerEmails)}};
    co_return co_await send<ShareLink>(QStringLiteral("POST"), QStringLiteral("recordings/links/%1/viewers").arg(slug), body, 30);
}

QCoro::Task<EmptyOk> ApiClient::setCaptureFolder(QString slug, std::optional<qint64> folderId)
{
    // An absent folderId is sent as JSON null.
    const QJsonObject body{{QStringLiteral("folderId"), folderId ? QJsonValue(*folderId) : QJsonValue(QJsonValue::Null)}};
    co_return co_await send<EmptyOk>(QStringLiteral("PATCH"), QStringLiteral("recordings/links/%1/folder").arg(slug), body, 30);
}

QCoro::Task<QList<LibraryItem>> ApiClient::listLibrary()
{
    co_return co_await send<QList<LibraryItem>>(QStringLiteral("GET"), QStringLiteral("recordings/links"), std::nullopt, 30);
}

QCoro::Task<QList<VideoFolder>> ApiClient::listFolders()
{
    co_return co_await send<QList<VideoFolder>>(QStringLiteral("GET"), QStringLiteral("folders"), std::nullopt, 30);
}

QCoro::Task<VideoFolder> ApiClient::createFolder(QString name)
{
    const QJsonObject body{{QStringLiteral("name"), name}};
    co_return co_await send<VideoFolder>(QStringLiteral("POST"), QStringLiteral("folders"), body, 30);
}

QCoro::Task<QList<DirectoryUser>> ApiClient::searchUsers(QString query)
{
    // Percent-encoding keeps characters like & and # inside the q parameter; for example, a&b
    // becomes a%26b.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(query));
    co_return co_await send<QList<DirectoryUser>>(QStringLiteral("GET"), QStringLiteral("users/search?q=") + encoded,
                                                  std::nullopt, 30);
}

QCoro::Task<QList<VideoGroup>> ApiClient::listGroups()
{
    co_return co_await send<QList<VideoGroup>>(QStringLiteral("GET"), QStringLiteral("groups"), std::nullopt, 30);
}

QCoro::Task<QuizStatus> ApiClient::quizStatus(qint64 videoId)
{
    co_return co_await send<QuizStatus>(QStringLiteral("GET"), QStringLiteral("videos/%1/quiz").arg(videoId), std::nullopt, 30);
}

QCoro::Task<QuizStatus> ApiClient::confirmQuiz(qint64 videoId, QList<qint64> includedIds, QList<QuizDraft> custom,
                                               bool useRecommended, bool autoConfirm)
{
    QJsonArray ids;
    for (const qint64 id : includedIds)
        ids.append(id);
    QJsonObject body{{QStringLiteral("includedIds"), ids}, {QStringLiteral("useRecommended"), useRecommended},
                     {QStringLiteral("autoConfirm"), autoConfirm}};
    if (!custom.isEmpty()) {
        QJsonArray drafts;
        for (const QuizDraft &draft : custom)
            drafts.append(QJsonObject{{QStringLiteral("text"), draft.text},
                                      {QStringLiteral("options"), QJsonArray::fromStringList(draft.options)},
                                      {QStringLiteral("correctIndex"), draft.correctIndex}});
        body.insert(QStringLiteral("customQuestions"), drafts);
    }
    co_return co_await send<QuizStatus>(QStringLiteral("POST"), QStringLiteral("videos/%1/quiz").arg(videoId), body, 30);
}

QCoro::Task<EmptyOk> ApiClient::sendDiagnostics(QString log, bool automatic)
{
    const QJsonObject body{{QStringLiteral("platform"), kPlatform},
                           {QStringLiteral("version"), AppVersion::label()},
                           {QStringLiteral("log"), log},
                           {QStringLiteral("automatic"), automatic}};
    co_return co_await send<EmptyOk>(QStringLiteral("POST"), QStringLiteral("support/desktop-logs"), body, 30);
}

void ApiClient::reportAuthEvent(const QString &event, const QString &code, const QString &hint)
{
    // Unlike sendRaw, the path is appended directly to the base's path and no token is sent.
    QUrl url = Config::apiBase();
    url.setPath(url.path() + QStringLiteral("/support/desktop-auth"));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    request.setTransferTimeout(kAuthEventTimeoutSeconds * 1000);
    const QJsonObject body{{QStringLiteral("platform"), kPlatform}, {QStringLiteral("version"), AppVersion::label()},
                           {QStringLiteral("event"), event},       {QStringLiteral("code"), code},
                           {QStringLiteral("hint"), hint}};
    QNetworkReply *reply = m_network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // The reply is not awaited and its result is ignored; it deletes itself once finished.
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

// ---- Blob upload ----

QCoro::Task<> ApiClient::uploadBlob(const QString &filePath, const QString &uploadUrl, const QString &contentType,
                                    const std::function<void(double)> &progress)
{
    return uploadWithRetry(filePath, uploadUrl, contentType, progress);
}

QCoro::Task<> ApiClient::uploadWithRetry(QString filePath, QString uploadUrl, QString contentType,
                                         std::function<void(double)> progress)
{
    const QUrl url(uploadUrl, QUrl::StrictMode);
    // The URL must be absolute with a host, and a missing or empty file fails before any attempt.
    // Both checks give the same generic message, and only the file name is logged.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        throw ApiError::transport(L10n::tr(QStringLiteral("Bad upload URL.")));
    const QFileInfo info(filePath);
    if (!info.exists() || info.size() <= 0) {
        FileLog::write(QStringLiteral("upload skipped: %1 is missing or empty").arg(info.fileName()));
        throw ApiError::transport(L10n::tr(QStringLiteral("Upload failed")));
    }
    // Every value is captured by copy, so each attempt gets its own task built from the same
    // inputs.
    const auto operation = [this, filePath, url, contentType, progress]() -> QCoro::Task<> {
        return uploadOnce(filePath, url, contentType, progress);
    };
    co_await withTransportRetry<void>(3, operation);
}

QCoro::Task<> ApiClient::uploadOnce(QString filePath, QUrl url, QString contentType, std::function<void(double)> progress)
{
    // Qt's HTTP stack moves a body through its event loops in small pieces and reached half
    // the wire's speed: libcurl sends it from a thread of its own.
    BlobUpload::Request request{filePath, url.toEncoded(), contentType, userAgent(), kUploadTimeoutSeconds, progress,
                                m_uploadsCancelled};
    // The request carries the shared cancel flag and the 600 s limit, and passes the progress
    // callback on unchanged.
    QFuture<BlobUpload::Outcome> sending = BlobUpload::start(std::move(request));
    const BlobUpload::Outcome outcome = co_await sending;
    // An unreadable file gets the same generic message as the check in uploadWithRetry.
    if (outcome.fileUnreadable) {
        FileLog::write(QStringLiteral("upload skipped: %1 is missing or empty").arg(QFileInfo(filePath).fileName()));
        throw ApiError::transport(L10n::tr(QStringLiteral("Upload failed")));
    }
    // Without a status the cause (TLS, proxy, unknown host, time-out) is what the user needs.
    if (!outcome.httpStatus)
        throw TransportError(outcome.error, outcome.errorText);
    const int code = *outcome.httpStatus;
    // A status outside 200–299 becomes a transport ApiError naming the code; for example, 403
    // gives Upload failed (HTTP 403).
    if (code < 200 || code > 299)
        throw ApiError::transport(L10n::text(QStringLiteral("Upload failed (HTTP {status})."), {{QStringLiteral("status"), QString::number(code)}}));
}
