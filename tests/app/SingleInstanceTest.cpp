/*
 * Tests the hand-over between two `SingleInstance` objects that share one folder. The first takes
 * the lock and listens. A second one, refused the lock, sends URLs, a bare reopen or a named
 * action to it over that channel. The first turns these into `urlsReceived`, `reopenRequested` or
 * `actionRequested` signals. A hand-over blocks until written, so each test runs it on a
 * `QtConcurrent` thread while the main thread spins the event loop that serves the listener.
 */
#include "TestSupport.h"
#include "app/SingleInstance.h"

#include <QTemporaryDir>
#include <QtConcurrent>
#include <gtest/gtest.h>

// An empty URL list is still a hand-over: the first reports it as `reopenRequested`, not as
// `urlsReceived`, so the two calls below should give two URLs and one reopen.
TEST(SingleInstance, TheSecondHandsItsUrlsOrAReopenToTheFirst)
{
    QTemporaryDir folder;
    SingleInstance first(folder.path());
    ASSERT_TRUE(first.tryLock());
    ASSERT_TRUE(first.listen());
    QList<QUrl> received;
    int reopens = 0;
    QObject::connect(&first, &SingleInstance::urlsReceived, [&](const QList<QUrl> &urls) { received << urls; });
    QObject::connect(&first, &SingleInstance::reopenRequested, [&] { ++reopens; });

    SingleInstance second(folder.path());
    // The folder is locked by `first`, so the second must fail here, as a second program start
    // would.
    EXPECT_FALSE(second.tryLock());
    // The hand-over blocks until written, so it runs beside the event loop that serves it.
    auto handOver = QtConcurrent::run([&] {
        return second.handOver({QUrl(QStringLiteral("tovrika://record")), QUrl(QStringLiteral("tovrika:record"))})
               && second.handOver({});
    });
    // All three must hold before going on: the worker finished, both URLs arrived in one signal,
    // and exactly one reopen came in.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return handOver.isFinished() && received.size() == 2 && reopens == 1; }));
    EXPECT_TRUE(handOver.result());
    EXPECT_EQ(received, (QList<QUrl>{QUrl(QStringLiteral("tovrika://record")), QUrl(QStringLiteral("tovrika:record"))}));
}

TEST(SingleInstance, AnActionFromTheCommandLineReachesTheFirst)
{
    QTemporaryDir folder;
    SingleInstance first(folder.path());
    ASSERT_TRUE(first.tryLock());
    ASSERT_TRUE(first.listen());
    QStringList actions;
    QObject::connect(&first, &SingleInstance::actionRequested, [&](const QString &name) { actions << name; });
    SingleInstance second(folder.path());
    auto handOver = QtConcurrent::run([&] { return second.handOverAction(QStringLiteral("record-area")); });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return handOver.isFinished() && !actions.isEmpty(); }));
    EXPECT_TRUE(handOver.result());
    EXPECT_EQ(actions, QStringList{QStringLiteral("record-area")});
}

// A lock taken and then dropped without listening stands for a process that died; the next one
// must neither reach it nor stay locked out.
TEST(SingleInstance, NoRunningInstanceMeansNoHandOver)
{
    QTemporaryDir folder;
    {
        SingleInstance crashed(folder.path());
        ASSERT_TRUE(crashed.tryLock());
    }
    // The lock went with its owner, and nobody listens.
    SingleInstance next(folder.path());
    // With nobody listening, the hand-over gives up after its 300 ms limit and returns false
    // instead of blocking.
    EXPECT_FALSE(next.handOver({}, 300));
    // The destroyed owner released its lock, so a new instance can take over as the first.
    EXPECT_TRUE(next.tryLock());
}
