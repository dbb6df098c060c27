/*
 * Drives a real tovrika-server process for tests. The constructor starts it with port 0 and a data
 * folder, reads the chosen port from its standard output, and waits until /healthz answers 200.
 * Requests go through a fresh httplib client per call (get, send, api, token), or through raw() on
 * a Qt socket when the bytes on the wire matter. signIn chains authorizePath, the sign-in form and
 * token into a full PKCE code flow. stop() and crash() end the process, reset the port to 0 and
 * scan the collected output for sanitizer reports, while SlowClient feeds a request one byte a
 * second on a thread and socket of its own.
 */
#include "TestServer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ServerTest {

// Parses the body as JSON and answers the object or array; anything else, including an empty or
// malformed body, gives an undefined QJsonValue, which object() turns into an empty object.
QJsonValue Reply::json() const
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(body));
    if (document.isObject())
        return document.object();
    if (document.isArray())
        return document.array();
    return {};
}

QByteArray RawReply::header(const char *name) const
{
    // Matches case-insensitively on lines that start with the name plus a colon, so asking for
    // "Content-Length" finds "content-length: 12" and answers "12"; the first matching line wins,
    // trimmed() strips the \r left by splitting on \n, and no match gives an empty array.
    const QByteArray wanted = QByteArray(name).toLower() + ':';
    for (const QByteArray &line : head.split('\n')) {
        if (line.toLower().startsWith(wanted))
            return line.mid(wanted.size()).trimmed();
    }
    return {};
}

std::string Reply::header(const char *name) const
{
    // Looks up httplib's header multimap; an absent name answers an empty string, and with several
    // values only the one found is returned.
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

Pkce Pkce::make()
{
    // 32 random bytes become a verifier of 43 base64url characters without padding (32 × 4/3
    // rounded up); the challenge is the SHA-256 of that verifier text, again 32 bytes and so also
    // 43 characters, matching the S256 method authorizePath announces.
    QByteArray random(32, '\0');
    for (char &byte : random)
        byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    const auto base64Url = [](const QByteArray &data) {
        return QString::fromLatin1(data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    Pkce pkce;
    pkce.verifier = base64Url(random);
    pkce.challenge = base64Url(QCryptographicHash::hash(pkce.verifier.toUtf8(), QCryptographicHash::Sha256));
    return pkce;
}

QString binaryPath(const char *name)
{
    // The override applies only to the server itself; every other name is looked up in
    // TOVRIKA_BIN_DIR, or beside the test executable when that is unset.
    if (QLatin1String(name) == QLatin1String("tovrika-server") && qEnvironmentVariableIsSet("TOVRIKA_SERVER_BINARY"))
        return qEnvironmentVariable("TOVRIKA_SERVER_BINARY");
    const QString dir = qEnvironmentVariableIsSet("TOVRIKA_BIN_DIR") ? qEnvironmentVariable("TOVRIKA_BIN_DIR") : QCoreApplication::applicationDirPath();
    return dir + QLatin1Char('/') + QLatin1String(name);
}

QString queryItem(const std::string &url, const char *name)
{
    // Answers the fully decoded value, so %2F in the URL comes back as /; an absent item gives an
    // empty string.
    return QUrlQuery(QUrl(QString::fromStdString(url))).queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
}

TestServer::TestServer(const QStringList &arguments, const QString &dataDir)
{
    // With no folder given, the server writes under a data subfolder of a temporary directory that
    // lives as long as this object.
    if (dataDir.isEmpty()) {
        m_tempDir = std::make_unique<QTemporaryDir>();
        m_dataDir = m_tempDir->path() + QStringLiteral("/data");
    } else {
        m_dataDir = dataDir;
    }
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // Port 0 leaves the choice of port to the server, which is why the port has to be read back
    // from its output below; caller arguments come after the defaults.
    m_process.start(binaryPath("tovrika-server"), QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), m_dataDir} + arguments);
    // ADD_FAILURE records the failure but lets the test go on, so a test using a server that never
    // started sees port 0 and isRunning() false.
    if (!m_process.waitForStarted(10000)) {
        ADD_FAILURE() << "tovrika-server did not start: " << m_process.errorString().toStdString();
        return;
    }
    // The first line of standard output names the port.
    static const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
    // Output may arrive in pieces, so it is accumulated and the whole text matched again after
    // each read, for up to 15 seconds or until the process exits.
    QDeadlineTimer deadline(15000);
    QByteArray standardOutput;
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(100);
        standardOutput += m_process.readAllStandardOutput();
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(standardOutput));
        if (match.hasMatch()) {
            m_port = match.captured(1).toInt();
            break;
        }
    }
    if (m_port == 0) {
        ADD_FAILURE() << "tovrika-server did not report its port: " << output().toStdString();
        return;
    }
    // A known port does not mean requests are served yet: up to 100 probes 50 ms apart, about five
    // seconds of sleeping, wait for /healthz to answer 200.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (get("/healthz").status == 200)
            return;
        QThread::msleep(50);
    }
    ADD_FAILURE() << "tovrika-server never answered /healthz";
}

TestServer::~TestServer()
{
    stop();
}

bool TestServer::stop(int graceMs)
{
    // On an already stopped server this answers true and checks nothing, so the destructor after
    // stop() or crash() does no more work.
    if (m_process.state() == QProcess::NotRunning)
        return true;
    m_process.terminate();
    // Clean only if the process ends by itself within graceMs after SIGTERM and exits normally
    // with code 0; a signal death or a nonzero code counts as unclean however quickly it came.
    const bool clean = m_process.waitForFinished(graceMs) && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    // A server still running after the grace period is killed, so no process outlives this object.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // Port 0 makes isRunning() false.
    m_port = 0;
    // Runs after the process has ended, so reports written while shutting down are in the output
    // it reads.
    checkSanitizerReports();
    return clean;
}

void TestServer::crash()
{
    // No SIGTERM first: the server gets no chance to flush or clean up before it dies.
    m_process.kill();
    m_process.waitForFinished(5000);
    m_port = 0;
    checkSanitizerReports();
}

void TestServer::checkSanitizerReports() const
{
    const QString text = output();
    // Each marker found in the whole output records one failure, with the full output attached.
    for (const char *marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
        if (text.contains(QLatin1String(marker)))
            ADD_FAILURE() << "tovrika-server reported a memory or undefined-behaviour error:\n" << text.toStdString();
    }
}

QString TestServer::output() const
{
    // Reading drains the process buffers, so the text is kept in m_output and each call answers
    // everything seen so far; standard output and standard error are joined per call, not
    // interleaved as written.
    m_output += m_process.readAllStandardOutput() + m_process.readAllStandardError();
    return QString::fromUtf8(m_output);
}

QString TestServer::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

std::unique_ptr<httplib::Client> TestServer::client(int readTimeoutSeconds) const
{
    // A new client per call, so requests share no connection; connecting may take 5 seconds and
    // writing 30, while the read limit is the caller's.
    auto client = std::make_unique<httplib::Client>("127.0.0.1", m_port);
    client->set_connection_timeout(5);
    client->set_read_timeout(readTimeoutSeconds);
    client->set_write_timeout(30);
    return client;
}

namespace {
Reply toReply(const httplib::Result &result)
{
    // A request with no HTTP answer keeps status 0 and carries the httplib error, so tests can
    // tell "no answer" from any status.
    Reply reply;
    reply.error = result.error();
    if (result) {
        reply.status = result->status;
        reply.body = result->body;
        reply.headers = result->headers;
    }
    return reply;
}
} // namespace

Reply TestServer::get(const std::string &path, const httplib::Headers &headers) const
{
    return toReply(client()->Get(path, headers));
}

Reply TestServer::send(const char *method, const std::string &path, const std::string &body, const httplib::Headers &headers, const char *contentType) const
{
    // Dispatches on the verb text; GET ignores body and content type, and an unknown verb records
    // a failure and answers an empty Reply with status 0 without sending.
    const std::string verb(method);
    auto http = client();
    if (verb == "GET")
        return toReply(http->Get(path, headers));
    if (verb == "POST")
        return toReply(http->Post(path, headers, body, contentType));
    if (verb == "PUT")
        return toReply(http->Put(path, headers, body, contentType));
    if (verb == "PATCH")
        return toReply(http->Patch(path, headers, body, contentType));
    if (verb == "DELETE")
        return toReply(http->Delete(path, headers, body, contentType));
    ADD_FAILURE() << "unsupported method " << verb;
    return {};
}

RawReply TestServer::raw(const QByteArray &request, int waitMs) const
{
    // Writes the bytes unchanged and reads in slices of at most 200 ms until the server closes or
    // waitMs pass, so a server that keeps the connection open costs the full wait.
    RawReply reply;
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(m_port));
    // A failed connection answers status 0 with empty head and body.
    if (!socket.waitForConnected(5000))
        return reply;
    socket.write(request);
    QByteArray received;
    QDeadlineTimer deadline(waitMs);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(static_cast<int>(qMin<qint64>(deadline.remainingTime(), 200)));
        received += socket.readAll();
    }
    // A final read collects bytes that arrived together with the close.
    received += socket.readAll();
    // Still connected here means the deadline ended the wait, not the server.
    reply.closedByServer = socket.state() != QAbstractSocket::ConnectedState;
    // The head is everything before the first blank line and the body everything after it; with no
    // blank line the whole text counts as head.
    const qsizetype end = received.indexOf("\r\n\r\n");
    reply.head = end < 0 ? received : received.left(end);
    reply.body = end < 0 ? QByteArray() : received.mid(end + 4);
    // Only an HTTP/1.1 status line is read: "HTTP/1.1 413 Payload Too Large" gives characters 9 to
    // 11, so status 413.
    if (reply.head.startsWith("HTTP/1.1 "))
        reply.status = reply.head.mid(9, 3).toInt();
    return reply;
}

Reply TestServer::api(const char *method, const std::string &path, const QString &accessToken, const std::optional<QJsonObject> &body) const
{
    // The Authorization header is added only for a non-empty token, so an empty one makes an
    // unauthenticated call; the path is given without its /api/ prefix.
    httplib::Headers headers{{"User-Agent", kUserAgent}};
    if (!accessToken.isEmpty())
        headers.emplace("Authorization", "Bearer " + accessToken.toStdString());
    // No body means an empty string, still sent with the application/json content type that send()
    // uses by default.
    const std::string json = body ? QJsonDocument(*body).toJson(QJsonDocument::Compact).toStdString() : std::string();
    return send(method, "/api/" + path, json, headers);
}

std::string TestServer::authorizePath(const Pkce &pkce, const QString &state, const QString &extraQuery) const
{
    // Items in the order, and with the encoding, the program uses.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), QLatin1String(kClientId));
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("redirect_uri"), QStringLiteral("tovrika://auth"));
    query.addQueryItem(QStringLiteral("response_mode"), QStringLiteral("query"));
    query.addQueryItem(QStringLiteral("scope"), QLatin1String(kScope));
    query.addQueryItem(QStringLiteral("code_challenge"), pkce.challenge);
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    query.addQueryItem(QStringLiteral("state"), state);
    QString text = query.toString(QUrl::FullyEncoded);
    // extraQuery is appended as given, without encoding, so tests can add or repeat items the
    // builder would not produce.
    if (!extraQuery.isEmpty())
        text += QLatin1Char('&') + extraQuery;
    return QStringLiteral("/%1/oauth2/v2.0/authorize?%2").arg(QLatin1String(kTenant), text).toStdString();
}

Reply TestServer::token(const QList<std::pair<QString, QString>> &form, const QString &tenant) const
{
    // Values percent-encoded except letters, digits and "-._~", as the program sends them.
    QStringList pairs;
    for (const auto &[key, value] : form)
        pairs << key + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
    // Sent with no other headers to the given tenant's path, so a test can target another tenant.
    return send("POST", QStringLiteral("/%1/oauth2/v2.0/token").arg(tenant).toStdString(), pairs.join(QLatin1Char('&')).toStdString(), {},
                "application/x-www-form-urlencoded");
}

QJsonObject TestServer::signIn(const QString &login) const
{
    const Pkce pkce = Pkce::make();
    // The state is fixed and prompt=select_account added; the server either redirects at once with
    // 302 or answers 200 with a sign-in page.
    Reply redirect = get(authorizePath(pkce, QStringLiteral("state-1"), QStringLiteral("prompt=select_account")));
    if (redirect.status == 200) {
        // The request id is taken from the page's hidden request field and posted back with the
        // percent-encoded login; the answer to that post replaces the first reply.
        static const QRegularExpression requestField(QStringLiteral("name=\"request\" value=\"([^\"]+)\""));
        const QString requestId = requestField.match(QString::fromStdString(redirect.body)).captured(1);
        const QString form = QStringLiteral("request=%1&login=%2").arg(requestId, QString::fromLatin1(QUrl::toPercentEncoding(login)));
        redirect = send("POST", QStringLiteral("/%1/oauth2/v2.0/authorize").arg(QLatin1String(kTenant)).toStdString(), form.toStdString(), {},
                        "application/x-www-form-urlencoded");
    }
    // Failures are recorded without stopping, so a failed flow goes on with an empty code, and the
    // token reply's object is answered whatever its status.
    EXPECT_EQ(redirect.status, 302) << redirect.body;
    const QString code = queryItem(redirect.header("Location"), "code");
    // The code from the Location redirect is exchanged with the verifier behind the challenge sent
    // earlier, plus the same redirect URI, client and scope.
    const Reply tokens = token({{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                {QStringLiteral("code"), code},
                                {QStringLiteral("code_verifier"), pkce.verifier},
                                {QStringLiteral("redirect_uri"), QStringLiteral("tovrika://auth")},
                                {QStringLiteral("client_id"), QLatin1String(kClientId)},
                                {QStringLiteral("scope"), QLatin1String(kScope)}});
    EXPECT_EQ(tokens.status, 200) << tokens.body;
    return tokens.object();
}

QJsonObject TestServer::state() const
{
    const Reply reply = get("/_test/state");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.object();
}

void TestServer::advanceClock(qint64 seconds) const
{
    // Asks the server's /_test/clock hook to advance by the given number of seconds; 200 is
    // expected.
    const Reply reply = send("POST", "/_test/clock", QJsonDocument(QJsonObject{{QStringLiteral("advanceSeconds"), seconds}}).toJson().toStdString());
    EXPECT_EQ(reply.status, 200) << reply.body;
}

void TestServer::addFault(const QJsonObject &fault) const
{
    // Posts the fault description to the /_test/faults hook; the expected answer is 201, not 200.
    const Reply reply = send("POST", "/_test/faults", QJsonDocument(fault).toJson().toStdString());
    EXPECT_EQ(reply.status, 201) << reply.body;
}

SlowClient::SlowClient(int port, QByteArray start, QByteArray rest)
{
    // Uses blocking POSIX calls on loopback; the thread starts only after a successful connect, so
    // a failed one leaves isConnected() false and no thread to join.
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = m_socket >= 0 && ::connect(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    if (m_connected)
        m_thread = std::thread([this, start = std::move(start), rest = std::move(rest)] { run(start, rest); });
}

SlowClient::~SlowClient()
{
    // The thread checks m_stopping after each poll of at most 100 ms, so the join waits about that
    // long plus any send in progress; the socket is closed only after the join, so the thread
    // never uses a closed descriptor.
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_socket >= 0)
        ::close(m_socket);
}

QByteArray SlowClient::received() const
{
    // Answers a copy taken under the mutex, as the thread may be appending at the same time.
    std::lock_guard lock(m_mutex);
    return m_received;
}

void SlowClient::run(QByteArray start, QByteArray rest)
{
    // Loops until every byte is out, since send may take only part; MSG_NOSIGNAL turns writing to
    // a closed connection into an error instead of SIGPIPE in the test process, and that error
    // counts as closed.
    const auto sendAll = [this](const char *data, qsizetype size) {
        for (qsizetype done = 0; done < size;) {
            const ssize_t count = ::send(m_socket, data + done, static_cast<size_t>(size - done), MSG_NOSIGNAL);
            if (count <= 0)
                return false;
            done += count;
            // Counted as bytes leave, so bytesSent() shows how far the request got before the
            // server closed.
            m_sent += count;
        }
        return true;
    };
    if (!sendAll(start.constData(), start.size())) {
        m_closed = true;
        return;
    }
    qsizetype next = 0;
    // The first byte of rest goes one second after start, and each later time is advanced by one
    // second instead of reset from now, so delays are caught up: rest "ab" sends a near 1 s and b
    // near 2 s.
    auto nextByteAt = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!m_stopping) {
        pollfd socket{m_socket, POLLIN, 0};
        // Waiting at most 100 ms both reads replies as they come and lets the loop notice
        // m_stopping and the next byte's time.
        if (::poll(&socket, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t count = ::recv(m_socket, buffer, sizeof(buffer), 0);
            // recv answering 0 is an orderly close by the server and below 0 an error; both end
            // the thread with serverClosed() true.
            if (count <= 0) {
                m_closed = true;
                return;
            }
            std::lock_guard lock(m_mutex);
            m_received.append(buffer, count);
        }
        // Once rest is exhausted the loop only reads, until the server closes or the destructor
        // stops it.
        if (next < rest.size() && std::chrono::steady_clock::now() >= nextByteAt) {
            if (!sendAll(rest.constData() + next, 1)) {
                m_closed = true;
                return;
            }
            ++next;
            nextByteAt += std::chrono::seconds(1);
        }
    }
}

} // namespace ServerTest
