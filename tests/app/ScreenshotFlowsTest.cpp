// The screenshot flows against in-memory overlays, editor and screen capture: what reaches the
// captures folder, the clipboard and publishing, and what every way out leaves behind. The
// display is a 2x one, so crops are checked in pixels.

#include "TestSupport.h"
#include "TextPicture.h"
#include "app/AppActions.h"
#include "app/AppState.h"
#include "app/CaptureGate.h"
#include "app/FinishingAttempts.h"
#include "app/ScreenshotFlows.h"
#include "capture/CaptureError.h"
#include "fakes/FakeCaptureServices.h"
#include "fakes/FakePlatform.h"
#include "hotkeys/HotKeys.h"
#include "platform/HotKeyCombo.h"
#include "support/Config.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using TestSupport::waitUntil;
using Kind = AppPhase::Kind;

namespace {

const QRectF kArea(10, 20, 300, 200);   // the fake selection, in points
// The fake display has scale factor 2.0, so each coordinate doubles: points (10, 20, 300, 200)
// become pixels (20, 40, 600, 400).
const QRect kAreaPixels(20, 40, 600, 400); // the same on the 2x display

// Presses the button of that role in the open alert with that message, if any.
bool answerAlert(const QString &message, QMessageBox::ButtonRole role)
{
    // Looks for a visible message box with exactly this text and clicks the first button of the
    // role. It returns false when no such box or button is open, so it can be polled until the
    // alert appears.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible() && box->text() == message)
            for (QAbstractButton *button : box->buttons())
                if (box->buttonRole(button) == role) {
                    button->click();
                    return true;
                }
    return false;
}

// A fixed seed gives the same picture on every run. The alpha byte is forced opaque, so
// comparisons after conversion to RGB32 match pixel for pixel. Random content makes any off-by-one
// crop show as a mismatch.
QImage noise(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, 0xff000000u | random.generate());
    return image;
}

// Sets an environment variable for as long as it lives.
class ScopedEnvironment {
public:
    // Remembers whether the variable was set and to what, so the destructor can restore the old
    // value or unset it. Only the name pointer is kept, so the name must outlive the object;
    // string literals are used here.
    ScopedEnvironment(const char *name, const QByteArray &value)
        : m_name(name)
        , m_old(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        qputenv(name, value);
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

class Screenshots : public ::testing::Test {
protected:
    Screenshots()
    {
        // Marks the welcome as shown. One screen, ID 7, 1920x1080 points at scale 2.0, is backed
        // by a 3840x2160 noise picture that every capture is cut from.
        fake.settings.values[QStringLiteral("welcomeShown")] = true;
        fake.screens.list = {ScreenInfo{7, QStringLiteral("Main"), QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1050), 2.0, true}};
        fake.screenCapture.setDisplays({ShareableDisplay{7, 1920, 1080, DisplayMode{1920, 3840}, 2.0}});
        fake.screenCapture.picture = noise(QSize(3840, 2160));
        CaptureServices services;
        services.recorder = std::make_unique<FakeRecorder>();
        services.overlays = std::make_unique<FakeOverlays>();
        services.annotationEditor = std::make_unique<FakeAnnotationEditor>();
        // The raw pointers are taken before the services move into `AppState`, which then owns
        // both fakes. After the move `services` is empty.
        overlays = static_cast<FakeOverlays *>(services.overlays.get());
        editor = static_cast<FakeAnnotationEditor *>(services.annotationEditor.get());
        state = std::make_unique<AppState>(fake.platform(), std::move(services));
        // Zero settle delay lets a flow capture right after the selection instead of waiting
        // first.
        state->screenshots().settleDelay = std::chrono::milliseconds(0);
        // Records every phase change in order, so tests can check the sequence a flow passes
        // through.
        QObject::connect(state.get(), &AppState::phaseChanged, [this] { phases.append(state->phase().kind); });
        // Nobody is signed in and the offer to sign in is declined: a screenshot handed to
        // publishing ends with "Not shared — not signed in".
        QObject::connect(&m_declineSignIn, &QTimer::timeout, [this] {
            // Runs every 10 ms while an event loop spins and declines the sign-in alert.
            // `signInOffers` counts how many captures got as far as asking to share.
            if (answerAlert(QStringLiteral("Sign in to share this capture"), QMessageBox::RejectRole))
                ++signInOffers;
        });
        m_declineSignIn.start(10);
    }

    // Idle, and no flow holds the capture any more.
    bool finishedToIdle() { return waitUntil([&] { return state->phase().is(Kind::idle) && state->gate().isFree(); }); }
    // With nobody signed in, this notification title is the visible sign that a capture was handed
    // to publishing.
    bool reachedPublishing() const { return titles().contains(QStringLiteral("Not shared — not signed in")); }
    static QStringList captures() { return QDir(Config::capturesFolder()).entryList(QDir::Files); }
    // Returns an empty string for zero files and for more than one. A non-empty result therefore
    // also checks that exactly one capture exists.
    static QString onlyCapture()
    {
        const QStringList files = captures();
        return files.size() == 1 ? QDir(Config::capturesFolder()).filePath(files.first()) : QString();
    }
    QStringList titles() const
    {
        QStringList list;
        for (const auto &posted : fake.notifications.posted)
            list.append(posted.title);
        return list;
    }
    // Returns the first notification with that title. The pointer refers into the fake's list and
    // is invalid once that list is cleared.
    const FakeNotifications::Posted *posted(const QString &title) const
    {
        for (const auto &notification : fake.notifications.posted)
            if (notification.title == title)
                return &notification;
        return nullptr;
    }

    // Declared first, so it is constructed before, and destroyed after, every other member.
    TestSupport::PrivateHome home;
    FakePlatform fake;
    FakeOverlays *overlays = nullptr;
    FakeAnnotationEditor *editor = nullptr;
    std::unique_ptr<AppState> state;
    QList<Kind> phases;
    int signInOffers = 0;
    // Declared last, so it is destroyed first and stops firing before `state` and the fakes go.
    QTimer m_declineSignIn;
};

} // namespace

TEST_F(Screenshots, TheSelectedAreaIsCroppedFlashedAndHandedToPublishing)
{
    // Delay 0 and no forced editor, with the overlay's default selection of `kArea` on display 7.
    state->screenshots().takeScreenshot(0, false);
    ASSERT_TRUE(waitUntil([&] { return reachedPublishing(); }));
    ASSERT_TRUE(finishedToIdle());

    const QString file = onlyCapture();
    ASSERT_FALSE(file.isEmpty()) << captures().join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(QFileInfo(file).fileName().startsWith(QStringLiteral("Screenshot ")));
    EXPECT_TRUE(file.endsWith(QStringLiteral(".png")));
    const QImage written(file);
    ASSERT_EQ(written.size(), kAreaPixels.size());
    // The written file is compared after conversion, because the PNG may load in another format
    // than the captured picture.
    EXPECT_EQ(written.convertToFormat(QImage::Format_RGB32), fake.screenCapture.picture.copy(kAreaPixels));
    // The whole display at its pixel size, without the pointer.
    ASSERT_TRUE(fake.screenCapture.lastStill);
    EXPECT_EQ(fake.screenCapture.lastStill->second.width, 3840);
    EXPECT_EQ(fake.screenCapture.lastStill->second.height, 2160);
    EXPECT_FALSE(fake.screenCapture.lastStill->second.showsCursor);

    EXPECT_EQ(overlays->flashes, (QList<std::pair<quint32, QRectF>>{{7, kArea}}));
    EXPECT_TRUE(editor->calls.isEmpty());
    EXPECT_EQ(overlays->countdowns, 0);
    // Only the first three phases are checked, so phases that come later do not fail the test.
    EXPECT_EQ(phases.mid(0, 3), (QList<Kind>{Kind::selectingRegion, Kind::processing, Kind::idle}));
    EXPECT_TRUE(posted(QStringLiteral("Not shared — not signed in"))
                    ->body.endsWith(QStringLiteral("The file is saved in %1.").arg(Config::capturesFolderLabel())));
}

TEST_F(Screenshots, CancellingTheSelectionOrTheCountdownLeavesNothing)
{
    struct Case {
        const char *name;
        bool selects;
        int delay;
    };
    // First the selection itself is cancelled. Then a selection is made, but the 3-second
    // countdown does not run out.
    for (const Case &c : {Case{"selection", false, 0}, Case{"countdown", true, 3}}) {
        SCOPED_TRACE(c.name);
        overlays->selection = c.selects ? std::optional(RegionSelection{7, kArea}) : std::nullopt;
        overlays->countdownRunsOut = false;
        // The hotkey registration count is taken before the flow, so a rise afterwards shows the
        // hotkeys were registered again after the flow ended.
        const int grabs = fake.keys.registerCalls;
        state->screenshots().takeScreenshot(c.delay, false);
        ASSERT_TRUE(finishedToIdle());
        EXPECT_TRUE(captures().isEmpty());
        EXPECT_TRUE(fake.notifications.posted.isEmpty());
        EXPECT_EQ(fake.screenCapture.imageRequests, 0);
        EXPECT_GT(fake.keys.registerCalls, grabs) << "the hotkeys are grabbed again";
    }
    EXPECT_EQ(overlays->lastCountdownSeconds, 3);
    EXPECT_TRUE(overlays->lastCountdownAtCorner);
}

TEST_F(Screenshots, CaptureFailuresAreShownAndLeaveNoFile)
{
    struct Case {
        const char *name;
        std::function<void()> arrange;
        QString body;
    };
    // Each case sets up one failure. The end of the loop resets the error, selection and displays,
    // so the next case starts from the working setup.
    const QList<Case> cases = {
        {"the X server refuses the picture",
         [&] {
             fake.screenCapture.imageError = PlatformError(ScreenCaptureErrors::domain(), ScreenCaptureErrors::captureRefused,
                                                           QStringLiteral("refused"));
         },
         screenCaptureBlockedText()},
        {"a selection wholly outside the picture", [&] { overlays->selection = RegionSelection{7, QRectF(2000, 10, 50, 50)}; },
         QStringLiteral("Could not crop the selected region.")},
        {"the display is gone",
         [&] {
             // Neither 8 nor 9 is the selection's display 7.
             fake.screenCapture.setDisplays({ShareableDisplay{8, 1920, 1080, std::nullopt, 1.0},
                                             ShareableDisplay{9, 1280, 720, std::nullopt, 1.0}});
         },
         QStringLiteral("Could not find the selected display.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        fake.notifications.posted.clear();
        state->screenshots().takeScreenshotToClipboard(0);
        // Waits up to 10 s, since the failure is reported only after the capture attempt has
        // finished.
        ASSERT_TRUE(waitUntil([&] { return !fake.notifications.posted.isEmpty(); }, 10000));
        ASSERT_TRUE(finishedToIdle());
        EXPECT_EQ(fake.notifications.posted.first().title, QStringLiteral("Couldn't take screenshot"));
        EXPECT_EQ(fake.notifications.posted.first().body, c.body);
        EXPECT_TRUE(captures().isEmpty());
        EXPECT_TRUE(fake.clipboard.lastImage.isNull());
        EXPECT_TRUE(overlays->flashes.isEmpty());
        fake.screenCapture.imageError.reset();
        overlays->selection = RegionSelection{7, kArea};
        fake.screenCapture.setDisplays({ShareableDisplay{7, 1920, 1080, DisplayMode{1920, 3840}, 2.0}});
    }
}

TEST_F(Screenshots, TheEditorOpensWhenForcedOrWantedWithTheFlowsButton)
{
    struct Case {
        const char *name;
        bool setting;
        std::function<void()> start;
        std::optional<QString> label; // nothing: no editor
    };
    // The editor opens either when the call forces it or when the setting is on. Its confirm
    // button reads "Copy" in the clipboard flow and "Upload" otherwise.
    const QList<Case> cases = {
        {"annotate hotkey, setting off", false, [&] { state->screenshots().takeScreenshot(0, true); }, QStringLiteral("Upload")},
        {"screenshot, setting on", true, [&] { state->screenshots().takeScreenshot(0, false); }, QStringLiteral("Upload")},
        {"to clipboard, setting on", true, [&] { state->screenshots().takeScreenshotToClipboard(0); }, QStringLiteral("Copy")},
        {"screenshot, setting off", false, [&] { state->screenshots().takeScreenshot(0, false); }, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        state->setAnnotateScreenshots(c.setting);
        editor->calls.clear();
        fake.notifications.posted.clear();
        c.start();
        ASSERT_TRUE(waitUntil([&] { return reachedPublishing(); }));
        ASSERT_TRUE(finishedToIdle());
        if (!c.label) {
            EXPECT_TRUE(editor->calls.isEmpty());
        } else {
            ASSERT_EQ(editor->calls.size(), 1);
            EXPECT_EQ(editor->calls.first().confirmLabel, *c.label);
            EXPECT_EQ(editor->calls.first().displayID, std::optional<quint32>(7));
            EXPECT_TRUE(editor->calls.first().imagePath.startsWith(Config::capturesFolder()));
        }
        // The annotating flag must be off again once the flow is done, whether or not the editor
        // opened.
        EXPECT_FALSE(state->annotatingScreenshot());
    }
}

TEST_F(Screenshots, WhatTheEditorDrewIsWhatGoesOnAndACancelledEditorDeletesTheFile)
{
    // The fake editor paints one red pixel, so the test can tell whether the edited picture, not
    // the raw capture, is what gets used.
    editor->draw = [](QImage &image) { image.setPixel(5, 5, qRgb(255, 0, 0)); };
    // A closed gate keeps the editor open until the test opens it.
    editor->gate.close();
    state->setAnnotateScreenshots(true);
    state->screenshots().takeScreenshotToClipboard(0);
    ASSERT_TRUE(waitUntil([&] { return editor->open; }));
    // The idle limit of finishing does not run while the editor is open.
    EXPECT_TRUE(state->annotatingScreenshot());
    EXPECT_TRUE(state->phase().is(Kind::processing));
    editor->gate.open();
    ASSERT_TRUE(waitUntil([&] { return !fake.clipboard.lastImage.isNull(); }));
    EXPECT_EQ(fake.clipboard.lastImage.pixel(5, 5), qRgb(255, 0, 0));
    ASSERT_TRUE(finishedToIdle());
    // Not asserted: this only gives the quiet upload time to reach publishing before the file list
    // is saved.
    waitUntil([&] { return reachedPublishing(); });
    const QStringList kept = captures();

    // Cancelling the editor for the second capture must delete its file. It must not lead to
    // another sign-in offer.
    editor->confirms = false;
    state->screenshots().takeScreenshot(0, true);
    ASSERT_TRUE(waitUntil([&] { return editor->calls.size() == 2; }));
    ASSERT_TRUE(finishedToIdle());
    EXPECT_EQ(captures(), kept) << "the cancelled screenshot is deleted";
    EXPECT_EQ(signInOffers, 1) << "nothing more is shared";
}

TEST_F(Screenshots, ToClipboardCopiesThePictureThenSharesItWithoutHoldingTheUser)
{
    state->screenshots().takeScreenshotToClipboard(0);
    // The sign-in offer comes from the quiet upload, while the program is already idle.
    m_declineSignIn.stop();
    ASSERT_TRUE(waitUntil([] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
                return true;
        return false;
    }));
    EXPECT_TRUE(state->phase().is(Kind::idle));
    EXPECT_TRUE(state->gate().isFree());
    // The timer is restarted, so the open alert is declined and publishing is reached.
    m_declineSignIn.start(10);
    ASSERT_TRUE(waitUntil([&] { return reachedPublishing(); }));

    const QString file = onlyCapture();
    ASSERT_FALSE(file.isEmpty());
    EXPECT_EQ(fake.clipboard.lastImage.convertToFormat(QImage::Format_RGB32), QImage(file).convertToFormat(QImage::Format_RGB32));
    ASSERT_EQ(overlays->toasts.size(), 1);
    EXPECT_EQ(overlays->toasts.first().message, QStringLiteral("Copied to clipboard"));
    EXPECT_EQ(overlays->toasts.first().imagePath, file);
    EXPECT_EQ(overlays->toasts.first().displayID, 7u);
    // The clipboard flow copies the picture only. No link is written as clipboard text.
    EXPECT_TRUE(fake.clipboard.current.isEmpty()) << "no link is copied";
}

TEST_F(Screenshots, CopyTextPutsTheTextOnTheClipboardAndKeepsNoPicture)
{
    const QStringList lines{QStringLiteral("Invoice 2417 is due on Friday"), QStringLiteral("Ship the spare parts by van"),
                            QStringLiteral("Call Maria before noon")};
    // The text lies inside the selected area of the 2x display.
    fake.screenCapture.picture = TextPicture::draw(QSize(3840, 2160), lines, 32, kAreaPixels.topLeft() + QPoint(30, 30));
    state->screenshots().takeScreenshotToText();
    // Waits up to 30 s, since text recognition can be slow.
    ASSERT_TRUE(waitUntil([&] { return !overlays->toasts.isEmpty(); }, 30000));
    ASSERT_TRUE(finishedToIdle());
    EXPECT_EQ(fake.clipboard.current, lines.join(QLatin1Char('\n')));
    EXPECT_EQ(overlays->toasts.first().message, QStringLiteral("Text copied"));
    EXPECT_TRUE(captures().isEmpty());

    // Nothing to read: said so, and the picture goes too. Neither is ever shared.
    fake.screenCapture.picture = QImage();
    state->screenshots().takeScreenshotToText();
    ASSERT_TRUE(waitUntil([&] { return posted(QStringLiteral("No text found")) != nullptr; }, 30000));
    ASSERT_TRUE(finishedToIdle());
    EXPECT_EQ(posted(QStringLiteral("No text found"))->body, QStringLiteral("Nothing readable in the selected area."));
    EXPECT_TRUE(captures().isEmpty());
    EXPECT_EQ(signInOffers, 0);
    // The toast count is still 1, from the first read only.
    EXPECT_EQ(overlays->toasts.size(), 1);
}

TEST_F(Screenshots, OneCaptureAtATimeAndHotkeysOnlyFromIdle)
{
    // A closed selection gate holds the first flow in region selection. The two calls that follow
    // are refused while the capture is held.
    overlays->selectionGate.close();
    state->screenshots().takeScreenshot(0, false);
    ASSERT_EQ(overlays->selections, 1);
    state->screenshots().takeScreenshotToClipboard(0);
    state->screenshots().takeScreenshotToText();
    EXPECT_EQ(overlays->selections, 1);
    EXPECT_TRUE(home.readLog().contains(QStringLiteral("capture refused: screenshot to clipboard while another capture is under way")));
    // With the selection emptied, opening the gate cancels the first flow.
    overlays->selection.reset();
    overlays->selectionGate.open();
    ASSERT_TRUE(finishedToIdle());

    // Each hotkey from idle starts its flow: the selection opens, and is cancelled.
    const QList<HotKeys::Action> actions = {HotKeys::Action::screenshot, HotKeys::Action::screenshotAnnotate,
                                            HotKeys::Action::screenshotToClipboard, HotKeys::Action::delayedScreenshot,
                                            HotKeys::Action::copyTextFromScreen};
    // The selection stays empty, so each flow opens the selection, has it cancelled, and returns
    // to idle before the next key.
    for (const HotKeys::Action action : actions) {
        const int before = overlays->selections;
        const HotKeyCombo combo = HotKeys::defaultCombo(action);
        ASSERT_TRUE(fake.keys.press(combo.keyCode, combo.modifiers));
        EXPECT_TRUE(waitUntil([&] { return overlays->selections == before + 1; })) << HotKeys::caseName(action).toStdString();
        ASSERT_TRUE(finishedToIdle());
    }

    // While something else runs, a screenshot hotkey only leaves one line in the log.
    state->setPhase(AppPhase::uploading(40));
    const qsizetype logBefore = home.readLog().size();
    const int selections = overlays->selections;
    for (const HotKeys::Action action : actions) {
        const HotKeyCombo combo = HotKeys::defaultCombo(action);
        ASSERT_TRUE(fake.keys.press(combo.keyCode, combo.modifiers));
    }
    ASSERT_TRUE(waitUntil([&] { return home.readLog().mid(logBefore).count(QLatin1Char('\n')) >= actions.size(); }));
    // The extra wait gives any late second log line or selection time to appear before the exact
    // checks below.
    TestSupport::spin(50);
    EXPECT_EQ(overlays->selections, selections);
    EXPECT_EQ(home.readLog().mid(logBefore).count(QLatin1Char('\n')), actions.size());
    EXPECT_TRUE(home.readLog().mid(logBefore).contains(QStringLiteral("hotkey copyTextFromScreen while phase uploading(")));
}

TEST_F(Screenshots, TheDelayedHotkeyWaitsTheStoredDelay)
{
    state->setScreenshotDelaySeconds(10);
    const HotKeyCombo combo = HotKeys::defaultCombo(HotKeys::Action::delayedScreenshot);
    ASSERT_TRUE(fake.keys.press(combo.keyCode, combo.modifiers));
    // The selection is the default one, so the delayed capture runs to the end. The countdown
    // shows the stored 10 seconds, not 3 or 5.
    ASSERT_TRUE(waitUntil([&] { return reachedPublishing(); }));
    EXPECT_EQ(overlays->lastCountdownSeconds, 10);
    EXPECT_TRUE(overlays->lastCountdownAtCorner);
    EXPECT_EQ(captures().size(), 1);
}

TEST_F(Screenshots, GivingUpWhileAnnotatingClosesTheEditorAndKeepsTheFile)
{
    editor->gate.close();
    state->screenshots().takeScreenshot(0, true);
    ASSERT_TRUE(waitUntil([&] { return editor->open; }));
    const QString file = onlyCapture();
    ASSERT_FALSE(file.isEmpty());

    // Giving up with the current token must cancel the open editor right away, before the alert is
    // answered.
    state->finishing().giveUp(state->finishing().token());
    EXPECT_EQ(editor->cancels, 1);
    ASSERT_TRUE(waitUntil([] { return answerAlert(QStringLiteral("Couldn't finish that capture"), QMessageBox::AcceptRole); }));
    ASSERT_TRUE(finishedToIdle());
    // The kept file is revealed to the user after the alert is accepted.
    EXPECT_EQ(fake.workspace.revealed, QStringList{file});
    EXPECT_TRUE(QFileInfo::exists(file)) << "a capture given up on is the user's to keep";
    EXPECT_EQ(signInOffers, 0);
}

// ---- The desktop's own tool ----

namespace {

// A stand-in tool: a shell script that does what `body` says with its arguments.
QString standInTool(const QTemporaryDir &dir, const QString &body)
{
    // The script first writes each argument it got on its own line into "arguments" next to it,
    // then runs `body`. Every case can therefore check the command line, even one that fails or
    // never ends.
    const QString path = dir.filePath(QStringLiteral("tool.sh"));
    TestSupport::writeFile(path, ("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + dir.filePath(QStringLiteral("arguments")) + "'\n" + body + "\n").toUtf8());
    // Owner-only permissions that include execute, so the script can be started directly.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

TEST_F(Screenshots, TheSystemToolDoesTheSelectionAndTheCapture)
{
    QTemporaryDir dir;
    const QString fixture = dir.filePath(QStringLiteral("fixture.png"));
    ASSERT_TRUE(noise(QSize(64, 48)).save(fixture));
    // The folder the second case writes into, which the flow is expected to empty by moving the
    // file.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + QStringLiteral("/Screenshots");
    state->setUseSystemScreenshotTool(true);

    struct Case {
        const char *name;
        QString body;
        int delay;
        bool kept;
    };
    const QList<Case> cases = {
        {"writes the path", QStringLiteral("for last; do :; done; cp '%1' \"$last\"").arg(fixture), 0, true},
        {"writes into Pictures/Screenshots",
         QStringLiteral("mkdir -p '%1' && cp '%2' '%1/Screenshot from now.png'").arg(pictures, fixture), 5, true},
        {"cancelled", QStringLiteral("exit 1"), 0, false},
        {"fails after writing the path", QStringLiteral("for last; do :; done; cp '%1' \"$last\"; exit 2").arg(fixture), 0, false},
        {"never ends", QStringLiteral("exec sleep 600"), 0, false},
    };
    state->screenshots().systemToolTimeout = std::chrono::milliseconds(300);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The environment variable points the flow at this case's script. It is restored at the
        // end of each loop pass.
        const ScopedEnvironment tool("TOVRIKA_SCREENSHOT_TOOL", standInTool(dir, c.body).toUtf8());
        const QStringList before = captures();
        fake.notifications.posted.clear();
        phases.clear();
        state->screenshots().takeScreenshot(c.delay, false);
        if (c.kept) {
            ASSERT_TRUE(waitUntil([&] { return reachedPublishing(); }, 10000));
        }
        ASSERT_TRUE(finishedToIdle());
        EXPECT_EQ(phases.first(), Kind::selectingRegion);
        const QStringList arguments = QString::fromUtf8(TestSupport::readFile(dir.filePath(QStringLiteral("arguments")))).trimmed().split(QLatin1Char('\n'));
        // Only the delayed case passes `-T 5`. Every run starts with `-i` and ends with a target
        // path inside the captures folder.
        const QStringList delayArguments = c.delay ? QStringList{QStringLiteral("-T"), QStringLiteral("5")} : QStringList{};
        ASSERT_EQ(arguments.size(), 2 + delayArguments.size());
        EXPECT_EQ(arguments.first(), QStringLiteral("-i"));
        EXPECT_EQ(arguments.mid(1, delayArguments.size()), delayArguments);
        EXPECT_EQ(QFileInfo(arguments.last()).absolutePath(), QDir(Config::capturesFolder()).absolutePath());
        if (c.kept) {
            ASSERT_EQ(captures().size(), before.size() + 1);
            EXPECT_EQ(QImage(onlyCapture()).size(), QSize(64, 48));
            EXPECT_TRUE(QDir(pictures).entryList(QDir::Files).isEmpty()) << "moved, not copied";
        } else {
            // Cancelled, failed and timed-out runs leave the captures folder as it was. This holds
            // even when the script had already written the file.
            EXPECT_EQ(captures(), before);
            EXPECT_FALSE(reachedPublishing());
        }
        // Kept files are removed, so `onlyCapture` in the next case sees only that case's file.
        for (const QString &file : captures())
            QFile::remove(QDir(Config::capturesFolder()).filePath(file));
    }
    // The tool replaces every overlay.
    EXPECT_EQ(overlays->selections, 0);
    EXPECT_TRUE(overlays->flashes.isEmpty());
}

TEST_F(Screenshots, WithoutAToolTheBuiltInSelectionIsUsedAndAMissingOneIsReported)
{
    state->setUseSystemScreenshotTool(true);
    {
        QTemporaryDir empty;
        // An empty temporary folder as `PATH`, and the tool variable unset, mean no desktop tool
        // can be found. Both are restored when the block ends.
        const ScopedEnvironment path("PATH", empty.path().toUtf8());
        qunsetenv("TOVRIKA_SCREENSHOT_TOOL");
        // An empty selection cancels the built-in selection, so the flow ends without a capture.
        overlays->selection.reset();
        state->screenshots().takeScreenshot(0, false);
        ASSERT_TRUE(finishedToIdle());
        EXPECT_EQ(overlays->selections, 1);
        EXPECT_TRUE(home.readLog().contains(QStringLiteral("screenshot: no desktop screenshot tool found, using the built-in selection")));
    }
    // A path that cannot be started must fail the capture with a notification, not fall back to
    // the built-in selection.
    const ScopedEnvironment tool("TOVRIKA_SCREENSHOT_TOOL", "/nonexistent/screenshot-tool");
    state->screenshots().takeScreenshot(0, false);
    ASSERT_TRUE(waitUntil([&] { return !fake.notifications.posted.isEmpty(); }));
    ASSERT_TRUE(finishedToIdle());
    EXPECT_EQ(fake.notifications.posted.first().title, QStringLiteral("Couldn't take screenshot"));
    // The message starts with the tool's file name, as the assertion on the body shows.
    EXPECT_TRUE(fake.notifications.posted.first().body.startsWith(QStringLiteral("screenshot-tool could not be started")));
    EXPECT_TRUE(captures().isEmpty());
}
