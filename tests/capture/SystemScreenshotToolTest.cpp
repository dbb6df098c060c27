// The desktop's screenshot tool: which one is used, what each is told, how a run ends, and
// where a tool that ignored the path left its picture.

#include "CaptureTestSupport.h"

#include "capture/SystemScreenshotTool.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using CaptureTest::settle;

namespace {

// Sets or unsets a variable for one scope and then puts back exactly what was there, including
// being unset; the name is kept as a pointer, so it must outlive the object, as string literals
// do.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char *name, const std::optional<QByteArray> &value)
        : m_name(name)
        , m_old(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (m_old)
            qputenv(m_name, *m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    std::optional<QByteArray> m_old;
};

QString script(const QString &path, const QByteArray &body)
{
    // The owner-only read, write and execute bits make the script runnable as a program.
    TestSupport::writeFile(path, "#!/bin/sh\n" + body + "\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The modification time is set after writing, because writing would otherwise stamp the file with
// the current time.
QString file(const QString &folder, const QString &name, const QByteArray &contents, const QDateTime &modified)
{
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name);
    TestSupport::writeFile(path, contents);
    QFile handle(path);
    handle.open(QIODevice::ReadWrite);
    handle.setFileTime(modified, QFileDevice::FileModificationTime);
    return path;
}

} // namespace

// Each kind gets its own flags; with a zero delay, custom, gnome-screenshot and
// xfce4-screenshooter leave the delay out, and spectacle takes it in milliseconds, so 10 becomes
// 10000.
TEST(SystemScreenshotTool, EachToolIsAskedForAnAreaADelayAndThePathInItsOwnWords)
{
    const QString path = QStringLiteral("/captures/Screenshot 1.png");
    using Kind = SystemScreenshotTool::Kind;
    const struct {
        Kind kind;
        int delay;
        QStringList expected;
    } cases[] = {
        {Kind::custom, 5, {"-i", "-T", "5", path}},
        {Kind::custom, 0, {"-i", path}},
        {Kind::gnomeScreenshot, 3, {"--area", "--delay=3", "--file=" + path}},
        {Kind::gnomeScreenshot, 0, {"--area", "--file=" + path}},
        {Kind::spectacle, 10, {"--background", "--nonotify", "--region", "--delay", "10000", "--output", path}},
        {Kind::xfce4Screenshooter, 5, {"--region", "--delay", "5", "--save", path}},
        {Kind::xfce4Screenshooter, 0, {"--region", "--save", path}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(SystemScreenshotTool(c.kind, QStringLiteral("tool")).arguments(c.delay, path), c.expected);
    }
    // Words after the command in the environment come first.
    EXPECT_EQ(SystemScreenshotTool(Kind::custom, QStringLiteral("tool"), {QStringLiteral("--quiet")}).arguments(0, path),
              (QStringList{QStringLiteral("--quiet"), QStringLiteral("-i"), path}));
}

TEST(SystemScreenshotTool, TheEnvironmentsCommandComesFirstThenTheFirstToolOnPath)
{
    QTemporaryDir bin;
    script(bin.filePath(QStringLiteral("xfce4-screenshooter")), "exit 0");
    script(bin.filePath(QStringLiteral("spectacle")), "exit 0");
    // PATH points only at this folder, so find sees just the two scripts written here.
    const ScopedEnvironment path("PATH", bin.path().toUtf8());
    {
        // The quotes keep the space inside the program's path, and --quiet becomes an extra word
        // after it.
        const ScopedEnvironment custom("TOVRIKA_SCREENSHOT_TOOL", QByteArray("\"/opt/my tools/grab\" --quiet"));
        const auto tool = SystemScreenshotTool::find();
        ASSERT_TRUE(tool);
        EXPECT_EQ(tool->kind(), SystemScreenshotTool::Kind::custom);
        EXPECT_EQ(tool->program(), QStringLiteral("/opt/my tools/grab"));
    }
    // With the variable unset, spectacle is picked although xfce4-screenshooter is also on PATH,
    // so the tools are tried in a fixed order of preference.
    const ScopedEnvironment custom("TOVRIKA_SCREENSHOT_TOOL", std::nullopt);
    auto tool = SystemScreenshotTool::find();
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->kind(), SystemScreenshotTool::Kind::spectacle);
    EXPECT_EQ(tool->program(), bin.filePath(QStringLiteral("spectacle")));

    // Removing both leaves no known tool, and find answers nothing.
    QFile::remove(bin.filePath(QStringLiteral("spectacle")));
    QFile::remove(bin.filePath(QStringLiteral("xfce4-screenshooter")));
    EXPECT_FALSE(SystemScreenshotTool::find());
}

// Each script runs under a 300 ms watchdog; the two that never end on their own come back with
// stoppedByWatchdog set, including the one that ignores TERM.
TEST(SystemScreenshotTool, ARunEndsWithTheToolOrWithTheWatchdog)
{
    QTemporaryDir dir;
    const struct {
        const char *name;
        QByteArray body;
        bool succeeded;
        bool stopped;
    } cases[] = {
        {"success", "exit 0", true, false},
        {"cancelled", "exit 1", false, false},
        {"never ends", "exec sleep 600", false, true},
        {"ignores the polite request", "trap '' TERM; while :; do sleep 1; done", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The same path is rewritten for each case.
        const QString program = script(dir.filePath(QStringLiteral("tool")), c.body);
        const SystemScreenshotTool tool(SystemScreenshotTool::Kind::custom, program);
        const QString output = dir.filePath(QStringLiteral("out.png"));
        // Settling allows 30 s, well above the watchdog, so a result arrives only if the run
        // really finishes.
        const auto outcome = settle(tool.run(0, output, std::chrono::milliseconds(300)), 30000);
        ASSERT_TRUE(outcome.finished);
        ASSERT_TRUE(outcome.value);
        EXPECT_TRUE(outcome.value->started);
        EXPECT_EQ(outcome.value->succeeded, c.succeeded);
        EXPECT_EQ(outcome.value->stoppedByWatchdog, c.stopped);
    }
    // A program that does not exist is reported as not started, with a message beginning with its
    // file name.
    const SystemScreenshotTool missing(SystemScreenshotTool::Kind::custom, dir.filePath(QStringLiteral("missing")));
    const QString output = dir.filePath(QStringLiteral("out.png"));
    const auto outcome = settle(missing.run(0, output, std::chrono::seconds(30)), 10000);
    ASSERT_TRUE(outcome.value);
    EXPECT_FALSE(outcome.value->started);
    EXPECT_TRUE(outcome.value->startError.startsWith(QStringLiteral("missing could not be started: "))) << outcome.value->startError.toStdString();
}

TEST(SystemScreenshotTool, TheNewestPictureSinceTheStartIsFoundAndTheFirstFoundWinsATie)
{
    TestSupport::PrivateHome home;
    // start lies 100 s in the past, and every file below is stamped relative to it.
    const QDateTime start = QDateTime::currentDateTime().addSecs(-100);
    const QString own = home.path() + QStringLiteral("/own");
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + QStringLiteral("/Screenshots");
    // The tool's own folder comes first, then Pictures/Screenshots, then the desktop folder.
    const QStringList folders = SystemScreenshotTool::searchFolders(own);
    ASSERT_EQ(folders.value(0), own);
    ASSERT_EQ(folders.value(1), pictures);
    ASSERT_GE(folders.size(), 3); // and the desktop folder
    const QString desktop = folders.value(2);

    // Too old, empty, hidden, not a picture: never chosen.
    file(own, QStringLiteral("old.png"), "png", start.addSecs(-5));
    file(pictures, QStringLiteral("empty.png"), "", start.addSecs(20));
    file(pictures, QStringLiteral(".hidden.png"), "png", start.addSecs(30));
    file(desktop, QStringLiteral("notes.txt"), "text", start.addSecs(40));
    EXPECT_EQ(SystemScreenshotTool::newestScreenshot(folders, start), std::nullopt);

    // Both files are at start + 10 s; the one in the folder listed earlier wins, and the
    // upper-case JPEG extension still counts as a picture.
    const QString tied = file(pictures, QStringLiteral("Screenshot.JPEG"), "jpg", start.addSecs(10));
    file(desktop, QStringLiteral("Screenshot.png"), "png", start.addSecs(10));
    EXPECT_EQ(SystemScreenshotTool::newestScreenshot(folders, start), tied);
    // A file one second newer beats both tied files.
    const QString newest = file(desktop, QStringLiteral("Later.jpg"), "jpg", start.addSecs(11));
    EXPECT_EQ(SystemScreenshotTool::newestScreenshot(folders, start), newest);
    // A folder that cannot be read is passed over.
    EXPECT_EQ(SystemScreenshotTool::newestScreenshot(QStringList{QStringLiteral("/nonexistent")} + folders, start), newest);
}

TEST(SystemScreenshotTool, OwnFoldersComeFromTheToolsSettings)
{
    TestSupport::PrivateHome home;
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // The xfce4 setting is a file URL, which comes back as a plain path.
    TestSupport::writeFile(config + QStringLiteral("/xfce4/xfce4-screenshooter"), "screenshot_dir=file:///srv/shots\n");
    // Spectacle's location sits in the ImageSave group; its trailing slash is dropped and the
    // space is kept.
    TestSupport::writeFile(config + QStringLiteral("/spectaclerc"), "[ImageSave]\nimageSaveLocation=file:///srv/kde shots/\n");
    const struct {
        SystemScreenshotTool::Kind kind;
        std::optional<QString> expected;
    } cases[] = {
        {SystemScreenshotTool::Kind::xfce4Screenshooter, QStringLiteral("/srv/shots")},
        {SystemScreenshotTool::Kind::spectacle, QStringLiteral("/srv/kde shots")},
        {SystemScreenshotTool::Kind::custom, std::nullopt},
    };
    for (const auto &c : cases) {
        const SystemScreenshotTool tool(c.kind, QStringLiteral("tool"));
        // The custom kind reads no settings and answers an empty folder.
        const auto outcome = settle(tool.ownFolder());
        ASSERT_TRUE(outcome.value);
        EXPECT_EQ(*outcome.value, c.expected);
    }
}
