// The viewer picker's model: the debounced people search, choosing people, groups, outside
// addresses and the selection they make.

#include "PickerFakes.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using TestSupport::waitUntil;

namespace {
// Fixture with four directory people, of whom only Ana Ferreira and Anabel Costa contain "ana".
// The model is built from the fake's search and group-list callables. Its third argument is what
// the tests later read back as the starting notify-on-start choice: false here, and true for the
// failing model further down.
struct ViewerModel : ::testing::Test {
    ViewerModel()
    {
        directory.people = {person("A1", "Ana Ferreira"), person("A2", "Anabel Costa"), person("B1", "Ben Okafor"),
                            person("B2", "Bea Lindqvist")};
        // A 20 ms pause keeps the tests quick. Spinning for 100 ms is five pauses, so any request
        // the model meant to send has been sent by then.
        model.debounceMs = 20;
    }
    // Display names of the current results in their order, so a whole result list can be compared
    // with one QStringList.
    QStringList resultNames() const
    {
        QStringList names;
        for (const DirectoryUser &user : model.results())
            names << user.displayName;
        return names;
    }

    FakeDirectory directory;
    // Members are built in declaration order, so `directory` exists before its callables are
    // handed to `model`.
    ViewerPickerModel model{directory.searchUsers(), directory.listGroups(), false};
};
} // namespace

TEST_F(ViewerModel, SearchesOnlyFromTheSecondCharacterAndOnlyAfterTypingPauses)
{
    // "a" is one character, and " \tn " trims to "n", also one character, so neither may start a
    // search.
    model.setQuery(QStringLiteral("a"));
    model.setQuery(QStringLiteral(" \tn "));
    TestSupport::spin(100);
    EXPECT_TRUE(directory.searches.empty());

    // Keystrokes in a row make one request, with the text trimmed of spaces and tabs.
    model.setQuery(QStringLiteral("an"));
    model.setQuery(QStringLiteral("ana"));
    // After trimming this is the same "ana" as the line before, and the test expects only one
    // request for the whole burst.
    model.setQuery(QStringLiteral(" ana\t"));
    ASSERT_TRUE(waitUntil([&] { return model.results().size() == 2; }));
    ASSERT_EQ(directory.searches.size(), 1u);
    EXPECT_EQ(directory.searches[0].query, QStringLiteral("ana"));
    EXPECT_EQ(resultNames(), (QStringList{QStringLiteral("Ana Ferreira"), QStringLiteral("Anabel Costa")}));
    EXPECT_EQ(model.status(), QStringLiteral("Click a name to add it."));

    // Back to one character: the results go at once, with no request.
    model.setQuery(QStringLiteral("a"));
    EXPECT_TRUE(model.results().isEmpty());
    TestSupport::spin(100);
    EXPECT_EQ(directory.searches.size(), 1u);
}

TEST_F(ViewerModel, ASlowOlderAnswerNeverReplacesANewerOne)
{
    // With `hold` set, each search stays unanswered until its call's gate is opened, so both
    // requests below are in flight together.
    directory.hold = true;
    model.setQuery(QStringLiteral("Ben"));
    ASSERT_TRUE(waitUntil([&] { return directory.searches.size() == 1; }));
    model.setQuery(QStringLiteral("Bea"));
    ASSERT_TRUE(waitUntil([&] { return directory.searches.size() == 2; }));

    // The newer "Bea" request is answered first and fills the results.
    directory.searches[1].call->gate.open();
    ASSERT_TRUE(waitUntil([&] { return !model.results().isEmpty(); }));
    EXPECT_EQ(resultNames(), QStringList{QStringLiteral("Bea Lindqvist")});

    // Next the older "Ben" answer arrives. Waiting for `answered` and then spinning gives the
    // model time to apply it, and the results must still show only Bea.
    directory.searches[0].call->gate.open();
    ASSERT_TRUE(waitUntil([&] { return directory.searches[0].call->answered; }));
    TestSupport::spin(50);
    EXPECT_EQ(resultNames(), QStringList{QStringLiteral("Bea Lindqvist")});
}

TEST_F(ViewerModel, FailedSearchesKeepTheResultsAndTypingAgainRetries)
{
    model.setQuery(QStringLiteral("Ana"));
    ASSERT_TRUE(waitUntil([&] { return model.results().size() == 2; }));

    // From here the fake fails every search. The status shows the error's message after "Search
    // failed: ", while the two "Ana" results stay on screen.
    directory.searchFailure = ApiError::http(504, QStringLiteral("The directory did not answer in time."));
    model.setQuery(QStringLiteral("Anab"));
    ASSERT_TRUE(waitUntil([&] { return model.status() != QStringLiteral("Click a name to add it."); }));
    EXPECT_EQ(model.status(), QStringLiteral("Search failed: The directory did not answer in time."));
    EXPECT_EQ(model.results().size(), 2);

    // With the failure cleared, the next distinct query is sent again; "Anabe" matches only Anabel
    // Costa.
    directory.searchFailure.reset();
    model.setQuery(QStringLiteral("Anabe"));
    ASSERT_TRUE(waitUntil([&] { return model.results().size() == 1; }));
    EXPECT_EQ(model.status(), QStringLiteral("Click a name to add it."));

    // A query matching no one empties the results and gets its own status, distinct from the
    // failure and click messages.
    model.setQuery(QStringLiteral("Zoe"));
    ASSERT_TRUE(waitUntil([&] { return model.results().isEmpty(); }));
    EXPECT_EQ(model.status(), QStringLiteral("No one matches that."));
}

TEST_F(ViewerModel, ChosenPeopleLeaveTheResultsUntilTheNextSearch)
{
    model.setQuery(QStringLiteral("Ana"));
    ASSERT_TRUE(waitUntil([&] { return model.results().size() == 2; }));
    // The argument is a reference into `results()`, which `add` itself shrinks. The test expects
    // the chosen copy to keep the name intact.
    model.add(model.results().first()); // an entry of the list it changes
    EXPECT_EQ(resultNames(), QStringList{QStringLiteral("Anabel Costa")});
    ASSERT_EQ(model.chosen().size(), 1);
    EXPECT_EQ(model.chosen().first().displayName, QStringLiteral("Ana Ferreira"));

    // A search that finds only chosen people still says to click a name.
    model.setQuery(QStringLiteral("Ana F"));
    // The test waits for the second call to be answered rather than for the results, because here
    // the results stay empty either way.
    ASSERT_TRUE(waitUntil([&] { return directory.searches.size() == 2 && directory.searches[1].call->answered; }));
    EXPECT_TRUE(model.results().isEmpty());
    EXPECT_EQ(model.status(), QStringLiteral("Click a name to add it."));

    // Removing someone does not put them back into the current results; only the next search, "Ana
    // Fe", finds Ana Ferreira again.
    model.remove(model.chosen().first());
    EXPECT_TRUE(model.chosen().isEmpty());
    EXPECT_TRUE(model.results().isEmpty());
    model.setQuery(QStringLiteral("Ana Fe"));
    ASSERT_TRUE(waitUntil([&] { return model.results().size() == 1; }));
}

TEST_F(ViewerModel, AnAnswerAfterTheModelIsGoneTouchesNothing)
{
    // A separate model is destroyed while its search is held open. Opening the gate afterwards
    // delivers an answer with no model to receive it, and the test passes if the spin that follows
    // runs without a crash.
    auto gone = std::make_unique<ViewerPickerModel>(directory.searchUsers(), directory.listGroups(), false);
    gone->debounceMs = 1;
    directory.hold = true;
    gone->setQuery(QStringLiteral("Ana"));
    ASSERT_TRUE(waitUntil([&] { return directory.searches.size() == 1; }));
    gone.reset();
    directory.searches[0].call->gate.open();
    EXPECT_TRUE(waitUntil([&] { return directory.searches[0].call->answered; }));
    TestSupport::spin(20);
}

TEST_F(ViewerModel, GroupsLeaveOutExclusionListsAndAloneAreEnoughToSend)
{
    // G2, the only group with both flags set, is the one the test expects to be left out of
    // `groups()`. The other two keep their given order.
    directory.groups = {{QStringLiteral("G1"), QStringLiteral("Sales"), QStringLiteral("Everyone in sales"), false, false},
                        {QStringLiteral("G2"), QStringLiteral("On leave"), std::nullopt, true, true},
                        {QStringLiteral("G3"), QStringLiteral("Support"), std::nullopt, false, false}};
    ASSERT_TRUE(TestSupport::run(model.loadGroups()));
    ASSERT_EQ(model.groups().size(), 2);
    EXPECT_EQ(model.groups()[0].name, QStringLiteral("Sales"));
    EXPECT_EQ(model.groups()[1].name, QStringLiteral("Support"));

    model.setGroupChecked(QStringLiteral("G3"), true);
    model.setGroupChecked(QStringLiteral("G2"), true); // not offered, so never sent
    // `selection()` yields a ViewerSelection when the choice can be sent and a QString message
    // when it cannot. The defaults seen here are seen-proof on, quiz off, 5 questions, and notify
    // taken from the constructor's false.
    const auto selection = model.selection();
    ASSERT_TRUE(std::holds_alternative<ViewerSelection>(selection));
    const ViewerSelection chosen = std::get<ViewerSelection>(selection);
    EXPECT_EQ(chosen.groupIds, QStringList{QStringLiteral("G3")});
    EXPECT_TRUE(chosen.individualUserIds.isEmpty());
    EXPECT_TRUE(chosen.customerEmails.isEmpty());
    EXPECT_TRUE(chosen.askSeenProof);
    EXPECT_FALSE(chosen.askQuiz);
    EXPECT_EQ(chosen.questionCount, 5);
    EXPECT_FALSE(chosen.notifyOnStart);

    // The `co_return` makes the lambda a coroutine, so the throw surfaces when the task is awaited
    // rather than when it is created. `loadGroups` still completes: it leaves the groups empty and
    // puts the message into the status after "Groups unavailable: ".
    ViewerPickerModel failing(directory.searchUsers(), [] () -> QCoro::Task<QList<VideoGroup>> {
        throw ApiError::http(500, QStringLiteral("Groups are down."));
        co_return QList<VideoGroup>();
    }, true);
    ASSERT_TRUE(TestSupport::run(failing.loadGroups()));
    EXPECT_TRUE(failing.groups().isEmpty());
    EXPECT_EQ(failing.status(), QStringLiteral("Groups unavailable: Groups are down."));
    EXPECT_TRUE(failing.notifyOnStart());
}

TEST_F(ViewerModel, OutsideAddressesAreSplitCheckedLowerCasedAndSorted)
{
    // Case by case: mixed case folds so the two Zed spellings become one address, and the output
    // is sorted; tabs, newlines and repeated separators leave no empty pieces; a missing domain, a
    // missing local part or a word with no "@" refuses the whole input, quoting the offending
    // piece.
    const struct {
        const char *typed;
        QStringList addresses; // empty with a message: refused
        const char *message;
    } cases[] = {
        {"Zed@Client.example; zed@client.example,amy@client.example", {"amy@client.example", "zed@client.example"}, nullptr},
        {"  bo@x.example\tcy@x.example\n,, ;", {"bo@x.example", "cy@x.example"}, nullptr},
        {"ok@x.example, someone@", {}, "“someone@” is not an email address."},
        {"@x.example", {}, "“@x.example” is not an email address."},
        {"ok@x.example nobody", {}, "“nobody” is not an email address."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        const auto parsed = ViewerPickerModel::parseEmails(QString::fromUtf8(c.typed));
        if (c.message)
            EXPECT_EQ(std::get<QString>(parsed), QString::fromUtf8(c.message));
        else
            EXPECT_EQ(std::get<QStringList>(parsed), c.addresses);
    }

    // A pasted list of 10,000 characters.
    QString many;
    for (int i = 0; many.size() < 10000; ++i)
        many += QStringLiteral("Guest%1@Outside.example, ").arg(i % 100);
    const auto parsed = ViewerPickerModel::parseEmails(many);
    ASSERT_TRUE(std::holds_alternative<QStringList>(parsed));
    const QStringList addresses = std::get<QStringList>(parsed);
    EXPECT_EQ(addresses.size(), 100);
    EXPECT_TRUE(std::is_sorted(addresses.begin(), addresses.end()));
    // The sort is by string, so "guest0@…" comes first and "guest10@…" sorts before "guest2@…".
    EXPECT_EQ(addresses.first(), QStringLiteral("guest0@outside.example"));

    // The selection refuses a bad piece and an empty choice alike.
    model.setCustomerEmails(QStringLiteral("ok@x.example, oops"));
    EXPECT_EQ(std::get<QString>(model.selection()), QStringLiteral("“oops” is not an email address."));
    model.setCustomerEmails(QString());
    EXPECT_EQ(std::get<QString>(model.selection()),
              QStringLiteral("Add at least one person, group, or email — or close this window to skip."));
}

TEST_F(ViewerModel, TheSelectionKeepsTheOrderPeopleWereChosenIn)
{
    directory.people.clear();
    // Ids run from P000 to P299, zero-padded to three digits, and every name is "Pat", so one
    // search returns all 300.
    for (int i = 0; i < 300; ++i)
        directory.people << person(QStringLiteral("P%1").arg(i, 3, 10, QLatin1Char('0')).toLatin1().constData(), "Pat");
    model.setQuery(QStringLiteral("Pat"));
    ASSERT_TRUE(waitUntil([&] { return model.results().size() == 300; }));
    // Each add takes the last result and removes it from the list, so the loop chooses P299 first
    // and P000 last, then stops after 300 adds.
    while (!model.results().isEmpty())
        model.add(model.results().last());
    // The person passed here is the directory's copy, not the entry held in `chosen()`, and the
    // test expects P150 to go.
    model.remove(directory.people[150]);
    model.setAskQuiz(true);
    model.setNotifyOnStart(true);
    model.setAskSeenProof(false);
    model.setCustomerEmails(QStringLiteral("x@y.example"));

    const ViewerSelection selection = std::get<ViewerSelection>(model.selection());
    ASSERT_EQ(selection.individualUserIds.size(), 299);
    // The ids come out in the order they were chosen, not sorted: P299 first and P000 last.
    EXPECT_EQ(selection.individualUserIds.first(), QStringLiteral("P299"));
    EXPECT_EQ(selection.individualUserIds.last(), QStringLiteral("P000"));
    EXPECT_FALSE(selection.individualUserIds.contains(QStringLiteral("P150")));
    EXPECT_EQ(selection.customerEmails, QStringList{QStringLiteral("x@y.example")});
    EXPECT_TRUE(selection.askQuiz);
    EXPECT_TRUE(selection.notifyOnStart);
    EXPECT_FALSE(selection.askSeenProof);
}
