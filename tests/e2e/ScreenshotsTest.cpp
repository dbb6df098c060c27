// Screenshots as a user takes them, under the test desktop: the real `tovrika` against the
// real reference service, started by the real hotkeys, areas dragged with the pointer. What the
// screen shows comes from windows of this test, so every picture can be checked pixel for
// pixel and every text letter for letter.

#include "AreaSelection.h"
#include "DesktopWindows.h"
#include "LiveProgram.h"
#include "SyntheticInput.h"
#include "TestSupport.h"
#include "platform/linux/SecretServiceCredentialStore.h"
#include "server/TestServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <gtest/gtest.h>
#include <signal.h>

using TestSupport::waitUntil;

namespace {

QImage noise(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    // A fixed seed gives the same picture on every run, and every pixel is forced opaque.
    // Neighbouring pixels differ, so a crop that is off by one pixel fails the exact comparisons.
    QRandomGenerator random(11);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, 0xff000000u | random.generate());
    return image;
}

// A frameless window of this test showing a picture pixel for pixel.
class Backdrop final : public QWidget {
public:
    Backdrop(const QImage &picture, QPoint at) : m_picture(picture)
    {
        // Frameless, so the picture's top-left pixel sits exactly at the given screen point. It
        // takes no focus, so key presses reach the program under test.
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
        setGeometry(QRect(at, picture.size()));
        show();
    }
    bool painted = false;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).drawImage(0, 0, m_picture);
        // Set on the first paint. Tests wait for it so the screen already shows the picture before
        // any capture starts.
        painted = true;
    }

private:
    QImage m_picture;
};

class LiveScreenshots : public LiveProgram {
protected:
    LiveScreenshots() : LiveProgram({QStringLiteral("--test-hooks"), QStringLiteral("--auto-approve"), QLatin1String(ServerTest::kAna)}) {}

    // Starts the program with these settings (and environment), and waits until its hotkeys
    // are grabbed.
    void start(const QJsonObject &settings = {}, const QList<std::pair<QString, QString>> &environment = {})
    {
        startProgram(settings, environment);
        // startProgram may stop on a fatal assertion. Returning here keeps the waits below from
        // running against a program that never started.
        if (HasFatalFailure())
            return;
        // The tray comes after the hotkeys are grabbed, and says so on a desktop without one.
        ASSERT_TRUE(waitUntil([&] { return log().contains(QStringLiteral("status item missing")); }, 30000)) << context();
        // A hotkey that could not be grabbed would leave the later key presses unanswered.
        ASSERT_FALSE(log().contains(QStringLiteral("could not be registered"))) << context();
    }

    bool selectionIsOpen() { return AreaSelection::isOpen(tovrika.processId()); }

    void selectWithHotKey(const QString &hotKey, QPoint from, QPoint to)
    {
        // The drag passes through the midpoint before ending at to; for (200, 150) to (840, 510)
        // that point is (520, 330). A returned message means the selection failed.
        const std::optional<QString> notSelected = AreaSelection::selectWithHotKey(tovrika.processId(), hotKey, from, {(from + to) / 2, to});
        ASSERT_FALSE(notSelected) << notSelected->toStdString() << "\n" << context();
    }

    QString shareUrl()
    {
        // Compiled once. It takes the URL after the first "publish done:" in the log, or an empty
        // string if none is logged yet.
        static const QRegularExpression done(QStringLiteral("publish done: (\\S+)"));
        return done.match(log()).captured(1);
    }
    // The shared picture, fetched from the share page of `url`.
    QImage sharedPicture(const QString &url)
    {
        // Appends /media to the share URL's path. Status and content type are only expectations,
        // so a failed fetch still returns an image, which is null when the body is no PNG.
        const ServerTest::Reply media = server.get(QUrl(url).path().toStdString() + "/media");
        EXPECT_EQ(media.status, 200) << url.toStdString();
        EXPECT_EQ(media.header("Content-Type"), "image/png");
        return QImage::fromData(QByteArray::fromStdString(media.body), "PNG");
    }
    std::optional<QByteArray> clipboard(const QString &target)
    {
        return DesktopWindows::runTool(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"), target,
                                                 QStringLiteral("-o")});
    }
    // Only PNG files in the captures folder are counted.
    QStringList capturedPictures() const { return QDir(captures).entryList({QStringLiteral("*.png")}, QDir::Files); }

};

} // namespace

TEST_F(LiveScreenshots, ADraggedScreenshotBecomesAShareLink)
{
    const QImage picture = noise(QSize(900, 600));
    Backdrop backdrop(picture, QPoint(100, 100));
    ASSERT_TRUE(waitUntil([&] { return backdrop.painted; }));
    start();

    // The backdrop starts at screen (100, 100), so this drag covers picture pixels from (100, 50),
    // 640 x 360 in size.
    selectWithHotKey(QStringLiteral("alt+shift+5"), QPoint(200, 150), QPoint(840, 510));
    // An upload failure also ends the wait, so the test fails at once rather than after 60
    // seconds.
    ASSERT_TRUE(waitUntil([&] { return !shareUrl().isEmpty() || log().contains(QStringLiteral("Upload failed")); }, 60000)) << context();
    const QString url = shareUrl();
    ASSERT_FALSE(url.isEmpty()) << context();
    EXPECT_EQ(QString::fromUtf8(clipboard(QStringLiteral("UTF8_STRING")).value_or(QByteArray())).trimmed(), url);

    // The service holds the PNG of the dragged area, which stays in the captures folder.
    const QJsonArray links = server.state().value(QStringLiteral("links")).toArray();
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links.first().toObject().value(QStringLiteral("contentType")).toString(), QStringLiteral("image/png"));
    EXPECT_TRUE(links.first().toObject().value(QStringLiteral("posterBlobName")).toString().isEmpty());
    const QImage shared = sharedPicture(url);
    ASSERT_EQ(shared.size(), QSize(640, 360));
    EXPECT_EQ(shared.convertToFormat(QImage::Format_RGB32), picture.copy(100, 50, 640, 360));
    ASSERT_EQ(capturedPictures().size(), 1);
    EXPECT_TRUE(capturedPictures().first().startsWith(QStringLiteral("Screenshot ")));
}

TEST_F(LiveScreenshots, ToClipboardLeavesThePictureOnTheClipboard)
{
    const QImage picture = noise(QSize(900, 600));
    Backdrop backdrop(picture, QPoint(100, 100));
    ASSERT_TRUE(waitUntil([&] { return backdrop.painted; }));
    // The clipboard's last owner went away without handing it over.
    QProcess owner;
    owner.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-quiet")});
    ASSERT_TRUE(owner.waitForStarted(10000));
    owner.write("old text");
    owner.closeWriteChannel();
    // The old text must really be served before the owner is killed.
    ASSERT_TRUE(waitUntil([&] { return clipboard(QStringLiteral("UTF8_STRING")) == QByteArray("old text"); }));
    owner.kill();
    owner.waitForFinished(5000);
    start();

    // Over the backdrop at (100, 100), this drag selects picture pixels from (200, 150), 400 x 300
    // in size.
    selectWithHotKey(QStringLiteral("alt+shift+8"), QPoint(300, 250), QPoint(700, 550));
    // The quiet upload finishes too; the picture is still there afterwards.
    ASSERT_TRUE(waitUntil([&] { return !shareUrl().isEmpty(); }, 60000)) << context();
    const auto targets = clipboard(QStringLiteral("TARGETS"));
    ASSERT_TRUE(targets) << context();
    EXPECT_TRUE(targets->contains("image/png")) << targets->toStdString();
    const auto png = clipboard(QStringLiteral("image/png"));
    ASSERT_TRUE(png);
    const QImage copied = QImage::fromData(*png, "PNG");
    ASSERT_EQ(copied.size(), QSize(400, 300));
    EXPECT_EQ(copied.convertToFormat(QImage::Format_RGB32), picture.copy(200, 150, 400, 300));
    EXPECT_NE(QString::fromUtf8(clipboard(QStringLiteral("UTF8_STRING")).value_or(QByteArray())), shareUrl()) << "no link copied";
    EXPECT_EQ(server.state().value(QStringLiteral("links")).toArray().size(), 1);
}

TEST_F(LiveScreenshots, OnAScaledScreenTheCropFollowsThePoints)
{
    const QImage picture = noise(QSize(900, 600));
    Backdrop backdrop(picture, QPoint(0, 0));
    ASSERT_TRUE(waitUntil([&] { return backdrop.painted; }));
    // With a scale factor of 2, one point is two pixels.
    start({}, {{QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2")}});

    // Qt hands X pointer positions over in whole points, so the drag from pixel 20, 40 to
    // 622, 442 is 301 x 201 points from (10, 20). (Half points are the crop rule's own test.)
    selectWithHotKey(QStringLiteral("alt+shift+8"), QPoint(20, 40), QPoint(622, 442));
    ASSERT_TRUE(waitUntil([&] { return clipboard(QStringLiteral("TARGETS")).value_or(QByteArray()).contains("image/png"); }, 30000))
        << context();
    EXPECT_TRUE(log().contains(QStringLiteral("screenshot: area 10,20 301x201 of display "))) << context();
    const QImage copied = QImage::fromData(clipboard(QStringLiteral("image/png")).value_or(QByteArray()), "PNG");
    // 2 x 301 = 602 and 2 x 201 = 402: the crop is taken at full pixel resolution from pixel (20,
    // 40), since the backdrop sits at the screen origin.
    ASSERT_EQ(copied.size(), QSize(602, 402)) << context();
    EXPECT_EQ(copied.convertToFormat(QImage::Format_RGB32), picture.copy(20, 40, 602, 402)) << context();
}

TEST_F(LiveScreenshots, CopyTextPutsTheWindowsTextOnTheClipboardAndKeepsNoFile)
{
    const QStringList lines{QStringLiteral("Delivery routes change on the first of February"),
                            QStringLiteral("Send the revised schedule to every driver by Friday"),
                            QStringLiteral("Questions go to the accounts desk, extension 2417")};
    // Dark text on white, 22 px high, one line every 50 px, shown at screen point (100, 100).
    QImage page(900, 200, QImage::Format_RGB32);
    page.fill(Qt::white);
    {
        QPainter painter(&page);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(22);
        painter.setFont(font);
        painter.setPen(QColor(30, 30, 30));
        for (int i = 0; i < lines.size(); ++i)
            painter.drawText(30, 50 + 50 * i, lines[i]);
    }
    Backdrop backdrop(page, QPoint(100, 100));
    ASSERT_TRUE(waitUntil([&] { return backdrop.painted; }));
    start();

    // The drag covers page pixels 10 to 890 across and 10 to 190 down, which holds all three
    // lines.
    selectWithHotKey(QStringLiteral("alt+shift+2"), QPoint(110, 110), QPoint(990, 290));
    // Waits for the last line's number, then expects exactly the three lines joined by newlines.
    ASSERT_TRUE(waitUntil([&] { return QString::fromUtf8(clipboard(QStringLiteral("UTF8_STRING")).value_or(QByteArray())).contains(QStringLiteral("2417")); }, 60000))
        << context();
    EXPECT_EQ(QString::fromUtf8(*clipboard(QStringLiteral("UTF8_STRING"))), lines.join(QLatin1Char('\n')));
    EXPECT_TRUE(capturedPictures().isEmpty());
    EXPECT_TRUE(server.state().value(QStringLiteral("links")).toArray().isEmpty());
}

TEST_F(LiveScreenshots, ADelayedScreenshotCancelledByEscapeLeavesNoFile)
{
    start();
    selectWithHotKey(QStringLiteral("alt+shift+0"), QPoint(400, 300), QPoint(800, 600));
    // The badge counts down in the area's corner until Escape.
    const auto badgeShown = [&] {
        const auto windows = DesktopWindows::visibleWindows(tovrika.processId());
        // The badge is recognised as a visible window of the program that is exactly 160 x 160.
        return std::any_of(windows.begin(), windows.end(), [](const auto &window) { return window.geometry.size() == QSize(160, 160); });
    };
    ASSERT_TRUE(waitUntil(badgeShown, 10000)) << context();
    ASSERT_TRUE(SyntheticInput::key(QStringLiteral("Escape")));
    ASSERT_TRUE(waitUntil([&] { return !badgeShown(); }, 5000)) << context();

    // The flow is over once another screenshot can start; that one is cancelled too.
    bool selecting = false;
    // Up to three presses, five seconds each, since the key may arrive before the previous flow
    // has fully ended.
    for (int attempt = 0; attempt < 3 && !selecting; ++attempt) {
        ASSERT_TRUE(SyntheticInput::key(QStringLiteral("alt+shift+5")));
        selecting = waitUntil([&] { return selectionIsOpen(); }, 5000);
    }
    ASSERT_TRUE(selecting) << context();
    ASSERT_TRUE(SyntheticInput::key(QStringLiteral("Escape")));
    ASSERT_TRUE(waitUntil([&] { return !selectionIsOpen(); }, 5000));
    EXPECT_TRUE(capturedPictures().isEmpty()) << context();
    EXPECT_TRUE(server.state().value(QStringLiteral("links")).toArray().isEmpty());
}

TEST_F(LiveScreenshots, TheAnnotateHotkeyOpensTheEditorAndTheArrowIsShared)
{
    QImage grey(900, 600, QImage::Format_RGB32);
    grey.fill(QColor(128, 128, 128));
    Backdrop backdrop(grey, QPoint(100, 100));
    ASSERT_TRUE(waitUntil([&] { return backdrop.painted; }));
    // Annotation is off in the settings, so the editor can only come from this hotkey.
    start({{QStringLiteral("annotateScreenshots"), false}});

    selectWithHotKey(QStringLiteral("alt+shift+4"), QPoint(200, 200), QPoint(600, 500));
    std::optional<DesktopWindows::Window> editor;
    ASSERT_TRUE(waitUntil([&] {
        // The editor is told apart by being at least 960 px wide; if several windows qualify, the
        // last one wins.
        for (const auto &window : DesktopWindows::visibleWindows(tovrika.processId()))
            if (window.geometry.width() >= 960)
                editor = window;
        return editor.has_value();
    }, 15000)) << context();

    // The 400 x 300 canvas sits centred under the toolbar; the arrow tool and red come first.
    const QRect canvas(editor->geometry.x() + (editor->geometry.width() - 400) / 2, editor->geometry.y() + 55, 400, 300);
    // The canvas is 400 x 300 because the drag from (200, 200) to (600, 500) picked that area. The
    // pause lets the editor settle before the drag.
    TestSupport::spin(300);
    ASSERT_TRUE(SyntheticInput::drag(canvas.topLeft() + QPoint(60, 60), {canvas.topLeft() + QPoint(200, 150), canvas.topLeft() + QPoint(330, 230)}));
    // Focus returns to the editor so Return finishes the editing there.
    ASSERT_TRUE(SyntheticInput::xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), editor->id}));
    ASSERT_TRUE(SyntheticInput::key(QStringLiteral("Return")));

    ASSERT_TRUE(waitUntil([&] { return !shareUrl().isEmpty(); }, 60000)) << context();
    const QImage shared = sharedPicture(shareUrl()).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shared.size(), QSize(400, 300));
    // Counts strongly red pixels; the plain grey background has none.
    int red = 0;
    for (int y = 0; y < shared.height(); ++y)
        for (int x = 0; x < shared.width(); ++x) {
            const QColor pixel = shared.pixelColor(x, y);
            red += pixel.red() > 200 && pixel.green() < 120 && pixel.blue() < 120;
        }
    EXPECT_GT(red, 300) << "the arrow is in the shared picture";
    // (10, 290) lies in the lower-left corner, far from the arrow's path from (60, 60) to (330,
    // 230).
    EXPECT_EQ(shared.pixelColor(10, 290), QColor(128, 128, 128)) << "away from the arrow the picture is as it was";
}

TEST_F(LiveScreenshots, TheDesktopsToolIsUsedWhenChosen)
{
    // A stand-in tool that ignores the path it is given and saves into Pictures/Screenshots.
    const QImage picture = noise(QSize(320, 200));
    const QString fixture = home->path() + QStringLiteral("/fixture.png");
    ASSERT_TRUE(picture.save(fixture));
    const QString pictures = home->path() + QStringLiteral("/Pictures/Screenshots");
    const QString tool = home->path() + QStringLiteral("/screenshot-tool");
    // The script writes its arguments one per line, then copies the fixture into the Pictures
    // folder under its own name, ignoring any path it was given.
    TestSupport::writeFile(tool, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1/arguments'\nmkdir -p '%2'\ncp '%3' '%2/Screenshot from today.png'\n")
                                     .arg(home->path(), pictures, fixture)
                                     .toUtf8());
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The environment variable points the program at the script, and the setting makes the hotkey
    // run it.
    start({{QStringLiteral("useSystemScreenshotTool"), true}}, {{QStringLiteral("TOVRIKA_SCREENSHOT_TOOL"), tool}});

    const QString arguments = home->path() + QStringLiteral("/arguments");
    bool ran = false;
    // Up to three presses, ten seconds each, until the script has written its arguments file.
    for (int attempt = 0; attempt < 3 && !ran; ++attempt) {
        ASSERT_TRUE(SyntheticInput::key(QStringLiteral("alt+shift+5")));
        ran = waitUntil([&] { return QFileInfo::exists(arguments); }, 10000);
    }
    ASSERT_TRUE(ran) << context();
    ASSERT_TRUE(waitUntil([&] { return !shareUrl().isEmpty(); }, 60000)) << context();
    EXPECT_EQ(TestSupport::readFile(arguments).split('\n').first(), QByteArray("-i"));
    EXPECT_EQ(QString::fromUtf8(clipboard(QStringLiteral("UTF8_STRING")).value_or(QByteArray())).trimmed(), shareUrl());
    EXPECT_EQ(sharedPicture(shareUrl()).convertToFormat(QImage::Format_RGB32), picture);
    // The program takes the file out of Pictures/Screenshots, keeps it in the captures folder and
    // shares it unchanged.
    EXPECT_TRUE(QDir(pictures).entryList(QDir::Files).isEmpty()) << "moved into the captures folder";
    EXPECT_EQ(capturedPictures().size(), 1);
}
