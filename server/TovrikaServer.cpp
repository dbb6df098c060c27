/*
 * Assembles the whole service and runs it. The constructor prepares storage: it makes the data
 * path absolute, creates the blobs folder, takes an exclusive lock on the folder, opens the
 * database, creates its schema, seeds it once, reads the signing key and checks the auto-approve
 * user. bind() must follow, before serve(). It binds the port first, because every component built
 * after it needs the resulting origin. It then builds the components in dependency order, installs
 * the request filters and registers the routes. Parts owns every component behind one pointer, so
 * the destructor can release them all before the folder lock.
 */
#include "server/TovrikaServer.h"

#include "server/api/ApiGate.h"
#include "server/api/ApiRouter.h"
#include "server/api/DirectoryApi.h"
#include "server/api/LibraryApi.h"
#include "server/api/PublishingApi.h"
#include "server/api/QuizApi.h"
#include "server/api/SupportApi.h"
#include "server/authority/Authority.h"
#include "server/authority/TokenService.h"
#include "server/blobs/BlobRoutes.h"
#include "server/blobs/BlobStore.h"
#include "server/http/ConnectionServer.h"
#include "server/http/HttpReply.h"
#include "server/share/GifConversions.h"
#include "server/share/SharePages.h"
#include "server/storage/Database.h"
#include "server/storage/Directory.h"
#include "server/storage/LinkStore.h"
#include "server/storage/OrganisationSeed.h"
#include "server/storage/QuizBook.h"
#include "server/storage/ServiceSchema.h"
#include "server/storage/ViewerAssignments.h"
#include "server/testhooks/FaultInjector.h"
#include "server/testhooks/TestHookRoutes.h"
#include "server/updates/UpdateRoutes.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <httplib.h>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace {
// Drops "br" from the encodings a request accepts; the others stay as they were.
void offerNoBrotli(httplib::Request &req)
{
    // A request with no Accept-Encoding header, or one that never mentions "br", is left
    // untouched.
    const auto accepted = req.headers.find("Accept-Encoding");
    if (accepted == req.headers.end() || accepted->second.find("br") == std::string::npos)
        return;
    std::string kept;
    std::stringstream items(accepted->second);
    // The list is split on commas and leading spaces are trimmed. For "gzip, deflate, br" the
    // items are "gzip", " deflate" and " br". The last is dropped, giving "gzip, deflate".
    for (std::string item; std::getline(items, item, ',');) {
        const auto start = item.find_first_not_of(' ');
        // Blank items are skipped. The two-character prefix test also drops "br" when it carries a
        // weight, as in "br;q=1.0".
        if (start == std::string::npos || item.compare(start, 2, "br") == 0)
            continue;
        kept += (kept.empty() ? "" : ", ") + item.substr(start);
    }
    // The header is replaced rather than edited. When "br" was the only item, no header is put
    // back.
    req.headers.erase(accepted);
    if (!kept.empty())
        req.headers.emplace("Accept-Encoding", kept);
}

bool startsWith(const std::string &text, const char *prefix)
{
    // rfind starting at position 0 can only match at the very start, so this is a prefix test that
    // does not scan the rest of the text.
    return text.rfind(prefix, 0) == 0;
}

// Two services on one data folder would clean up each other's uploads in progress; the lock
// is held for as long as the process lives.
int lockDataFolder(const QString &dataDir)
{
    // The lock file sits inside the data folder itself, so the lock covers exactly that folder.
    const QByteArray path = (dataDir + QStringLiteral("/tovrika-server.lock")).toLocal8Bit();
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path.toStdString() + ": " + std::strerror(errno));
    // LOCK_NB makes a second process fail at once instead of waiting. The descriptor is closed
    // first so it does not leak. The lock lasts until the descriptor is closed or the process
    // ends.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        throw std::runtime_error("the data folder " + dataDir.toStdString() + " is in use by another tovrika-server");
    }
    return fd;
}

} // namespace

// Components hold references to the storage, context and one another. Members are destroyed in
// reverse order of declaration, so the API parts declared later go before the database declared
// first.
struct TovrikaServer::Parts {
    std::unique_ptr<Database> db;
    std::unique_ptr<Directory> directory;
    std::unique_ptr<ServiceContext> context;
    std::unique_ptr<TokenService> tokens;
    std::unique_ptr<Authority> authority;
    std::unique_ptr<BlobStore> blobs;
    std::unique_ptr<FaultInjector> faults;
    std::unique_ptr<BlobRoutes> blobRoutes;
    std::unique_ptr<TestHookRoutes> testHooks;
    std::unique_ptr<ApiGate> gate;
    std::unique_ptr<LinkStore> links;
    std::unique_ptr<QuizBook> quizzes;
    std::unique_ptr<ViewerAssignments> viewers;
    std::unique_ptr<GifConversions> gifs;
    std::unique_ptr<PublishingApi> publishing;
    std::unique_ptr<LibraryApi> library;
    std::unique_ptr<DirectoryApi> directoryApi;
    std::unique_ptr<QuizApi> quizApi;
    std::unique_ptr<SupportApi> support;
    std::unique_ptr<SharePages> sharePages;
    std::unique_ptr<UpdateRoutes> updates;
    std::optional<UpdatePublication> publication;
    QByteArray signingKey;
};

// m_stop is declared before m_http, so it already exists when the connection server is given a
// reference to it.
TovrikaServer::TovrikaServer(ServerOptions options)
    : m_options(std::move(options))
    , m_http(std::make_unique<ConnectionServer>(m_stop))
    , m_parts(std::make_unique<Parts>())
{
    // An absolute path keeps every later path independent of the working directory. mkpath()
    // creates the folder and its blobs subfolder together, and succeeds when both already exist.
    const QString dataDir = QFileInfo(m_options.dataDir).absoluteFilePath();
    if (!QDir().mkpath(dataDir + QStringLiteral("/blobs")))
        throw std::runtime_error("cannot create the data folder " + dataDir.toStdString());
    // The absolute path is stored back so that the context built in bind() receives it.
    m_options.dataDir = dataDir;
    // The lock is taken before the database is opened, so a second service fails before touching
    // the database.
    m_dataLock = lockDataFolder(dataDir);
    m_parts->db = std::make_unique<Database>(dataDir + QStringLiteral("/tovrika.sqlite3"));
    ServiceSchema::create(*m_parts->db);
    OrganisationSeed::seedOnce(*m_parts->db);
    // The key is read only after create() has run, because it comes from the database.
    m_parts->signingKey = ServiceSchema::signingKey(*m_parts->db);
    m_parts->directory = std::make_unique<Directory>(*m_parts->db);
    if (!m_options.updatePackage.isEmpty())
        m_parts->publication = UpdatePublication::fromOptions(m_options);
    // A misspelt user fails at start-up, not at the first sign-in, and the message lists the user
    // names the directory does know.
    if (!m_options.autoApproveUser.isEmpty() && !m_parts->directory->findByLogin(m_options.autoApproveUser)) {
        QStringList logins;
        for (const DirectoryPerson &person : m_parts->directory->everyone())
            logins << person.userName;
        throw std::runtime_error("--auto-approve: nobody in the directory signs in as \"" + m_options.autoApproveUser.toStdString()
                                 + "\"; known user names: " + logins.join(QStringLiteral(", ")).toStdString());
    }
}

TovrikaServer::~TovrikaServer()
{
    // Members are destroyed only after this body runs. Resetting the components here closes the
    // database while the lock is still held, and only then is the folder released to another
    // service.
    m_parts.reset();
    if (m_dataLock >= 0)
        ::close(m_dataLock);
}

int TovrikaServer::bind()
{
    const int port = m_http->bindPort(kHost, m_options.port);

    Parts &parts = *m_parts;
    // The context is built here, not in the constructor, because its origin needs the bound port.
    parts.context = std::make_unique<ServiceContext>(ServiceContext{m_options, *parts.db, m_clock, *parts.directory,
                                                                    QStringLiteral("http://%1:%2").arg(QLatin1String(kHost)).arg(port), m_options.dataDir,
                                                                    parts.signingKey, m_stop});
    parts.tokens = std::make_unique<TokenService>(*parts.db, m_clock, *parts.directory, parts.signingKey, parts.context->origin);
    parts.authority = std::make_unique<Authority>(*parts.context, *parts.tokens);
    parts.blobs = std::make_unique<BlobStore>(*parts.context);
    // The fault injector exists only with --test-hooks. Otherwise blobRoutes and updates receive a
    // null injector.
    if (m_options.testHooks) {
        parts.faults = std::make_unique<FaultInjector>();
        parts.testHooks = std::make_unique<TestHookRoutes>(*parts.context, *parts.faults);
    }
    parts.blobRoutes = std::make_unique<BlobRoutes>(*parts.blobs, parts.faults.get());
    parts.gate = std::make_unique<ApiGate>(*parts.tokens, m_options.minClientVersion);
    parts.links = std::make_unique<LinkStore>(*parts.context);
    parts.quizzes = std::make_unique<QuizBook>(*parts.context);
    parts.viewers = std::make_unique<ViewerAssignments>(*parts.context, *parts.quizzes);
    parts.gifs = std::make_unique<GifConversions>(*parts.blobs, m_stop);
    parts.publishing = std::make_unique<PublishingApi>(*parts.context, *parts.blobs, *parts.links, *parts.viewers, *parts.gifs);
    parts.library = std::make_unique<LibraryApi>(*parts.context, *parts.links, *parts.viewers);
    parts.directoryApi = std::make_unique<DirectoryApi>(*parts.directory);
    parts.quizApi = std::make_unique<QuizApi>(*parts.quizzes);
    parts.support = std::make_unique<SupportApi>(*parts.context);
    parts.sharePages = std::make_unique<SharePages>(*parts.context, *parts.links, *parts.blobs, *parts.tokens);
    parts.updates = std::make_unique<UpdateRoutes>(*parts.context, parts.publication, parts.faults.get());
    installFilters();
    registerRoutes();
    return port;
}

void TovrikaServer::installFilters()
{
    // No reply is ever to be read as another type than the one it declares.
    m_http->set_default_headers({{"X-Content-Type-Options", "nosniff"}});
    // These time-outs bound how long a stalled client can hold a connection while its request is
    // read or its reply is written.
    m_http->set_read_timeout(std::chrono::seconds(60));
    m_http->set_write_timeout(std::chrono::seconds(60));
    m_http->set_logger([](const httplib::Request &req, const httplib::Response &res) {
        std::fprintf(stderr, "tovrika-server: %s %s -> %d\n", req.method.c_str(), req.path.c_str(), res.status);
    });

    // Runs before any route. Answering Handled ends the request with the reply a fault produced,
    // and the route is never reached.
    m_http->set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        // The HTTP library compresses with Brotli at its top quality when a client accepts it,
        // which takes seconds for a large library list; gzip takes milliseconds. Replies are
        // compressed after routing, from the request's header, so the offer is narrowed here
        // (the request object is the server's own, only handed out as const).
        offerNoBrotli(const_cast<httplib::Request &>(req));
        // Blob uploads apply their faults themselves, to be able to drop mid-body.
        // Update downloads too.
        if (m_parts->faults && !startsWith(req.path, "/_test/") && !(req.method == "PUT" && startsWith(req.path, "/blobs/"))
            && !startsWith(req.path, "/updates/")) {
            // Faults are looked up only for paths outside the exempt ones above. Only an outcome
            // other than Continue replaces the normal handling.
            if (const auto fault = m_parts->faults->take(req)) {
                if (FaultInjector::apply(*fault, req, res) != FaultInjector::Outcome::Continue)
                    return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // Every request that carries Expect: 100-continue, whatever its path, is decided by the blob
    // routes.
    m_http->set_expect_100_continue_handler([this](const httplib::Request &req, httplib::Response &res) { return m_parts->blobRoutes->expectContinue(req, res); });

    // Answers routing failures (no such address, unreadable request) as JSON like the rest.
    m_http->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request &req, httplib::Response &res) {
        // Replies that already have a body, a fault marker or a redirect target are kept as they
        // are. Only bare status codes are turned into JSON.
        if (!res.body.empty() || res.has_header("X-Tovrika-Fault") || res.has_header("Location"))
            return httplib::Server::HandlerResponse::Unhandled;
        const int status = res.status;
        // A 404 names the method and path. Any other status gets the generic title and the code
        // "bad_request".
        const QString title = status == 404 ? QStringLiteral("There is nothing at %1 %2.").arg(QString::fromStdString(req.method), QString::fromStdString(req.path))
                                            : QStringLiteral("The request could not be handled (HTTP %1).").arg(status);
        HttpReply::error(res, HttpError(status, title, status == 404 ? QStringLiteral("not_found") : QStringLiteral("bad_request")));
        return httplib::Server::HandlerResponse::Handled;
    }));

    // The text of a std::exception becomes the message. Anything else keeps "unknown failure". The
    // message is logged, then returned as a 500 with the code "internal_error".
    m_http->set_exception_handler([](const httplib::Request &req, httplib::Response &res, std::exception_ptr failure) {
        QString message = QStringLiteral("unknown failure");
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            message = QString::fromUtf8(error.what());
        } catch (...) {
        }
        std::fprintf(stderr, "tovrika-server: %s %s failed: %s\n", req.method.c_str(), req.path.c_str(), qPrintable(message));
        HttpReply::error(res, HttpError(500, QStringLiteral("The server could not complete the request: %1").arg(message), QStringLiteral("internal_error")));
    });
}

void TovrikaServer::registerRoutes()
{
    // The health check sits outside /api, so it needs neither a token nor a current client.
    m_http->Get("/healthz", [](const httplib::Request &, httplib::Response &res) { HttpReply::json(res, 200, QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}}); });
    m_parts->authority->registerRoutes(*m_http);
    m_parts->blobRoutes->registerRoutes(*m_http);
    m_parts->sharePages->registerRoutes(*m_http);
    m_parts->updates->registerRoutes(*m_http);
    // The router is local. The handlers it registers keep a reference only to the gate, which
    // Parts owns.
    ApiRouter api(*m_http, *m_parts->gate);
    m_parts->publishing->registerRoutes(api);
    m_parts->library->registerRoutes(api);
    m_parts->directoryApi->registerRoutes(api);
    m_parts->quizApi->registerRoutes(api);
    m_parts->support->registerRoutes(api);
    // The /_test/ routes exist only when the test hooks are on.
    if (m_parts->testHooks)
        m_parts->testHooks->registerRoutes(*m_http);
}

bool TovrikaServer::serve()
{
    // Uses the socket bound in bind(), so bind() must have run first. Blocks until shutdown.
    return m_http->listen_after_bind();
}

void TovrikaServer::stop()
{
    m_http->shutdown();
}
