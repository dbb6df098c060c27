/*
 * Google Test cases that pin down the text and JSON forms of the app's small records: a remembered
 * screen selection, the list of recent captures, the app phase, record-request URLs and version
 * labels. Each record case builds a value, checks its exact serialized or printed form, then
 * round-trips it and feeds malformed input that must yield no value. The two Config cases run
 * inside a TestSupport::PrivateHome, so the files they write and read stay in a throwaway folder.
 * The captures-folder case also sets or clears TOVRIKA_CAPTURES_DIR before every check, because
 * that variable is process-wide and would otherwise carry over between cases.
 */
#include "TestSupport.h"
#include "app/AppPhase.h"
#include "support/AppVersion.h"
#include "support/Config.h"
#include "app/LastSelection.h"
#include "app/RecentCapture.h"
#include "app/TovrikaUrl.h"

#include <QFile>
#include <QJsonDocument>
#include <gtest/gtest.h>

TEST(LastSelection, JsonForm)
{
    const LastSelection region{7, QRectF(10, 20, 300.5, 200)};
    // The rect is written as [[x, y], [width, height]], and fractional values such as 300.5 are
    // kept rather than rounded.
    EXPECT_EQ(region.toJson(), QByteArray(R"({"displayID":7,"rect":[[10,20],[300.5,200]]})"));
    EXPECT_EQ(LastSelection::fromJson(region.toJson()), region);

    // 4294967295 is the largest unsigned 32-bit value, and a missing rect means the whole display,
    // so no rect key is written.
    const LastSelection whole{4294967295u, std::nullopt};
    EXPECT_EQ(whole.toJson(), QByteArray(R"({"displayID":4294967295})"));
    EXPECT_EQ(LastSelection::fromJson(whole.toJson()), whole);

    // Rejected inputs: no displayID, a string or fractional ID, an ID one past the 32-bit maximum,
    // a rect with one pair, a non-number coordinate, a non-object root and empty input.
    for (const char *bad : {R"({"rect":[[0,0],[1,1]]})", R"({"displayID":"7"})", R"({"displayID":1.5})",
                            R"({"displayID":4294967296})", R"({"displayID":7,"rect":[[0,0]]})",
                            R"({"displayID":7,"rect":[[0,0],[1,"x"]]})", "[]", ""})
        EXPECT_EQ(LastSelection::fromJson(bad), std::nullopt) << bad;
}

TEST(RecentCapture, JsonFormWithReferenceDate)
{
    RecentCapture shot;
    shot.slug = QStringLiteral("abc");
    shot.url = QStringLiteral("https://share.example/v/abc");
    shot.isScreenshot = true;
    // This date is one day and 1.5 seconds after the reference date, so it serializes as 86401.5
    // seconds.
    shot.date = QDateTime(QDate(2001, 1, 2), QTime(0, 0, 1, 500), Qt::UTC);
    // The copy keeps the shared url and date, so only slug, kind and filePath tell the two entries
    // apart.
    RecentCapture video = shot;
    video.slug = QStringLiteral("def");
    video.isScreenshot = false;
    video.filePath = QStringLiteral("/home/me/Videos/Tovrika/Screen Recording.mp4");

    const QByteArray json = RecentCapture::listToJson({shot, video});
    const QJsonDocument document = QJsonDocument::fromJson(json);
    EXPECT_DOUBLE_EQ(document[0][QStringLiteral("date")].toDouble(), 86401.5);
    // A capture with no filePath leaves the key out rather than writing null or an empty string.
    EXPECT_TRUE(document[0][QStringLiteral("filePath")].isUndefined());
    EXPECT_EQ(document[1][QStringLiteral("filePath")].toString(), *video.filePath);
    // Equality after the round trip shows that the half second in the date survives.
    EXPECT_EQ(RecentCapture::listFromJson(json), (QList<RecentCapture>{shot, video}));

    // Every key but filePath is required; one bad entry spoils the list.
    for (const char *bad : {R"([{"slug":"a","url":"u","isScreenshot":true}])",
                            R"([{"slug":"a","url":"u","isScreenshot":"yes","date":1}])",
                            R"([{"slug":"a","url":"u","isScreenshot":true,"date":1,"filePath":3}])",
                            R"([{"slug":"a","url":"u","isScreenshot":true,"date":1}, 5])", "{}", "garbage"})
        EXPECT_EQ(RecentCapture::listFromJson(bad), std::nullopt) << bad;
}

TEST(AppPhase, DescriptionsAndEquality)
{
    const QDateTime started(QDate(2026, 12, 11), QTime(2, 44, 42), Qt::UTC);
    EXPECT_EQ(AppPhase::idle().description(), QStringLiteral("idle"));
    EXPECT_EQ(AppPhase::recording(started).description(), QStringLiteral("recording(started: 2026-12-11T02:44:42Z)"));
    EXPECT_EQ(AppPhase::uploading(42).description(), QStringLiteral("uploading(percent: 42)"));
    // Phases compare by their payload too, not just by kind.
    EXPECT_NE(AppPhase::uploading(42), AppPhase::uploading(43));
    EXPECT_EQ(AppPhase::recording(started), AppPhase::recording(started));
}

TEST(TovrikaUrl, RecordRequests)
{
    struct Case {
        const char *url;
        bool record;
    };
    // The scheme and host match case-insensitively, and "record" may be the host or the path, with
    // or without a trailing slash; other actions, other schemes and an empty action are refused.
    for (const Case &c : {Case{"tovrika://record", true}, Case{"TOVRIKA://Record", true}, Case{"tovrika:record", true},
                          Case{"tovrika:/record/", true}, Case{"tovrika://stop", false}, Case{"tovrika://auth?code=1", false},
                          Case{"https://record", false}, Case{"tovrika:", false}})
        EXPECT_EQ(TovrikaUrl::isRecordRequest(QUrl(QString::fromLatin1(c.url))), c.record) << c.url;
}

TEST(AppVersion, Label)
{
    EXPECT_EQ(AppVersion::label(QStringLiteral("1.4"), QStringLiteral("87")), QStringLiteral("1.4 (87)"));
    EXPECT_EQ(AppVersion::label(QStringLiteral("1.4"), QString()), QStringLiteral("1.4"));
    EXPECT_EQ(AppVersion::label(QString(), QStringLiteral("87")), QStringLiteral("87"));
    EXPECT_EQ(AppVersion::label(QString(), QString()), QString());
    // The no-argument overload must yield a non-empty label.
    EXPECT_FALSE(AppVersion::label().isEmpty());
}

TEST(Config, ServiceAddressesFromFileAndEnvironment)
{
    TestSupport::PrivateHome home;
    const QString file = home.path() + QStringLiteral("/config.json");

    // With no config file and no environment values, the defaults apply and no problem is
    // reported.
    Config::Service defaults = Config::readService(file, {}, {});
    EXPECT_EQ(defaults.apiBase, QUrl(QStringLiteral("http://127.0.0.1:8321/api")));
    EXPECT_TRUE(defaults.problems.isEmpty());

    TestSupport::writeFile(file, R"({"apiBase": "https://tovrika.example.com/api/", "authority": "http://login.example.com/t",
                                     "clientId": "c-1"})");
    Config::Service fromFile = Config::readService(file, {}, {});
    // The trailing slash from the file is dropped.
    EXPECT_EQ(fromFile.apiBase, QUrl(QStringLiteral("https://tovrika.example.com/api")));
    EXPECT_EQ(fromFile.authority, defaults.authority); // plain http off loopback is refused
    EXPECT_EQ(fromFile.clientId, QStringLiteral("c-1"));
    // The single problem is the refused authority.
    EXPECT_EQ(fromFile.problems.size(), 1);

    // The two environment values override the file, and plain http is accepted here because both
    // hosts are loopback.
    Config::Service fromEnv = Config::readService(file, QStringLiteral("http://localhost:9000/api"),
                                                  QStringLiteral("http://[::1]:9000/tenant"));
    EXPECT_EQ(fromEnv.apiBase, QUrl(QStringLiteral("http://localhost:9000/api")));
    EXPECT_EQ(fromEnv.authority, QUrl(QStringLiteral("http://[::1]:9000/tenant")));

    TestSupport::writeFile(file, "{ broken");
    // An unparsable file falls back to the defaults instead of failing.
    EXPECT_EQ(Config::readService(file, {}, {}).apiBase, defaults.apiBase);
}

TEST(Config, CapturesFolderIsTheVideosFolderOfTheUserDirs)
{
    TestSupport::PrivateHome home;
    const QString userDirs = home.path() + QStringLiteral("/config/user-dirs.dirs");
    const struct {
        const char *name;
        QByteArray userDirsFile; // empty: none
        QString override;
        QString folder;          // below the home folder, unless absolute
        QString label;
    } cases[] = {
        {"no user-dirs file", {}, {}, QStringLiteral("Videos/Tovrika"), QStringLiteral("Videos/Tovrika")},
        {"a translated videos folder", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n", {}, QStringLiteral("Filme/Tovrika"),
         QStringLiteral("Filme/Tovrika")},
        {"the override wins", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n", home.path() + QStringLiteral("/elsewhere/"),
         QStringLiteral("elsewhere"), QStringLiteral("elsewhere")},
        {"an override outside home is named in full", {}, QStringLiteral("/srv/captures"), QStringLiteral("/srv/captures"),
         QStringLiteral("/srv/captures")},
    };
    for (const auto &c : cases) {
        // Removing the file first keeps one case's user-dirs file from leaking into the next.
        QFile::remove(userDirs);
        if (!c.userDirsFile.isEmpty())
            TestSupport::writeFile(userDirs, c.userDirsFile);
        if (c.override.isEmpty())
            qunsetenv("TOVRIKA_CAPTURES_DIR");
        else
            qputenv("TOVRIKA_CAPTURES_DIR", c.override.toUtf8());
        // Relative expectations are joined to the private home folder, and absolute ones are used
        // as they are.
        const QString expected = c.folder.startsWith(QLatin1Char('/')) ? c.folder : home.path() + QLatin1Char('/') + c.folder;
        EXPECT_EQ(Config::capturesFolder(), expected) << c.name;
        EXPECT_EQ(Config::capturesFolderLabel(), c.label) << c.name;
        // Posters always live in a hidden subfolder of whichever captures folder was chosen.
        EXPECT_EQ(Config::postersFolder(), expected + QStringLiteral("/.posters")) << c.name;
    }
}
