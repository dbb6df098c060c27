// The parts of publishing that need no service: renaming before sharing and the recents list.

#include "TestSupport.h"
#include "app/AppState.h"
#include "app/Publisher.h"
#include "app/FinishingAttempts.h"
#include "app/CaptureMedia.h"
#include "support/Config.h"
#include "fakes/FakeCaptureServices.h"
#include "fakes/FakePlatform.h"
#include "dialogs/NameCapturePrompt.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <gtest/gtest.h>

using TestSupport::waitUntil;

namespace {

// Members are constructed before the constructor body runs, so fake exists when it is seeded here;
// they are destroyed in reverse order, so state goes before the fake it was built on.
struct Publishing : ::testing::Test {
    Publishing()
    {
        fake.settings.values[QStringLiteral("welcomeShown")] = true;
        CaptureServices services;
        services.recorder = std::make_unique<FakeRecorder>();
        services.overlays = std::make_unique<FakeOverlays>();
        // The recorder and overlay services are fakes, and services is moved into the state, which
        // owns them from then on.
        state = std::make_unique<AppState>(fake.platform(), std::move(services));
    }
    // Writes a small placeholder file into the captures folder and returns its full path.
    QString capture(const QString &name) const
    {
        const QString path = QDir(Config::capturesFolder()).filePath(name);
        TestSupport::writeFile(path, "video");
        return path;
    }

    TestSupport::PrivateHome home;
    FakePlatform fake;
    std::unique_ptr<AppState> state;
};

} // namespace

// The rename prompt cleans the answer, avoids name clashes, and reports whether the title stayed
// the default.
TEST_F(Publishing, RenamingBeforeSharing)
{
    state->setAskForCaptureName(true);
    // "Taken.mp4" is already in the folder, so an answer of "Taken" must become "Taken 2.mp4".
    capture(QStringLiteral("Taken.mp4"));
    // ':' and '/' become '-', so "Q3: plan/notes" gives "Q3- plan-notes.mp4"; an empty answer, the
    // default name, or a skipped prompt keep "Screen Recording" and report the title as default.
    const struct {
        const char *answer; // nullptr: the prompt is skipped
        const char *expectedName;
        bool titleIsDefault;
    } cases[] = {
        {"Q3: plan/notes", "Q3- plan-notes.mp4", false},
        {"  Taken \n", "Taken 2.mp4", false},
        {"", "Screen Recording.mp4", true},
        {"Screen Recording", "Screen Recording.mp4", true},
        {nullptr, "Screen Recording.mp4", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer ? c.answer : "(skipped)");
        // Recreated in each round, because the previous round removes the renamed result.
        const QString file = capture(QStringLiteral("Screen Recording.mp4"));
        // Processing starts a finishing attempt, and its token is handed to maybeRename.
        state->setPhase(AppPhase::processing());
        std::optional<std::pair<QString, bool>> result;
        // A coroutine lambda whose inputs are parameters, not captures: parameters are copied into
        // the coroutine frame, whereas captures would dangle once the temporary lambda is
        // destroyed at the first suspension.
        [](AppState *state, QString file, int token, std::optional<std::pair<QString, bool>> *result) -> QCoro::Task<> {
            const QString kind = QStringLiteral("recording");
            *result = co_await state->publisher().maybeRename(file, kind, token);
        }(state.get(), file, state->finishing().token(), &result);
        // The prompt opens asynchronously, so the test polls for it.
        ASSERT_TRUE(waitUntil([] { return NameCapturePrompt::isOpen(); }));
        // The attempt is marked as naming while the prompt is open.
        EXPECT_TRUE(state->finishing().naming());
        // The prompt is prefilled with the file's base name, without the extension.
        EXPECT_EQ(NameCapturePrompt::current()->field()->text(), QStringLiteral("Screen Recording"));
        if (c.answer) {
            NameCapturePrompt::current()->field()->setText(QString::fromUtf8(c.answer));
            NameCapturePrompt::current()->save();
        } else {
            NameCapturePrompt::current()->skip();
        }
        // The result arrives only after save or skip lets the coroutine resume.
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
        EXPECT_EQ(QFileInfo(result->first).fileName(), QString::fromUtf8(c.expectedName));
        EXPECT_EQ(result->second, c.titleIsDefault);
        EXPECT_TRUE(QFileInfo::exists(result->first));
        EXPECT_FALSE(state->finishing().naming());
        QFile::remove(result->first);
        // Returning to idle ends this round's attempt, so the next round gets a new token.
        state->setPhase(AppPhase::idle());
    }
}

// The recents list holds ten entries, newest first, and dropping an entry deletes its poster but
// not its capture.
TEST_F(Publishing, TheEleventhRecentCaptureDropsTheOldestAndItsPoster)
{
    QStringList files;
    // Eleven captures, numbered 0 to 10, each with its poster written ahead of time.
    for (int i = 0; i < 11; ++i) {
        files.append(capture(QStringLiteral("Recording %1.mp4").arg(i)));
        QDir().mkpath(QFileInfo(CaptureMedia::posterURL(files.last())).absolutePath());
        TestSupport::writeFile(CaptureMedia::posterURL(files.last()), "png"); // no poster to generate
        state->publisher().rememberCapture(ShareLink{QStringLiteral("slug%1").arg(i), QStringLiteral("https://x/v/slug%1").arg(i), {}, {}},
                               files.last(), CaptureKind::video);
    }
    // Entry 0 is dropped, so the list runs from slug10 down to slug1.
    ASSERT_EQ(state->recentCaptures().size(), 10);
    EXPECT_EQ(state->recentCaptures().first().slug, QStringLiteral("slug10"));
    EXPECT_EQ(state->recentCaptures().last().slug, QStringLiteral("slug1"));
    EXPECT_FALSE(QFileInfo::exists(CaptureMedia::posterURL(files.first())));
    EXPECT_TRUE(QFileInfo::exists(CaptureMedia::posterURL(files[1])));
    EXPECT_TRUE(QFileInfo::exists(files.first())); // the capture itself stays
    EXPECT_TRUE(fake.settings.values.contains(QStringLiteral("recentCaptures")));
}
