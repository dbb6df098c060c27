// The tray-icon check: three early checks, then every so often once the icon was found missing;
// the window is asked for when it goes missing, except while a region is chosen or a capture
// is finished.

#include "TestSupport.h"
#include "app/AppState.h"
#include "app/StatusItemWatch.h"
#include "fakes/FakePlatform.h"

#include <deque>
#include <gtest/gtest.h>

using TestSupport::waitUntil;

namespace {
struct Watch : ::testing::Test {
    Watch()
    {
        fake.settings.values[QStringLiteral("welcomeShown")] = true;
        QObject::connect(&app, &AppState::windowRequested, [this] {
            ++windowRequests;
            probesAtRequest.append(probes);
        });
        watch().firstChecksIntervalMs = 20;
        watch().repeatIntervalMs = 40;
        watch().setProbe([this] { return answer(); });
    }
    StatusItemWatch &watch() { return app.statusItem(); }
    QCoro::Task<bool> answer()
    {
        ++probes;
        const bool shown = answers.size() > 1 ? answers.front() : answers.back();
        if (answers.size() > 1)
            answers.pop_front();
        co_return shown;
    }

    TestSupport::PrivateHome home;
    FakePlatform fake;
    AppState app{fake.platform()};
    std::deque<bool> answers{true}; // the last answer repeats
    int probes = 0;
    int windowRequests = 0;
    QList<int> probesAtRequest;
};
} // namespace

TEST_F(Watch, AnIconFoundEarlyEndsTheChecks)
{
    answers = {false, true, false};
    watch().scheduleStatusItemCheck();
    ASSERT_TRUE(waitUntil([&] { return probes == 2; }));
    TestSupport::spin(200); // room for checks that should not come
    EXPECT_EQ(probes, 2);
    EXPECT_TRUE(watch().menuBarIconVisible());
    EXPECT_EQ(windowRequests, 0);
    EXPECT_FALSE(home.readLog().contains(QStringLiteral("status item suppressed")));
}

TEST_F(Watch, AMissingIconBringsTheWindowAndIsWatchedForGood)
{
    answers = {false, false, false, false, true, true, false};
    watch().scheduleStatusItemCheck();
    ASSERT_TRUE(waitUntil([&] { return windowRequests == 1; }));
    EXPECT_EQ(probesAtRequest.first(), 3);
    EXPECT_TRUE(home.readLog().contains(QStringLiteral("status item suppressed — no tray icon shown; keeping the window")));

    // Back, then gone again: the window comes once more, and only then.
    ASSERT_TRUE(waitUntil([&] { return watch().menuBarIconVisible(); }));
    EXPECT_EQ(windowRequests, 1);
    ASSERT_TRUE(waitUntil([&] { return windowRequests == 2; }));
    EXPECT_EQ(probesAtRequest.last(), 7);
    const int seen = probes;
    ASSERT_TRUE(waitUntil([&] { return probes >= seen + 2; }));
    EXPECT_EQ(windowRequests, 2);
}

TEST_F(Watch, NoWindowWhileARegionIsChosenOrACaptureIsFinished)
{
    for (const AppPhase &phase : {AppPhase::selectingRegion(), AppPhase::processing()}) {
        SCOPED_TRACE(phase.description().toStdString());
        app.setPhase(phase);
        watch().applyMenuBarVisibility(false);
        EXPECT_FALSE(watch().menuBarIconVisible());
        watch().applyMenuBarVisibility(true);
        app.setPhase(AppPhase::idle());
    }
    EXPECT_EQ(windowRequests, 0);
    app.setPhase(AppPhase::uploading(40));
    watch().applyMenuBarVisibility(false);
    EXPECT_EQ(windowRequests, 1);
    watch().applyMenuBarVisibility(false); // no change, nothing more
    EXPECT_EQ(windowRequests, 1);
    app.setPhase(AppPhase::idle());
}

TEST_F(Watch, WithoutATrayViewTheIconCountsAsMissing)
{
    watch().setProbe({});
    watch().scheduleStatusItemCheck();
    ASSERT_TRUE(waitUntil([&] { return windowRequests == 1; }));
    EXPECT_FALSE(watch().menuBarIconVisible());
}
