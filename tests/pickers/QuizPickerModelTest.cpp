// The quiz picker's model: polling the quiz status, taking over the service's pre-selection
// once, the user's own questions, and the confirmation.

#include "PickerFakes.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using TestSupport::waitUntil;

namespace {
QuizStatus quiz(const char *status, QList<QuizQuestion> questions = {})
{
    return {QString::fromLatin1(status), std::nullopt, 5, questions};
}

struct QuizModel : ::testing::Test {
    // A 10 ms poll interval keeps the polling tests short.
    QuizModel() { model.pollIntervalMs = 10; }
    QSet<qint64> ids(std::initializer_list<qint64> list) { return QSet<qint64>(list); }

    FakeQuizService service;
    // service is declared before model, so it is built first, and the functions model receives
    // point at a live object.
    QuizPickerModel model{42, service.service()};
};
} // namespace

TEST_F(QuizModel, PollsUntilReadyThroughFailedReadsWithTheMessageOfEachStatus)
{
    EXPECT_EQ(model.message(), QStringLiteral("Transcribing the video, then writing quiz questions. This usually takes a minute or two."));
    // Four reads give pending, a failed read, pending, then ready, so polling is expected to get
    // through the failure and reach ready on the fourth read.
    service.replies = {quiz("pending"), std::nullopt, quiz("pending"), quiz("ready", {question(1, true, true)})};
    model.start();
    ASSERT_TRUE(waitUntil([&] { return model.status() == QStringLiteral("ready"); }));
    EXPECT_EQ(model.message(), QStringLiteral("AI pre-selected its best. Uncheck any you don't want, or add your own."));
    EXPECT_EQ(service.reads, 4);
    // Waits 60 ms and expects no fifth read once the status is ready.
    TestSupport::spin(60);
    EXPECT_EQ(service.reads, 4) << "polling goes on after ready";

    // A separate model for video 7 shares the same service, so the replies set next are read by
    // this model.
    QuizPickerModel failedRead(7, service.service());
    service.replies = {std::nullopt};
    ASSERT_TRUE(TestSupport::run(failedRead.refresh()));
    EXPECT_EQ(failedRead.message(), QStringLiteral("Quiz status failed: The quiz service is busy."));
    // A failed read shows the service's error text but leaves the status at pending.
    EXPECT_EQ(failedRead.status(), QStringLiteral("pending"));

    service.replies = {quiz("failed")};
    failedRead.pollIntervalMs = 10;
    failedRead.start();
    ASSERT_TRUE(waitUntil([&] { return failedRead.status() == QStringLiteral("failed"); }));
    EXPECT_EQ(failedRead.message(), QStringLiteral("Couldn't write a quiz from this video. Viewers will still be asked to watch."));
}

TEST_F(QuizModel, TheServicePreSelectionIsTakenOverOnceAndThenTheUsersChoicesStand)
{
    // A pending reply that already has questions pre-checks them.
    service.replies = {quiz("pending", {question(1, true, true), question(2, false, false), question(3, true, true)})};
    ASSERT_TRUE(TestSupport::run(model.refresh()));
    EXPECT_EQ(model.included(), ids({1, 3}));

    model.toggle(3);
    model.toggle(2);
    // After toggling, the user's set is {1, 2}. The ready reply adds question 4 as included, but
    // the set stays {1, 2}.
    service.replies = {quiz("ready", {question(1, true, true), question(2, false, false), question(3, true, true), question(4, true, true)})};
    ASSERT_TRUE(TestSupport::run(model.refresh()));
    EXPECT_EQ(model.included(), ids({1, 2}));

    // With nothing checked, the service's picks come back.
    model.toggle(1);
    model.toggle(2);
    ASSERT_TRUE(model.included().isEmpty());
    ASSERT_TRUE(TestSupport::run(model.refresh()));
    EXPECT_EQ(model.included(), ids({1, 3, 4}));
}

TEST_F(QuizModel, DraftsNeedTextTwoChoicesAndAMarkedAnswer)
{
    const QString invalid = QStringLiteral("Each question needs text, at least two choices, and a marked correct answer.");
    const struct {
        const char *name;
        const char *text;
        QStringList fields;
        int marked;
        bool accepted;
        QStringList options;
        qint64 correctIndex;
    } cases[] = {
        {"two choices, first marked", " Which colour? ", {" Red\t", "Blue", "", ""}, 0, true, {"Red", "Blue"}, 0},
        {"one choice", "Which colour?", {"Red", " ", "", ""}, 0, false, {}, 0},
        {"no text", " \t", {"Red", "Blue", "", ""}, 1, false, {}, 0},
        {"blank before the marked one", "Pick B", {"", "A", "", "B"}, 3, true, {"A", "B"}, 1},
        {"a blank field marked", "Pick", {"A", "", "B", ""}, 1, false, {}, 0},
        {"marked beyond the fields", "Pick", {"A", "B", "C", ""}, 4, false, {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model for each case, so custom() holds only that case's draft.
        QuizPickerModel draftModel(1, service.service());
        draftModel.setAdding(true);
        draftModel.setDraftText(QString::fromUtf8(c.text));
        for (int i = 0; i < 4; ++i)
            draftModel.setDraftChoice(i, c.fields[i]);
        draftModel.setDraftCorrectIndex(c.marked);
        EXPECT_EQ(draftModel.addDraft(), c.accepted);
        if (c.accepted) {
            ASSERT_EQ(draftModel.custom().size(), 1);
            EXPECT_EQ(draftModel.custom()[0].text, QString::fromUtf8(c.text).trimmed());
            EXPECT_EQ(draftModel.custom()[0].options, c.options);
            EXPECT_EQ(draftModel.custom()[0].correctIndex, c.correctIndex);
            // An accepted draft is cleared to empty text, four empty choices and index 0, and
            // adding ends.
            EXPECT_EQ(draftModel.draft(), (QuizDraft{QString(), QStringList(4, QString()), 0}));
            EXPECT_FALSE(draftModel.adding());
        } else {
            EXPECT_TRUE(draftModel.custom().isEmpty());
            EXPECT_EQ(draftModel.message(), invalid);
            EXPECT_TRUE(draftModel.adding());
            // A rejected draft is kept as typed, without trimming, so the user can correct it.
            EXPECT_EQ(draftModel.draft().text, QString::fromUtf8(c.text));
        }
    }
}

TEST_F(QuizModel, SendingTheQuizSendsTheCheckedAndOwnQuestionsWithoutTheServicePicks)
{
    service.replies = {quiz("ready", {question(1, true, true), question(2, false, false), question(3, true, true)})};
    ASSERT_TRUE(TestSupport::run(model.refresh()));
    // Toggling unchecks 1 and checks 2, leaving {2, 3}. The ids sent below must be exactly these,
    // not the service's recommended picks.
    model.toggle(1);
    model.toggle(2);
    model.setDraftText(QStringLiteral("Mine?"));
    model.setDraftChoice(0, QStringLiteral("Yes"));
    model.setDraftChoice(1, QStringLiteral("No"));
    // addDraft is accepted here without setAdding having been called.
    ASSERT_TRUE(model.addDraft());

    service.confirmFailure = ApiError::http(409, QStringLiteral("The quiz was changed elsewhere."));
    // A failed confirmation returns false, keeps the ready status and clears confirming, so the
    // user can send again.
    EXPECT_EQ(TestSupport::run(model.confirm(false, false)), std::optional(false));
    EXPECT_EQ(model.message(), QStringLiteral("Couldn't save the quiz: The quiz was changed elsewhere."));
    EXPECT_EQ(model.status(), QStringLiteral("ready"));
    EXPECT_FALSE(model.confirming());

    service.confirmFailure.reset();
    EXPECT_EQ(TestSupport::run(model.confirm(false, false)), std::optional(true));
    ASSERT_EQ(service.confirmations.size(), 1u);
    const auto &sent = service.confirmations[0];
    EXPECT_EQ(sent.includedIds, (QList<qint64>{2, 3}));
    EXPECT_EQ(sent.custom, (QList<QuizDraft>{{QStringLiteral("Mine?"), {QStringLiteral("Yes"), QStringLiteral("No")}, 0}}));
    EXPECT_FALSE(sent.useRecommended);
    EXPECT_FALSE(sent.autoConfirm);
    EXPECT_EQ(model.status(), QStringLiteral("confirmed"));
    EXPECT_EQ(model.message(), QStringLiteral("Quiz sent."));
}

TEST_F(QuizModel, AStatusReadUnderWayWhenPollingStopsChangesNothing)
{
    service.replies = {quiz("ready", {question(1, true, true)})};
    // With the gate closed, the first read starts but holds, so stop is called while it is under
    // way.
    service.statusGate.close();
    model.start();
    ASSERT_TRUE(waitUntil([&] { return service.reads == 1; }));
    model.stop();
    service.statusGate.open();
    // answeredReads reaching 1 shows the held reply was delivered. The spin that follows gives the
    // model time to act on it, and the status and selection must remain untouched.
    ASSERT_TRUE(waitUntil([&] { return service.answeredReads == 1; }));
    TestSupport::spin(30);
    EXPECT_EQ(model.status(), QStringLiteral("pending"));
    EXPECT_TRUE(model.included().isEmpty());
}
