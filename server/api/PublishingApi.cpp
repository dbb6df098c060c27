/*
 * Serves the publishing calls that turn uploaded blobs into share links. Upload targets and
 * reserved links create a blob record through BlobStore before the client uploads. toGif waits a
 * bounded time on a shared conversion from GifConversions. shareLink validates every field of the
 * body, the caller's blobs and an optional reserved slug first. Only then does it reserve a link
 * if needed, publish the Publication through LinkStore and assign viewers. The file-local helpers
 * each validate one field and throw a bad-request HttpError naming the JSON key.
 */
#include "server/api/PublishingApi.h"

#include "server/StopSignal.h"
#include "server/api/ApiRouter.h"
#include "server/blobs/BlobStore.h"
#include "server/http/JsonBody.h"
#include "server/share/GifConversions.h"
#include "server/share/MediaTools.h"
#include "server/storage/LinkStore.h"
#include "server/storage/ViewerAssignments.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <chrono>

namespace {

// The limit applies to the trimmed title.
constexpr int kMaxTitleLength = 300;
// Blob names and slugs are far shorter; this only keeps nonsense out of error texts.
constexpr int kMaxNameLength = 100;
// BCP 47 tags in practice; a language list or voice list names each language once.
constexpr int kMaxLanguageCodeLength = 35;
// Caps both the caption language list and the voices list.
constexpr int kMaxLanguages = 100;
// Shorter than the program's 180-second wait, so it hears why rather than timing out.
constexpr auto kGifWait = std::chrono::seconds(170);

QString contentType(const JsonBody &body)
{
    // The raw text is capped at 128 characters; the returned value is whatever BlobStore accepts
    // for it, not the raw text.
    const QString type = body.text("contentType", 128);
    const std::optional<QString> accepted = BlobStore::acceptedContentType(type);
    if (!accepted)
        throw HttpError::badRequest(
            QStringLiteral("\"contentType\" must be one of %1, not \u201C%2\u201D.").arg(BlobStore::acceptedContentTypes().join(QStringLiteral(", ")), type.trimmed()));
    return *accepted;
}

std::optional<QString> title(const JsonBody &body)
{
    // An absent or blank title gives nullopt, and callers then fall back to "Untitled recording".
    const std::optional<QString> text = body.optionalText("title");
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    // Measured after trimming: two leading spaces plus 300 characters pass.
    if (text->trimmed().size() > kMaxTitleLength)
        throw HttpError::badRequest(QStringLiteral("\"title\" can be at most %1 characters long.").arg(kMaxTitleLength));
    return text->trimmed();
}

QString languageCode(const QString &code, const char *key)
{
    // The first subtag is 2 or 3 letters, followed by any number of hyphenated 2–8 character
    // alphanumeric subtags. "en-GB" and "pt-BR" pass; "english" (7 letters) and "e" fail.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z]{2,3}(-[A-Za-z0-9]{2,8})*$"));
    // The length cap is tested before the pattern. The key only names the field in the error text.
    if (code.size() > kMaxLanguageCodeLength || !pattern.match(code).hasMatch())
        throw HttpError::badRequest(QStringLiteral("\"%1\" holds \u201C%2\u201D, which is not a language code.").arg(QLatin1String(key), code));
    return code;
}

QString voiceName(const QString &voice, const char *key)
{
    // The comparison is exact and case-sensitive, so "F" is refused.
    if (voice != QLatin1String("f") && voice != QLatin1String("m"))
        throw HttpError::badRequest(QStringLiteral("\"%1\" must be \"f\" or \"m\", not \u201C%2\u201D.").arg(QLatin1String(key), voice));
    return voice;
}

} // namespace

PublishingApi::PublishingApi(ServiceContext &context, BlobStore &blobs, LinkStore &links, ViewerAssignments &viewers, GifConversions &gifs)
    : m_context(context)
    , m_blobs(blobs)
    , m_links(links)
    , m_viewers(viewers)
    , m_gifs(gifs)
{
}

void PublishingApi::registerRoutes(ApiRouter &router)
{
    router.post("/recordings/upload-url", [this](const auto &user, const auto &req, auto &res) { uploadUrl(user, req, res); });
    router.post("/recordings/reserve-link", [this](const auto &user, const auto &req, auto &res) { reserveLink(user, req, res); });
    router.post("/recordings/to-gif", [this](const auto &user, const auto &req, auto &res) { toGif(user, req, res); });
    router.post("/recordings/share-link", [this](const auto &user, const auto &req, auto &res) { shareLink(user, req, res); });
}

void PublishingApi::uploadUrl(const QString &userId, const httplib::Request &req, httplib::Response &res)
{
    const QString type = contentType(JsonBody::parse(req.body));
    // The blob record exists before its upload URL is handed out.
    const QString blobName = m_blobs.create(userId, type);
    HttpReply::json(res, 201, QJsonObject{{QStringLiteral("blobName"), blobName}, {QStringLiteral("uploadUrl"), m_blobs.uploadUrl(blobName)}});
}

void PublishingApi::reserveLink(const QString &userId, const httplib::Request &req, httplib::Response &res)
{
    const JsonBody body = JsonBody::parse(req.body);
    const QString type = contentType(body);
    const bool titleIsDefault = body.boolean("titleIsDefault");
    const QString linkTitle = title(body).value_or(QStringLiteral("Untitled recording"));
    // A blob record is created here too, so the reply carries both the link URL and the upload
    // target. The client can share the link before it uploads.
    const QString blobName = m_blobs.create(userId, type);
    const QString slug = m_links.reserve(userId, linkTitle, titleIsDefault, type, blobName);
    HttpReply::json(res, 201,
                    QJsonObject{{QStringLiteral("slug"), slug},
                                {QStringLiteral("url"), m_links.shareUrl(slug)},
                                {QStringLiteral("blobName"), blobName},
                                {QStringLiteral("uploadUrl"), m_blobs.uploadUrl(blobName)}});
}

void PublishingApi::toGif(const QString &userId, const httplib::Request &req, httplib::Response &res)
{
    // The blob must belong to the caller and be uploaded before its type is checked.
    const BlobRecord source = m_blobs.requireUploaded(JsonBody::parse(req.body).text("blobName", kMaxNameLength), userId);
    if (!source.contentType.startsWith(QLatin1String("video/")))
        throw HttpError::badRequest(QStringLiteral("Only videos can be converted to GIFs; \u201C%1\u201D is %2.").arg(source.name, source.contentType));
    // The shared_future lets this call wait on a conversion of the same source without owning it.
    const std::shared_future<GifConversions::Outcome> conversion = m_gifs.convert(source);
    // The timeout answers 503 with "conversion_pending".
    if (conversion.wait_for(kGifWait) != std::future_status::ready)
        throw HttpError(503, QStringLiteral("The GIF is still being made; ask again in a moment."), QStringLiteral("conversion_pending"));
    const GifConversions::Outcome &outcome = conversion.get();
    // A failed outcome while the stop signal is raised is reported as the service stopping, not as
    // a bad video. Any other outcome without a GIF becomes 422 with the converter's own problem
    // text.
    if (!outcome.gifBlobName && m_context.stop.isRaised())
        throw HttpError(503, QStringLiteral("The service is stopping; ask again once it is back."), QStringLiteral("service_stopping"));
    if (!outcome.gifBlobName)
        throw HttpError(422, outcome.problem, QStringLiteral("conversion_failed"));
    HttpReply::json(res, 200, QJsonObject{{QStringLiteral("blobName"), *outcome.gifBlobName}});
}

void PublishingApi::shareLink(const QString &userId, const httplib::Request &req, httplib::Response &res)
{
    // Everything is checked before anything is stored, so a refused request changes nothing.
    const JsonBody body = JsonBody::parse(req.body);
    // The Publication is filled in step by step as each field is read.
    Publication publication;
    publication.blobName = body.text("blobName", kMaxNameLength);
    publication.titleIsDefault = body.boolean("titleIsDefault");
    publication.title = title(body);
    publication.posterBlob = body.optionalText("posterBlobName", kMaxNameLength);
    publication.durationSeconds = body.optionalInteger("durationSeconds");
    const std::optional<QString> slug = body.optionalText("slug", kMaxNameLength);
    // Zero is allowed; only negative durations are refused.
    if (publication.durationSeconds && *publication.durationSeconds < 0)
        throw HttpError::badRequest(QStringLiteral("\"durationSeconds\" cannot be negative."));

    // Viewers are validated only if some were chosen, but notifyOnStart is copied either way.
    const ViewerSelection selection = ViewerSelection::fromBody(body, false);
    if (selection.hasViewers())
        m_viewers.validate(selection);
    publication.notifyOnStart = selection.notifyOnStart;

    publication.spokenLanguage = body.optionalText("spokenLanguage");
    // Validated only; the stored value is the text as sent.
    if (publication.spokenLanguage)
        languageCode(*publication.spokenLanguage, "spokenLanguage");
    // A "captionLanguages" array wins over the single "captionLanguage"; an empty single value
    // leaves the captions unset.
    if (body.has("captionLanguages")) {
        QJsonArray languages;
        for (const QString &code : body.textArray("captionLanguages", kMaxLanguages, kMaxLanguageCodeLength))
            languages.append(languageCode(code, "captionLanguages"));
        publication.captionLanguages = languages;
    } else if (const auto caption = body.optionalText("captionLanguage"); caption && !caption->isEmpty()) {
        publication.captionLanguages = QJsonArray{languageCode(*caption, "captionLanguage")};
    }
    // The "voices" array wins over the single "voice". Each array item needs a language and an
    // "f"/"m" voice, while the single form stores only a voice with no language.
    if (body.has("voices")) {
        QJsonArray voices;
        const QList<JsonBody> chosen = body.objectArray("voices");
        // The count is checked after all items are read, and every language and voice inside is
        // checked before anything is stored.
        if (chosen.size() > kMaxLanguages)
            throw HttpError::badRequest(QStringLiteral("\"voices\" can hold at most %1 items.").arg(kMaxLanguages));
        for (const JsonBody &voice : chosen)
            voices.append(QJsonObject{{QStringLiteral("language"), languageCode(voice.text("language"), "voices")}, {QStringLiteral("voice"), voiceName(voice.text("voice"), "voices")}});
        publication.voices = voices;
    } else if (const auto voice = body.optionalText("voice"); voice && !voice->isEmpty()) {
        publication.voices = QJsonArray{QJsonObject{{QStringLiteral("voice"), voiceName(*voice, "voice")}}};
    }

    // The main blob and the poster must both belong to the caller and be uploaded. The stored
    // content type comes from the blob record, not from the body.
    const BlobRecord blob = m_blobs.requireUploaded(publication.blobName, userId);
    publication.contentType = blob.contentType;
    if (publication.posterBlob) {
        const BlobRecord poster = m_blobs.requireUploaded(*publication.posterBlob, userId);
        if (!poster.contentType.startsWith(QLatin1String("image/")))
            throw HttpError::badRequest(QStringLiteral("The poster \u201C%1\u201D is %2, not a picture.").arg(poster.name, poster.contentType));
    }
    // A given slug must be one of the caller's reserved links; without one, a new link is reserved
    // below.
    if (slug)
        m_links.requireOwned(*slug, userId);
    // Probed only for videos that came without a duration. The stop signal is passed on to the
    // probe.
    if (!publication.durationSeconds && blob.contentType.startsWith(QLatin1String("video/")))
        publication.durationSeconds = MediaTools::durationSeconds(m_blobs.path(blob.name), m_context.stop);

    // A fresh reservation is made without a blob name; publish then attaches the blob.
    const QString linkSlug = slug ? *slug
                                  : m_links.reserve(userId, publication.title.value_or(QStringLiteral("Untitled recording")), publication.titleIsDefault, blob.contentType,
                                                    std::nullopt);
    // Publishing comes first so the viewers are assigned to a link that already holds the
    // recording.
    m_links.publish(linkSlug, publication);
    if (selection.hasViewers())
        m_viewers.assign(linkSlug, userId, selection);
    HttpReply::json(res, 200, m_links.shareLinkJson(*m_links.find(linkSlug)));
}
