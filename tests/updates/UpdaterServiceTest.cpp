// The updater against the reference service publishing a small Debian package built here:
// a newer signed package is offered, fetched and verified; tampered, foreign-signed and
// oversized packages are refused and leave nothing behind; a cut download resumes; feeds that
// are older, for another architecture, malformed or missing are reported; the install step
// runs against stand-ins for pkexec and xdg-open.

#include "TestSupport.h"
#include "fakes/FakePlatform.h"
#include "server/TestServer.h"
#include "support/Config.h"
#include "updates/PackageDownload.h"
#include "updates/PackageInstaller.h"
#include "updates/UpdateError.h"
#include "updates/UpdateWindow.h"
#include "updates/UpdaterService.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using TestSupport::waitUntil;
using Kind = UpdateError::Kind;

namespace {

// Gives the root of the source tree so the key-making script can be found: the TOVRIKA_SOURCE_DIR
// environment variable when it is set and not empty, and otherwise a path worked out from where
// this file and the test binary lie.
QString sourceDir()
{
    const QString fromEnvironment = qEnvironmentVariable("TOVRIKA_SOURCE_DIR");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    // Run by hand rather than by CTest: this file sits in tests/updates of the source tree, and
    // the compiler names it relative to the build folder, the parent of bin/.
    const QString file = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).filePath(QStringLiteral(__FILE__));
    // With the binary in build/bin, a relative __FILE__ is resolved against build/, and its folder
    // is tests/updates; going up two levels from that folder reaches the source root. An absolute
    // __FILE__ is kept as it is by QDir::filePath, so the same climb still works.
    return QDir(QFileInfo(file).absolutePath() + QStringLiteral("/../..")).absolutePath();
}

// Runs a program to completion and returns true only for a normal exit with code 0. Any other
// result records a non-fatal gtest failure that carries stderr, so the caller goes on and decides
// for itself whether to stop.
bool run(const QString &program, const QStringList &arguments, const QString &workingDir = {})
{
    QProcess process;
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
    process.start(program, arguments);
    // A run that takes longer than 60 s, crashes or exits non-zero is treated as a failure in the
    // same way.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << arguments.join(QLatin1Char(' ')).toStdString() << ": "
                      << process.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

// Writes a shell script and makes it executable for the owner only; the installer tests use such
// scripts in place of pkexec and the opener.
void writeExecutable(const QString &path, const QByteArray &script)
{
    TestSupport::writeFile(path, script);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// What a step threw: its kind and text, or nothing when it succeeded.
struct Failure {
    Kind kind;
    QString description;
};

// Drives a coroutine step to its end on the event loop and turns an UpdateError into a Failure.
// Any other exception is not caught here. The step's value goes into *result only when it succeeds
// and result is not null.
template <typename T>
std::optional<Failure> failureOf(QCoro::Task<T> task, T *result = nullptr)
{
    std::optional<Failure> failure;
    bool done = false;
    // The wrapper takes its state through pointers rather than captures. Captures would live in
    // the lambda object, while parameters are copied into the coroutine frame, so the pointers
    // stay valid however long the step is suspended.
    auto wrapper = [](QCoro::Task<T> task, T *result, std::optional<Failure> *failure, bool *done) -> QCoro::Task<> {
        try {
            T value = co_await std::move(task);
            if (result)
                *result = value;
        } catch (const UpdateError &error) {
            *failure = Failure{error.kind(), error.description()};
        }
        *done = true;
    };
    // The returned task is kept in a local so that it lives through the wait below; done is only
    // set once the step has finished or thrown.
    auto running = wrapper(std::move(task), result, &failure, &done);
    // After 60 s the test records a failure and returns whatever failure has been captured so far,
    // often none.
    EXPECT_TRUE(waitUntil([&] { return done; }, 60000)) << "the step never ended";
    return failure;
}

// Two signing keys and a package, made once for all tests.
struct Material {
    QTemporaryDir dir;
    QString keyA;
    QByteArray publicKeyA;
    QString keyB;
    QString package;

    // Builds two key pairs with the repository script. Only key A's public half is given to the
    // updater, so a package signed with key B must be refused.
    Material()
    {
        const QString script = sourceDir() + QStringLiteral("/scripts/make-update-key.sh");
        run(script, {dir.filePath(QStringLiteral("a"))});
        run(script, {dir.filePath(QStringLiteral("b"))});
        keyA = dir.filePath(QStringLiteral("a/update-signing.pem"));
        keyB = dir.filePath(QStringLiteral("b/update-signing.pem"));
        // The .pub file holds base64 text; trimming drops the trailing newline before it is
        // decoded into the raw key bytes that the updater options expect.
        publicKeyA = QByteArray::fromBase64(TestSupport::readFile(dir.filePath(QStringLiteral("a/update-signing.pub"))).trimmed());

        // A real (if tiny) package: a control file and 400 kB of noise that does not compress.
        const QString root = dir.filePath(QStringLiteral("pkg"));
        TestSupport::writeFile(root + QStringLiteral("/DEBIAN/control"),
                               "Package: tovrika\nVersion: 0.2.0-1\nArchitecture: amd64\n"
                               "Maintainer: Tovrika Tests <tests@brisvale.example>\nDescription: update test package\n");
        // Pseudo-random bytes keep the package near 400 kB after dpkg-deb compresses it. That size
        // lets the download be cut at 100000 bytes and cancelled partway.
        QByteArray noise(400 * 1024, '\0');
        // A fixed seed makes the package the same on every run.
        quint32 state = 12345;
        for (char &byte : noise) {
            // One linear congruential step, keeping only the top byte. From 12345, the state
            // becomes (12345·1664525 + 1013904223) mod 2³² = 87628868, and 87628868 >> 24 gives 5
            // as the first byte.
            state = state * 1664525u + 1013904223u;
            byte = char(state >> 24);
        }
        TestSupport::writeFile(root + QStringLiteral("/usr/share/tovrika-test/noise"), noise);
        package = dir.filePath(QStringLiteral("tovrika_0.2.0_amd64.deb"));
        // --root-owner-group gives the files in the archive root ownership, so the build needs no
        // root rights.
        run(QStringLiteral("dpkg-deb"), {QStringLiteral("--root-owner-group"), QStringLiteral("--build"), root, package});
    }
};

// A function-local static, so the keys and the package are built once, on first use, and shared by
// every test in this binary.
Material &material()
{
    static Material made;
    return made;
}

// Each test gets its own home folder, fake platform, package copy and network manager. The service
// setting in Config is global, so it is saved here and put back after each test.
class Updates : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(material().publicKeyA.isEmpty());
        ASSERT_TRUE(QFile::exists(material().package));
        // pointAt rewrites the global service configuration; the saved value is what TearDown
        // restores and what pointAt starts from.
        m_savedService = Config::service();
        // A copy per test, so a test may change its bytes.
        m_package = m_dir.filePath(QStringLiteral("tovrika_0.2.0_amd64.deb"));
        ASSERT_TRUE(QFile::copy(material().package, m_package));
        // The cache is kept under the private home, so files left by one test are never seen by
        // the next.
        m_cache = home.path() + QStringLiteral("/cache/Tovrika/updates");
    }
    void TearDown() override { Config::setService(m_savedService); }

    // The reference service, which stops quickly once the client has let go of its connections.
    struct Served {
        std::unique_ptr<ServerTest::TestServer> server;
        QNetworkAccessManager *network;
        Served(std::unique_ptr<ServerTest::TestServer> server, QNetworkAccessManager *network)
            : server(std::move(server)), network(network) {}
        Served(Served &&) = default;
        // Dropping the client's kept-alive connections before the server is destroyed lets the
        // server shut down without waiting on idle sockets. A moved-from Served still runs this on
        // the same manager.
        ~Served() { network->clearConnectionCache(); }
        ServerTest::TestServer *operator->() const { return server.get(); }
    };

    // Starts the reference service publishing the package; answers it once it is up.
    Served serve(const QStringList &extra = {}, const QString &key = {})
    {
        // The --update-* flags set what the feed announces; a caller's extra flags come last, so
        // they can replace the version, build or architecture. An empty key means the package is
        // signed with key A, the one the updater trusts.
        auto server = std::make_unique<ServerTest::TestServer>(
            QStringList{QStringLiteral("--test-hooks"), QStringLiteral("--update-package"), m_package, QStringLiteral("--update-key"),
                        key.isEmpty() ? material().keyA : key, QStringLiteral("--update-build"), QStringLiteral("7"),
                        QStringLiteral("--update-notes"), QStringLiteral("Faster stops.\nFewer surprises.")}
            + extra);
        // Every call moves the feed to the newest server, so when several servers are alive the
        // most recent one is the one being asked.
        pointAt(server->origin() + QStringLiteral("/updates/feed.json"));
        return Served(std::move(server), &m_network);
    }
    void pointAt(const QString &feed)
    {
        Config::Service service = m_savedService;
        service.updateFeed = QUrl(feed);
        Config::setService(service);
    }

    // The updater is set up as version 0.1.0 build 5 on amd64, trusting key A. The package served
    // is 0.2.0 build 7, so a default serve() is always offered as newer.
    std::unique_ptr<UpdaterService> makeUpdater()
    {
        auto updater = std::make_unique<UpdaterService>(fake.settings, m_network);
        UpdaterService::Options &options = updater->options();
        options.publicKey = material().publicKeyA;
        options.architecture = QStringLiteral("amd64");
        options.currentVersion = QStringLiteral("0.1.0");
        options.currentBuild = QStringLiteral("5");
        options.cacheFolder = m_cache;
        // A short retry delay keeps the resumed download after a cut connection fast in tests.
        updater->download().retryDelayMs = 20;
        // The updater's relaunch is replaced by a counter, so an install never restarts the test
        // process.
        updater->relaunch = [this] { ++relaunches; };
        return updater;
    }

    // Returns the release the updater found, or nothing. When failure is given, any thrown error
    // is handed back to the caller; otherwise a thrown error fails the test.
    std::optional<UpdateRelease> find(UpdaterService &updater, std::optional<Failure> *failure = nullptr)
    {
        std::optional<UpdateRelease> found;
        const auto thrown = failureOf(updater.findUpdate(), &found);
        if (failure)
            *failure = thrown;
        else
            EXPECT_FALSE(thrown) << thrown->description.toStdString();
        return found;
    }

    // Lists only plain files, so a .part file left by an interrupted download counts as a cache
    // file too.
    QStringList cacheFiles() const { return QDir(m_cache).entryList(QDir::Files); }

    // Members are destroyed in reverse order, so m_network goes before fake and home. Served
    // locals inside a test body end before all of them.
    TestSupport::PrivateHome home;
    FakePlatform fake;
    int relaunches = 0;
    QTemporaryDir m_dir;
    QString m_package;
    QString m_cache;
    QNetworkAccessManager m_network;

private:
    Config::Service m_savedService;
};

} // namespace

// Covers finding, downloading and verifying a release, then checks that a second fetch is served
// from the cache without a new request.
TEST_F(Updates, NewerSignedPackageIsOfferedDownloadedAndVerified)
{
    const auto server = serve();
    const auto updater = makeUpdater();
    const auto release = find(*updater);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->version, QStringLiteral("0.2.0"));
    EXPECT_EQ(release->build, QStringLiteral("7"));
    EXPECT_EQ(release->notes, QStringLiteral("Faster stops.\nFewer surprises."));
    EXPECT_TRUE(home.readLog().contains(QStringLiteral("updater: found update 0.2.0 (build 7)")));

    QList<qint64> progress;
    // Every progress report must give the announced size as its total, and the received counts
    // must not go down.
    QObject::connect(updater.get(), &UpdaterService::downloadProgress, [&](qint64 received, qint64 total) {
        EXPECT_EQ(total, release->sizeBytes);
        progress << received;
    });
    QString path;
    const auto failure = failureOf(updater->fetchPackage(*release), &path);
    ASSERT_FALSE(failure) << failure->description.toStdString();
    EXPECT_EQ(TestSupport::readFile(path), TestSupport::readFile(m_package));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), release->sizeBytes);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(cacheFiles(), QStringList{QFileInfo(path).fileName()});

    // Asked again, the verified package in the cache is used as it is.
    // The service logs a request once it has answered it.
    ASSERT_TRUE(waitUntil([&] { return server->output().contains(QStringLiteral("GET /updates/tovrika_0.2.0_amd64.deb -> 200")); }));
    // The request count is read only after the first download has been logged, so a late log line
    // cannot be mistaken for a second request.
    const int requestsBefore = server->output().count(QStringLiteral("GET /updates/tovrika"));
    ASSERT_FALSE(failureOf(updater->fetchPackage(*release), &path));
    // An unchanged count shows the cached file was reused without asking the server again.
    EXPECT_EQ(server->output().count(QStringLiteral("GET /updates/tovrika")), requestsBefore);
}

// Each block checks one kind of feed that yields no usable release and the error or empty result
// it gives.
TEST_F(Updates, FeedsThatOfferNothingUsableSayWhy)
{
    const auto updater = makeUpdater();
    {
        // The same version with an older build, then an older version: up to date.
        const auto older = serve({QStringLiteral("--update-version"), QStringLiteral("0.1.0"), QStringLiteral("--update-build"), QStringLiteral("4")});
        // Same version 0.1.0 with build 4, older than the installed build 5, so no release is
        // found and nothing is thrown.
        EXPECT_FALSE(find(*updater));
        // This second server is now the one the feed points at; version 0.0.9 is older than 0.1.0
        // whatever its build.
        const auto oldest = serve({QStringLiteral("--update-version"), QStringLiteral("0.0.9")});
        EXPECT_FALSE(find(*updater));
    }
    {
        // A feed for arm64 throws otherArchitecture instead of returning nothing, and the message
        // names both architectures.
        const auto foreign = serve({QStringLiteral("--update-architecture"), QStringLiteral("arm64")});
        std::optional<Failure> failure;
        EXPECT_FALSE(find(*updater, &failure));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, Kind::otherArchitecture);
        EXPECT_EQ(failure->description,
                  QStringLiteral("The update offered is for another kind of computer (arm64); this one needs amd64."));
    }
    {
        const auto server = serve();
        struct Case {
            QByteArray body;
            QString expected;
        };
        // Each body is served with status 200 at the feed path. The expected text is matched as a
        // substring, because the JSON parser's own message follows the fixed prefix in the first
        // case.
        const QList<Case> cases = {
            {"{not json", QStringLiteral("The update information is not readable: ")},
            {R"({"version": "0.3", "build": "1"})", QStringLiteral("The update information is not readable: \"architecture\" is missing")},
            {R"({"version": "0.3-beta", "build": "1"})", QStringLiteral("version \"0.3-beta\" is not a dotted version")},
            {R"({"version": "0.3", "build": 2, "architecture": "amd64", "url": "http://updates.brisvale.example/t.deb",
                 "sizeBytes": 10, "sha256": "00", "signature": ""})",
             QStringLiteral("the package address must use https")},
        };
        for (const Case &c : cases) {
            server->addFault(QJsonObject{{QStringLiteral("pathPrefix"), QStringLiteral("/updates/feed.json")},
                                         {QStringLiteral("status"), 200},
                                         {QStringLiteral("body"), QString::fromUtf8(c.body)}});
            std::optional<Failure> failure;
            EXPECT_FALSE(find(*updater, &failure));
            ASSERT_TRUE(failure) << c.body.toStdString();
            EXPECT_EQ(failure->kind, Kind::feedMalformed);
            EXPECT_TRUE(failure->description.contains(c.expected)) << failure->description.toStdString();
        }
    }
    {
        // A service that publishes nothing, and then no service at all.
        const Served bare(std::make_unique<ServerTest::TestServer>(), &m_network);
        // This server is started without the update flags, so the feed path gets a 404, which is
        // reported as unreachable rather than malformed.
        pointAt(bare->origin() + QStringLiteral("/updates/feed.json"));
        std::optional<Failure> failure;
        find(*updater, &failure);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, Kind::feedUnreachable);
        EXPECT_EQ(failure->description, QStringLiteral("The update server could not be reached: the server answered HTTP 404."));
        // Idle connections are dropped first so the server can stop; the next lookup then fails to
        // connect at all.
        m_network.clearConnectionCache();
        bare->stop();
        find(*updater, &failure);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, Kind::feedUnreachable);
    }
}

// Each case starts from a fresh copy of the package, a new server and a new updater. After the
// refusal, the cache must hold no file, not even a .part.
TEST_F(Updates, TamperedForeignSignedAndOversizedPackagesAreRefusedAndDeleted)
{
    struct Case {
        const char *name;
        Kind kind;
        QString message;
    };
    const QList<Case> cases = {
        {"one byte changed", Kind::checksumMismatch,
         QStringLiteral("The downloaded update is damaged (its SHA-256 checksum does not match), so it was deleted.")},
        {"signed with another key", Kind::badSignature,
         QStringLiteral("The downloaded update is not signed by Tovrika's publisher, so it was deleted.")},
        {"larger than announced", Kind::sizeMismatch,
         QStringLiteral("The update package is larger than announced, so it was deleted.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(m_package);
        ASSERT_TRUE(QFile::copy(material().package, m_package));
        // Only the bad-signature case signs with key B; the other cases use the trusted key A.
        const bool foreignKey = c.kind == Kind::badSignature;
        const auto server = serve({}, foreignKey ? material().keyB : QString());
        const auto updater = makeUpdater();
        auto release = find(*updater);
        ASSERT_TRUE(release);
        if (c.kind == Kind::checksumMismatch) {
            // Changed after it was signed, as a mirror or a proxy might.
            QFile file(m_package);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            // peek reads without moving the position, so the write below replaces exactly the
            // middle byte. XOR with a non-zero value always changes it.
            file.seek(file.size() / 2);
            const char byte = file.peek(1).at(0);
            file.write(QByteArray(1, char(byte ^ 0x5a)));
        }
        // With the announced size 1000 bytes short, the server sends more than the updater
        // expects.
        if (c.kind == Kind::sizeMismatch)
            release->sizeBytes -= 1000;

        const auto failure = failureOf(updater->fetchPackage(*release));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, c.kind);
        EXPECT_EQ(failure->description, c.message);
        EXPECT_TRUE(cacheFiles().isEmpty()) << cacheFiles().join(QLatin1Char(' ')).toStdString();
    }
}

// Checks that a cut transfer is resumed within one fetch, and that a cancelled fetch keeps its
// partial file so the next fetch continues from it.
TEST_F(Updates, CutDownloadGoesOnFromWhereItStopped)
{
    const auto server = serve();
    const auto updater = makeUpdater();
    const auto release = find(*updater);
    ASSERT_TRUE(release);
    // The server drops the connection after 100000 bytes of a GET whose path starts with
    // /updates/tovrika, which is the package and not the feed.
    const QJsonObject cut{{QStringLiteral("pathPrefix"), QStringLiteral("/updates/tovrika")},
                          {QStringLiteral("method"), QStringLiteral("GET")},
                          {QStringLiteral("dropAfterBytes"), 100000}};

    // Cut once: resumed within the same download.
    server->addFault(cut);
    QString path;
    auto failure = failureOf(updater->fetchPackage(*release), &path);
    ASSERT_FALSE(failure) << failure->description.toStdString();
    EXPECT_EQ(TestSupport::readFile(path), TestSupport::readFile(m_package));
    // The log must give the exact offset of the cut, 100000, before the total.
    EXPECT_TRUE(home.readLog().contains(QStringLiteral("updater: download of 0.2.0 (7) interrupted at 100000 of")));
    // A 206 answer shows the rest was asked for with a Range request instead of downloading again
    // from the start.
    EXPECT_TRUE(waitUntil([&] { return server->output().contains(QStringLiteral("GET /updates/tovrika_0.2.0_amd64.deb -> 206")); }));

    // Stopped halfway (the user cancels, or the program quits): what arrived stays for the next
    // attempt, which goes on from there.
    QFile::remove(path);
    PackageDownload &download = updater->download();
    qint64 receivedWhenStopped = 0;
    // Cancels on the first progress report and remembers how much had arrived. The check on zero
    // keeps later reports from moving that mark.
    const auto stopper = QObject::connect(&download, &PackageDownload::progressed, [&](qint64 received, qint64) {
        if (receivedWhenStopped == 0) {
            receivedWhenStopped = received;
            download.cancel();
        }
    });
    server->addFault(cut);
    failure = failureOf(updater->fetchPackage(*release));
    QObject::disconnect(stopper);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, Kind::cancelled);
    // The partial file sits next to the final path, with .part added.
    const QString part = updater->packagePath(*release) + QStringLiteral(".part");
    ASSERT_GT(receivedWhenStopped, 0);
    // The partial file must hold exactly the bytes reported before the cancel, and they must match
    // the start of the real package.
    EXPECT_EQ(QFileInfo(part).size(), receivedWhenStopped);
    EXPECT_EQ(TestSupport::readFile(part), TestSupport::readFile(m_package).left(receivedWhenStopped));

    const int rangedBefore = server->output().count(QStringLiteral("-> 206"));
    failure = failureOf(updater->fetchPackage(*release), &path);
    ASSERT_FALSE(failure) << failure->description.toStdString();
    EXPECT_EQ(TestSupport::readFile(path), TestSupport::readFile(m_package));
    // Exactly one more ranged request must appear, so the continuation started from the partial
    // file.
    EXPECT_TRUE(waitUntil([&] { return server->output().count(QStringLiteral("-> 206")) == rangedBefore + 1; }));
    // Once the download is complete and verified, the partial file is gone.
    EXPECT_FALSE(QFile::exists(part));
}

// Runs PackageInstaller::install against shell scripts standing in for pkexec and the opener,
// mapping exit codes and stderr to outcomes or errors.
TEST_F(Updates, InstallerHandsThePackageToPkexecOrTheSoftwareCentre)
{
    const QString calls = m_dir.filePath(QStringLiteral("calls"));
    const auto standIn = [&](const QString &name, const QByteArray &tail) {
        const QString path = m_dir.filePath(name);
        writeExecutable(path, "#!/bin/sh\necho \"" + name.toUtf8() + " $*\" >> '" + calls.toUtf8() + "'\n" + tail);
        return path;
    };
    struct Case {
        const char *name;
        QString pkexec;
        std::optional<PackageInstaller::Outcome> outcome;
        std::optional<Kind> kind;
        QString message;
        QString call;
    };
    const QString package = QStringLiteral("/tmp/tovrika_0.2.0_7_abc.deb");
    // Exit 0 counts as installed, and both 126 and 127 are expected as a refusal. For exit 100,
    // the "E: " line from stderr is expected in the message without its prefix, and the "W: " line
    // is left out. A pkexec path that does not exist makes the installer hand the package to the
    // opener.
    const QList<Case> cases = {
        {"installed", standIn(QStringLiteral("pkexec-ok"), "exit 0\n"), PackageInstaller::Outcome::installed, {}, {},
         QStringLiteral("pkexec-ok /usr/bin/apt-get install -y ") + package},
        {"dialog dismissed", standIn(QStringLiteral("pkexec-dismissed"), "exit 126\n"), {}, Kind::installRefused,
         QStringLiteral("The update was not installed because permission was not given."), QStringLiteral("pkexec-dismissed")},
        {"not authorised", standIn(QStringLiteral("pkexec-refused"), "exit 127\n"), {}, Kind::installRefused,
         QStringLiteral("The update was not installed because permission was not given."), QStringLiteral("pkexec-refused")},
        {"apt fails", standIn(QStringLiteral("pkexec-apt-fails"), "echo 'W: something' >&2\necho 'E: Dependency is not satisfiable: libfoo' >&2\nexit 100\n"),
         {}, Kind::installFailed, QStringLiteral("The update could not be installed: Dependency is not satisfiable: libfoo"),
         QStringLiteral("pkexec-apt-fails")},
        {"no pkexec", m_dir.filePath(QStringLiteral("missing/pkexec")), PackageInstaller::Outcome::handedToSoftwareCentre, {}, {},
         QStringLiteral("opener ") + package},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(calls);
        PackageInstaller::Commands commands;
        commands.pkexec = c.pkexec;
        // The opener script is written again for each case; it is called only when pkexec cannot
        // be run.
        commands.opener = standIn(QStringLiteral("opener"), "exit 0\n");
        std::optional<PackageInstaller::Outcome> outcome;
        std::optional<Failure> failure;
        bool done = false;
        // The coroutine lambda is called at once, and its state is passed as parameters so it
        // stays valid across suspension, as in failureOf.
        auto running = [](QString package, PackageInstaller::Commands commands, std::optional<PackageInstaller::Outcome> *outcome,
                          std::optional<Failure> *failure, bool *done) -> QCoro::Task<> {
            try {
                *outcome = co_await PackageInstaller::install(package, commands);
            } catch (const UpdateError &error) {
                *failure = Failure{error.kind(), error.description()};
            }
            *done = true;
        }(package, commands, &outcome, &failure, &done);
        ASSERT_TRUE(waitUntil([&] { return done; }, 20000));
        EXPECT_EQ(outcome, c.outcome);
        // Compares the thrown kind, or nullopt when nothing was thrown, with the case's expected
        // kind.
        EXPECT_EQ(failure ? std::optional(failure->kind) : std::nullopt, c.kind);
        if (failure) {
            EXPECT_EQ(failure->description, c.message);
        }
        // Only the start of the calls file is checked. In the refusal cases pkexec's arguments
        // follow its name.
        EXPECT_TRUE(QString::fromUtf8(TestSupport::readFile(calls)).startsWith(c.call)) << TestSupport::readFile(calls).toStdString();
    }
}

// Follows the update window from offering, through a cancelled download and a fresh check, to
// downloading, installing and relaunching.
TEST_F(Updates, InteractiveCheckOffersDownloadsInstallsAndRelaunches)
{
    const auto server = serve();
    const auto updater = makeUpdater();
    const QString calls = m_dir.filePath(QStringLiteral("calls"));
    updater->options().commands.pkexec = m_dir.filePath(QStringLiteral("pkexec"));
    // The script records its arguments. With "/usr/bin/apt-get install -y path", $4 is the package
    // path, so the script exits 100 when that file is missing or empty.
    writeExecutable(updater->options().commands.pkexec,
                    "#!/bin/sh\necho \"$*\" > '" + calls.toUtf8() + "'\ntest -s \"$4\" || exit 100\n");

    updater->checkForUpdates();
    // The window is created on demand; its stage moves to available once the lookup finds 0.2.0
    // (7).
    ASSERT_TRUE(waitUntil([&] { return updater->window() && updater->window()->stage() == UpdateWindow::Stage::available; }, 20000));
    UpdateWindow *window = updater->window();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->heading(), QStringLiteral("A new version of Tovrika is available"));
    EXPECT_EQ(window->message(), QStringLiteral("Tovrika 0.2.0 (7) is available — you have 0.1.0 (5). "
                                                "Would you like to download and install it now?"));
    // Asking again while the window is open only brings it forward.
    updater->checkForUpdates();
    // A second check made while the window is showing must not reset it or start another lookup.
    EXPECT_EQ(window->stage(), UpdateWindow::Stage::available);

    // Cancelled while the package is on its way: the window goes, and a new check starts over.
    server->addFault(QJsonObject{{QStringLiteral("pathPrefix"), QStringLiteral("/updates/tovrika")}, {QStringLiteral("delayMs"), 1500}});
    // A 1.5 s delay on the package request keeps the download going long enough to see the
    // downloading stage and press Cancel.
    window->primaryButton()->click();
    ASSERT_TRUE(waitUntil([&] { return window->stage() == UpdateWindow::Stage::downloading; }));
    EXPECT_EQ(window->secondaryButton()->text(), QStringLiteral("Cancel"));
    window->secondaryButton()->click();
    // After Cancel the updater goes idle and hides the window; the next check then starts again
    // from the lookup.
    ASSERT_TRUE(waitUntil([&] { return !updater->isBusy(); }, 20000));
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(home.readLog().contains(QStringLiteral("updater: download of 0.2.0 cancelled")));
    updater->checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return window->stage() == UpdateWindow::Stage::available; }, 20000));

    window->primaryButton()->click();
    // The second download is not delayed and ends in the ready stage, with one verified file in
    // the cache.
    ASSERT_TRUE(waitUntil([&] { return window->stage() == UpdateWindow::Stage::ready; }, 30000));
    EXPECT_EQ(window->primaryButton()->text(), QStringLiteral("Install and Relaunch"));
    const QStringList cached = cacheFiles();
    ASSERT_EQ(cached.size(), 1);

    window->primaryButton()->click();
    ASSERT_TRUE(waitUntil([&] { return relaunches == 1; }, 20000));
    // The recorded arguments must name the cached file by its full path under the cache folder.
    EXPECT_EQ(QString::fromUtf8(TestSupport::readFile(calls)).trimmed(),
              QStringLiteral("/usr/bin/apt-get install -y ") + m_cache + QLatin1Char('/') + cached.first());
    EXPECT_TRUE(home.readLog().contains(QStringLiteral("updater: installed 0.2.0 (build 7), relaunching")));
    // After a successful install the cache is emptied, the window is hidden and the relaunch hook
    // has run once.
    EXPECT_TRUE(cacheFiles().isEmpty());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(updater->isBusy());
}

// Covers the up-to-date window when the feed offers the installed version, and the alert when no
// server answers.
TEST_F(Updates, InteractiveCheckSaysUpToDateAndAlertsOnFailure)
{
    const auto updater = makeUpdater();
    {
        // Version 0.1.0 build 5 is exactly the installed one, which counts as up to date.
        const auto server = serve({QStringLiteral("--update-version"), QStringLiteral("0.1.0"), QStringLiteral("--update-build"), QStringLiteral("5")});
        updater->checkForUpdates();
        ASSERT_TRUE(waitUntil([&] { return updater->window() && updater->window()->stage() == UpdateWindow::Stage::upToDate; }, 20000));
        EXPECT_EQ(updater->window()->heading(), QStringLiteral("You're up to date"));
        EXPECT_EQ(updater->window()->message(), QStringLiteral("Tovrika 0.1.0 (5) is the newest version available."));
        updater->window()->primaryButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !updater->isBusy(); }));
        EXPECT_FALSE(updater->window()->isVisible());
    }
    // No service: the failure is logged and shown in an alert.
    updater->checkForUpdates();
    // The alert is found by scanning visible top-level QMessageBox widgets. The server from the
    // block above is gone, while the feed still points at its address.
    QMessageBox *alert = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
                alert = box;
        }
        return alert != nullptr;
    }, 20000));
    EXPECT_EQ(alert->text(), QStringLiteral("Couldn't check for updates"));
    EXPECT_TRUE(alert->informativeText().startsWith(QStringLiteral("The update server could not be reached: ")));
    EXPECT_TRUE(home.readLog().contains(QStringLiteral("updater: aborted: The update server could not be reached: ")));
    alert->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(waitUntil([&] { return !updater->isBusy(); }));
}

// Covers the background check: it only notifies when downloads are off, downloads when they are
// on, and logs a package that fails its checks without keeping it.
TEST_F(Updates, ScheduledCheckDownloadsWhenAllowedAndNotifies)
{
    const auto server = serve();
    const auto updater = makeUpdater();

    // With automatic downloads off, the check posts one notification and leaves the cache empty.
    updater->setDownloadsAutomatically(false);
    ASSERT_TRUE(TestSupport::run(updater->scheduledCheck(), 30000));
    ASSERT_EQ(fake.notifications.posted.size(), 1);
    EXPECT_EQ(fake.notifications.posted[0].title, QStringLiteral("Update available"));
    EXPECT_EQ(fake.notifications.posted[0].body,
              QStringLiteral("Tovrika 0.2.0 (7) is available. Choose Check for Updates… in the Tovrika menu to install it."));
    EXPECT_TRUE(cacheFiles().isEmpty());

    // The same version is announced once per run; downloading on its own fills the cache.
    updater->setDownloadsAutomatically(true);
    // This updater has already announced 0.2.0, so no second notification appears; the package is
    // downloaded into the cache.
    ASSERT_TRUE(TestSupport::run(updater->scheduledCheck(), 30000));
    EXPECT_EQ(fake.notifications.posted.size(), 1);
    EXPECT_EQ(cacheFiles().size(), 1);

    // A package that fails its checks is logged as a failed download and never kept.
    const auto foreign = serve({}, material().keyB);
    // A new updater has announced nothing yet, so it notifies again; the notification count
    // reaches two.
    const auto fresh = makeUpdater();
    // The cache is emptied so that a fresh download of the package signed with key B must happen
    // and be refused.
    QDir(m_cache).removeRecursively();
    ASSERT_TRUE(TestSupport::run(fresh->scheduledCheck(), 30000));
    EXPECT_TRUE(home.readLog().contains(QStringLiteral("updater: download failed for 0.2.0: The downloaded update is not signed")));
    EXPECT_TRUE(cacheFiles().isEmpty());
    ASSERT_EQ(fake.notifications.posted.size(), 2);
    EXPECT_EQ(fake.notifications.posted[1].title, QStringLiteral("Update available"));
}
