/*
 * Serves the public pages under /v/<slug>. registerRoutes binds each route to a handler. Each
 * handler finds its link, then either builds HTML with pageHtml and stageHtml or hands a file to
 * streamFile. streamFile answers ranges through ByteRange and reads the file lazily. record logs
 * views as events and, for signed-in viewers, on their viewer assignment. Thumbnails are made
 * through MediaTools on first request and kept in the data folder. The style and script have their
 * own routes because kPagePolicy admits only same-origin files, not inline code.
 */
#include "server/share/SharePages.h"

#include "server/Clock.h"
#include "server/authority/TokenService.h"
#include "server/blobs/BlobStore.h"
#include "server/http/HttpReply.h"
#include "server/http/JsonBody.h"
#include "server/http/RequestHead.h"
#include "server/share/ByteRange.h"
#include "server/share/MediaTools.h"
#include "server/storage/Database.h"
#include "server/storage/Directory.h"
#include "server/storage/LinkStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <memory>

namespace {

// The most bytes read from disk in one call of streamFile's content provider, however many the
// library asks for.
constexpr qint64 kChunkBytes = 256 * 1024;

const char *kStyle = R"css(
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.5 system-ui, -apple-system, "Segoe UI", Roboto, Ubuntu, sans-serif; background: #0f172a; color: #e2e8f0; }
main { max-width: 1100px; margin: 0 auto; padding: 28px 20px 40px; }
header { display: flex; align-items: center; gap: 10px; color: #a5b4fc; font-weight: 600; margin-bottom: 18px; }
header .dot { width: 22px; height: 22px; border-radius: 50%; background: radial-gradient(circle at 35% 35%, #a5b4fc, #4338ca); }
.stage { background: #020617; border-radius: 14px; overflow: hidden; box-shadow: 0 20px 50px rgba(0, 0, 0, .45); }
video, img.picture { display: block; width: 100%; max-height: 75vh; background: #020617; object-fit: contain; }
h1 { font-size: 24px; margin: 22px 0 4px; color: #f8fafc; }
.meta { color: #94a3b8; }
.waiting { padding: 80px 24px; text-align: center; color: #cbd5e1; }
.translations { margin-top: 14px; color: #cbd5e1; }
.translations a { color: #a5b4fc; }
.translations ul { margin: 4px 0 0; padding-left: 20px; }
)css";

// Tells the service when the viewer reached the end of the video.
const char *kScript = R"js(
var video = document.querySelector('video[data-events]');
if (video) {
  video.addEventListener('ended', function () {
    navigator.sendBeacon(video.dataset.events, new Blob([JSON.stringify({event: 'finished'})], {type: 'application/json'}));
  }, {once: true});
}
)js";

// Only the pages' own script, style and media, so that nothing injected into a page (a
// title, an uploaded file) can run on the service's origin.
const char *kPagePolicy = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; media-src 'self'; connect-src 'self'; "
                          "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The title is escaped here, but body is inserted as given, so callers must escape whatever they
// put in it. Setting refresh makes the page reload every 5 seconds; it is used for recordings
// still uploading.
QString pageHtml(const QString &title, const QString &body, bool refresh)
{
    return QStringLiteral("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">%1"
                          "<title>%2</title><link rel=\"stylesheet\" href=\"/assets/share.css\"></head><body><main>"
                          "<header><span class=\"dot\"></span>Tovrika</header>%3</main></body></html>")
        .arg(refresh ? QStringLiteral("<meta http-equiv=\"refresh\" content=\"5\">") : QString(), title.toHtmlEscaped(), body);
}

void asset(httplib::Response &res, const char *content, const char *contentType)
{
    // The assets are fixed text, so browsers may cache them for an hour.
    res.set_header("Cache-Control", "public, max-age=3600");
    res.set_content(content, contentType);
}

// The English name of a language code: "de" is "German", "pt-BR" "Portuguese (Brazil)".
QString languageName(const QString &code)
{
    // The code is rewritten with "_" (for example "pt_BR") because that is the form QLocale
    // expects. An unknown code gives the C locale and is shown as it stands, and so is an empty
    // code.
    const QLocale locale(QString(code).replace(QLatin1Char('-'), QLatin1Char('_')));
    if (code.isEmpty() || locale.language() == QLocale::C)
        return code;
    QString name = QLocale::languageToString(locale.language());
    // Only a code that has a region gets the region's name added; for example, "pt-BR" adds
    // "(Brazil)".
    if (code.contains(QLatin1Char('-')))
        name += QStringLiteral(" (%1)").arg(QLocale::territoryToString(locale.territory()));
    return name;
}

QString voiceText(const QString &voice)
{
    // Any value other than "m", including an empty one, reads as a woman's voice.
    return voice == QLatin1String("m") ? QStringLiteral("a man's voice") : QStringLiteral("a woman's voice");
}

// Where a spoken copy is watched: by its language, or "voice" for one that names none.
QString copyPath(const QString &base, const SpokenCopy &copy)
{
    // Every copy without a language shares the path ".../spoken/voice", so spokenCopy serves the
    // first such copy.
    return base + QStringLiteral("/spoken/") + (copy.language.isEmpty() ? QStringLiteral("voice") : copy.language);
}

QString copyName(const SpokenCopy &copy)
{
    return copy.language.isEmpty() ? QStringLiteral("Spoken copy") : languageName(copy.language);
}

// The captions and spoken copies asked for the recording, each copy with its own link.
QString translationsHtml(const LinkRecord &link, const QString &base)
{
    // A spoken language on its own is not shown; the section appears only when there are captions
    // or copies.
    if (link.captionLanguages.isEmpty() && link.spokenCopies.isEmpty())
        return {};
    QString html = QStringLiteral("<section class=\"translations\">");
    if (link.spokenLanguage)
        html += QStringLiteral("<p>Spoken in %1</p>").arg(languageName(*link.spokenLanguage).toHtmlEscaped());
    if (!link.captionLanguages.isEmpty()) {
        QStringList names;
        for (const QString &code : link.captionLanguages)
            names << languageName(code).toHtmlEscaped();
        html += QStringLiteral("<p class=\"captions\">Captions: %1</p>").arg(names.join(QStringLiteral(", ")));
    }
    if (!link.spokenCopies.isEmpty()) {
        html += QStringLiteral("<p>Spoken copies:</p><ul class=\"copies\">");
        // The voice text is inserted unescaped, but it is always one of two fixed phrases.
        for (const SpokenCopy &copy : link.spokenCopies)
            html += QStringLiteral("<li><a href=\"%1\">%2</a>, %3</li>")
                        .arg(copyPath(base, copy).toHtmlEscaped(), copyName(copy).toHtmlEscaped(), voiceText(copy.voice));
        html += QStringLiteral("</ul>");
    }
    return html + QStringLiteral("</section>");
}

} // namespace

SharePages::SharePages(ServiceContext &context, LinkStore &links, BlobStore &blobs, const TokenService &tokens)
    : m_context(context)
    , m_links(links)
    , m_blobs(blobs)
    , m_tokens(tokens)
{
    // The folder is created up front because thumbnail() writes its JPEGs into it without creating
    // it.
    QDir().mkpath(m_context.dataDir + QStringLiteral("/thumbnails"));
}

void SharePages::registerRoutes(httplib::Server &server)
{
    // The first group of each pattern is the slug, read by HttpReply::capture(req, 1). The second
    // group of the spoken route is the copy's name.
    server.Get("/v/([^/]+)", HttpReply::guarded([this](const auto &req, auto &res) { page(req, res); }));
    server.Get("/v/([^/]+)/spoken/([^/]+)", HttpReply::guarded([this](const auto &req, auto &res) { spokenCopy(req, res); }));
    server.Get("/v/([^/]+)/media", HttpReply::guarded([this](const auto &req, auto &res) { media(req, res); }));
    server.Get("/v/([^/]+)/poster", HttpReply::guarded([this](const auto &req, auto &res) { poster(req, res); }));
    server.Get("/v/([^/]+)/thumb\\.jpg", HttpReply::guarded([this](const auto &req, auto &res) { thumbnail(req, res); }));
    server.Post("/v/([^/]+)/events", HttpReply::guarded([this](const auto &req, auto &res) { event(req, res); }));
    // These are served without a slug because every page links to them.
    server.Get("/assets/share\\.css", [](const auto &, auto &res) { asset(res, kStyle, "text/css; charset=utf-8"); });
    server.Get("/assets/share\\.js", [](const auto &, auto &res) { asset(res, kScript, "text/javascript; charset=utf-8"); });
}

void SharePages::sendPage(httplib::Response &res, int status, const QString &title, const QString &body, bool reloads) const
{
    HttpReply::html(res, status, pageHtml(title, body, reloads));
    // Every page gets the policy, including the 404 and 410 pages.
    res.set_header("Content-Security-Policy", kPagePolicy);
}

LinkRecord SharePages::publishedLink(const httplib::Request &req) const
{
    const QString slug = HttpReply::capture(req, 1);
    // A malformed slug is never looked up. A missing link and an unpublished link get the same
    // 404.
    const std::optional<LinkRecord> link = LinkStore::isValidSlug(slug) ? m_links.find(slug) : std::nullopt;
    if (!link || !link->isPublished())
        throw HttpError::notFound(QStringLiteral("There is no published recording at this link."));
    return *link;
}

void SharePages::page(const httplib::Request &req, httplib::Response &res)
{
    const QString slug = HttpReply::capture(req, 1);
    const std::optional<LinkRecord> link = LinkStore::isValidSlug(slug) ? m_links.find(slug) : std::nullopt;
    // The checks run in order. An unknown slug gets a 404. A reservation whose upload never
    // finished gets a 410. A recording still uploading gets a 200 page that reloads itself. Only a
    // published recording counts as opened.
    if (!link) {
        sendPage(res, 404, QStringLiteral("Link not found"),
                 QStringLiteral("<div class=\"waiting\"><h1>This link does not exist</h1><p class=\"meta\">Check that it was copied completely.</p></div>"), false);
        return;
    }
    if (link->neverUploaded(m_context.clock.nowMs())) {
        sendPage(res, 410, LinkStore::neverUploadedText(),
                 QStringLiteral("<div class=\"waiting\"><h1>%1</h1><p class=\"meta\">%2 was reserved, but its upload never finished, so there is nothing to "
                                "watch here. Ask the person who shared this link to share it again.</p></div>")
                     .arg(LinkStore::neverUploadedText().toHtmlEscaped(), QStringLiteral("\u201C%1\u201D").arg(link->title).toHtmlEscaped()),
                 false);
        return;
    }
    if (!link->isPublished()) {
        sendPage(res, 200, link->title,
                 QStringLiteral("<div class=\"waiting\"><h1>%1</h1><p class=\"meta\">This recording is still being uploaded. The page reloads by itself.</p></div>")
                     .arg(link->title.toHtmlEscaped()),
                 true);
        return;
    }
    record(*link, QStringLiteral("opened"), req);

    // base is the link's own path; the media, poster, events and copy links are all built from it.
    const QString base = QStringLiteral("/v/") + link->slug;
    const QString body = QStringLiteral("<div class=\"stage\">%1</div><h1>%2</h1><div class=\"meta\">%3</div>%4")
                             .arg(stageHtml(*link, base), link->title.toHtmlEscaped(), sharedBy(*link), translationsHtml(*link, base));
    sendPage(res, 200, link->title, body, false);
}

void SharePages::spokenCopy(const httplib::Request &req, httplib::Response &res)
{
    const LinkRecord link = publishedLink(req);
    const QString wanted = HttpReply::capture(req, 2);
    const QString base = QStringLiteral("/v/") + link.slug;
    for (const SpokenCopy &copy : link.spokenCopies) {
        // Whole paths are compared, so "voice" in the URL matches a copy without a language, and a
        // language code matches the copy in that language.
        if (copyPath(base, copy) != base + QStringLiteral("/spoken/") + wanted)
            continue;
        record(link, QStringLiteral("opened"), req);
        // heading is escaped where it is used. spoken is built from the escaped copy name and a
        // fixed voice phrase.
        const QString heading = QStringLiteral("%1 \u2014 %2").arg(link.title, copyName(copy));
        const QString spoken = copy.language.isEmpty() ? QStringLiteral("Spoken copy with %1").arg(voiceText(copy.voice))
                                                       : QStringLiteral("Spoken copy in %1 with %2").arg(copyName(copy).toHtmlEscaped(), voiceText(copy.voice));
        const QString body = QStringLiteral("<div class=\"stage\">%1</div><h1>%2</h1><div class=\"meta\">%3 &middot; %4</div>"
                                            "<section class=\"translations\"><a href=\"%5\">Watch the original</a></section>")
                                 .arg(stageHtml(link, base), heading.toHtmlEscaped(), spoken, sharedBy(link), base);
        sendPage(res, 200, heading, body, false);
        return;
    }
    throw HttpError::notFound(QStringLiteral("This recording has no spoken copy \u201C%1\u201D.").arg(wanted));
}

QString SharePages::sharedBy(const LinkRecord &link) const
{
    const auto owner = m_context.directory.person(link.ownerId);
    // The creation time is written in English and in UTC, in the form "d MMMM yyyy, HH:mm UTC",
    // the same for every viewer whatever their locale.
    const QString when = QLocale(QLocale::English).toString(QDateTime::fromMSecsSinceEpoch(link.createdAt, Qt::UTC), QStringLiteral("d MMMM yyyy, HH:mm 'UTC'"));
    // An owner the directory does not return is shown as "someone".
    return QStringLiteral("Shared by %1 &middot; %2").arg((owner ? owner->displayName : QStringLiteral("someone")).toHtmlEscaped(), when);
}

QString SharePages::stageHtml(const LinkRecord &link, const QString &base)
{
    // Anything other than a video is shown as an image, loaded from the same media route.
    if (link.itemType() != QLatin1String("video"))
        return QStringLiteral("<img class=\"picture\" src=\"%1/media\" alt=\"%2\">").arg(base, link.title.toHtmlEscaped());
    const QString posterAttribute = link.posterBlob ? QStringLiteral(" poster=\"%1/poster\"").arg(base) : QString();
    // data-events gives kScript the path to post "finished" to. The script is linked rather than
    // inline so that kPagePolicy allows it.
    return QStringLiteral("<video controls playsinline preload=\"metadata\"%1 src=\"%2/media\" data-events=\"%2/events\"></video>"
                          "<script src=\"/assets/share.js\"></script>")
        .arg(posterAttribute, base);
}

void SharePages::media(const httplib::Request &req, httplib::Response &res)
{
    const LinkRecord link = publishedLink(req);
    // blobName is dereferenced, so a published link must have one.
    streamFile(m_blobs.path(*link.blobName), link.contentType, *link.blobName, req, res);
}

void SharePages::poster(const httplib::Request &req, httplib::Response &res)
{
    const LinkRecord link = publishedLink(req);
    const std::optional<BlobRecord> poster = link.posterBlob ? m_blobs.find(*link.posterBlob) : std::nullopt;
    // A poster record without a size is answered as if there were no poster.
    if (!poster || !poster->sizeBytes)
        throw HttpError::notFound(QStringLiteral("This recording has no poster."));
    streamFile(m_blobs.path(poster->name), poster->contentType, poster->name, req, res);
}

void SharePages::thumbnail(const httplib::Request &req, httplib::Response &res)
{
    const LinkRecord link = publishedLink(req);
    const std::optional<BlobRecord> poster = link.posterBlob ? m_blobs.find(*link.posterBlob) : std::nullopt;
    // The poster is used when it has a size; otherwise the thumbnail is made from the recording
    // itself.
    const QString source = poster && poster->sizeBytes ? poster->name : *link.blobName;
    // Named after its source, so a new poster or file gets a new thumbnail.
    const QString path = m_context.dataDir + QStringLiteral("/thumbnails/%1-%2.jpg").arg(link.slug, QFileInfo(source).completeBaseName());
    {
        // One lock covers all thumbnails, so two requests never make the same file at once. It
        // also means a request for a thumbnail that already exists waits while another one is
        // being made.
        std::lock_guard lock(m_thumbnailMutex);
        if (!QFileInfo::exists(path)) {
            const QString problem = MediaTools::makeThumbnail(m_blobs.path(source), path, m_context.stop);
            // Nothing is kept when making the thumbnail fails, so the next request tries again.
            if (!problem.isEmpty())
                throw HttpError::notFound(QStringLiteral("No thumbnail could be made for this recording: %1").arg(problem));
        }
    }
    // The thumbnail is streamed like any other file, with ranges and an ETag built from its own
    // file name and size.
    streamFile(path, QStringLiteral("image/jpeg"), QFileInfo(path).fileName(), req, res);
}

void SharePages::event(const httplib::Request &req, httplib::Response &res)
{
    const LinkRecord link = publishedLink(req);
    // Only "finished" is accepted here; "opened" is recorded by the page routes.
    const QString name = JsonBody::parse(req.body).text("event");
    if (name != QLatin1String("finished"))
        throw HttpError::badRequest(QStringLiteral("Only the event \"finished\" is recorded here."));
    record(link, name, req);
    HttpReply::noContent(res);
}

void SharePages::record(const LinkRecord &link, const QString &event, const httplib::Request &req)
{
    // The viewer is optional. Without a session cookie, the event is still logged, with no viewer.
    const std::optional<QString> viewer = m_tokens.sessionUserFromCookies(QString::fromStdString(req.get_header_value("Cookie")));
    const qint64 now = m_context.clock.nowMs();
    // One transaction keeps the event row and the assignment update together.
    m_context.db.transaction([&] {
        m_context.db.run("INSERT INTO link_events (slug, event, viewer_id, at, remote_addr, user_agent) VALUES (?, ?, ?, ?, ?, ?)", link.slug, event, viewer, now,
                         QString::fromStdString(req.remote_addr), QString::fromStdString(req.get_header_value("User-Agent")));
        // The assignment is updated only for a signed-in viewer of a link that is tied to a video.
        // coalesce keeps the first time each column was set. "finished" also fills opened_at if it
        // was never set.
        if (viewer && link.videoId) {
            const char *sql = event == QLatin1String("opened")
                                  ? "UPDATE viewer_assignments SET opened_at = coalesce(opened_at, ?) WHERE video_id = ? AND user_id = ?"
                                  : "UPDATE viewer_assignments SET finished_at = coalesce(finished_at, ?), opened_at = coalesce(opened_at, ?1) WHERE video_id = ? AND user_id = ?";
            // The "?1" names the first value again, so these three bound values fill every
            // placeholder in both statements, with now used for both timestamps.
            m_context.db.run(sql, now, *link.videoId, *viewer);
        }
    });
}

void SharePages::streamFile(const QString &path, const QString &contentType, const QString &identity, const httplib::Request &req, httplib::Response &res)
{
    // The file is held by a shared pointer so it stays open while the content provider lambda,
    // which outlives this call, still needs it.
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        throw HttpError::notFound(QStringLiteral("The file of this recording is missing."));
    const qint64 size = file->size();
    // The ETag pairs the identity with the size, in the form "name-1000" inside quotes, and
    // If-Range is compared against it.
    const std::string etag = QStringLiteral("\"%1-%2\"").arg(identity).arg(size).toStdString();
    res.set_header("Accept-Ranges", "bytes");
    res.set_header("Cache-Control", "private, max-age=300");
    res.set_header("ETag", etag);
    // Files stored before only media types were accepted are handed out, never shown.
    std::string type = contentType.toStdString();
    // A type that is not accepted is sent as a download, so the browser never renders it on this
    // origin.
    if (!BlobStore::acceptedContentType(contentType)) {
        type = "application/octet-stream";
        res.set_header("Content-Disposition", "attachment");
    }

    // A range is only for the bytes the client already has part of.
    const bool sameBytes = !req.has_header("If-Range") || req.get_header_value("If-Range") == etag;
    // The Range is read from kRangeField because RequestHead moves the client's Range there before
    // the library parses the head.
    const ByteRange range = ByteRange::prepareReply(sameBytes ? req.get_header_value(RequestHead::kRangeField) : std::string(), size, res,
                                                    QStringLiteral("file"));
    // prepareReply has already written the complete 416 reply.
    if (range.kind == ByteRange::Kind::Unsatisfiable)
        return;
    const qint64 first = range.first;
    const qint64 length = range.length;
    // An empty file gets an empty body, with no provider.
    if (length == 0) {
        res.set_content(std::string(), type);
        return;
    }
    // Read piece by piece as the library sends, so large recordings never sit in memory.
    res.set_content_provider(static_cast<size_t>(length), type, [file, first](size_t offset, size_t wanted, httplib::DataSink &sink) {
        // The library calls the provider with increasing offsets until length bytes are sent.
        // offset counts from the start of the range: for "200-999" on 1000 bytes, offset 0 reads
        // file byte 200.
        if (!file->seek(first + static_cast<qint64>(offset)))
            return false;
        const QByteArray chunk = file->read(qMin<qint64>(static_cast<qint64>(wanted), kChunkBytes));
        // A failed read or an unexpected end of file returns false, which ends the response early.
        if (chunk.isEmpty())
            return false;
        return sink.write(chunk.constData(), static_cast<size_t>(chunk.size()));
    });
}
