// The three picker windows with stand-in service calls: each answers its caller once, one
// window at a time, and the quiz left open is confirmed with the service's picks.

#include "PickerFakes.h"
#include "SyntheticInput.h"
#include "TestSupport.h"
#include "fakes/FakePlatform.h"
#include "pickers/DesktopQuizPicker.h"
#include "pickers/DesktopTranslationPicker.h"
#include "pickers/DesktopViewerPicker.h"
#include "pickers/QuizPickerWindow.h"
#include "pickers/TranslationPickerWindow.h"
#include "pickers/ViewerPickerWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

using TestSupport::waitUntil;

namespace {
// done tells a finished run apart from one still waiting, since a finished value can equal the
// default (nullopt for a skip).
template <typename T>
struct Answer {
    bool done = false;
    T value{};
};

// done is set only after runWith returns, so a test waiting on it knows the picker has given its
// answer.
QCoro::Task<> runViewer(DesktopViewerPicker *picker, FakeDirectory *directory, QString title,
                        Answer<std::optional<ViewerSelection>> *answer)
{
    const auto search = directory->searchUsers();
    const auto groups = directory->listGroups();
    answer->value = co_await picker->runWith(title, search, groups);
    answer->done = true;
}

// Only done is recorded; what the quiz picker did is checked through the service's confirmations.
// The video id is fixed at 42.
QCoro::Task<> runQuiz(DesktopQuizPicker *picker, FakeQuizService *service, Answer<bool> *answer)
{
    const auto calls = service->service();
    co_await picker->runWith(42, calls);
    answer->done = true;
}

QCoro::Task<> runTranslation(DesktopTranslationPicker *picker, Answer<std::optional<TranslationChoice>> *answer)
{
    answer->value = co_await picker->run();
    answer->done = true;
}

QuizStatus quiz(const char *status, QList<QuizQuestion> questions = {})
{
    return {QString::fromLatin1(status), std::nullopt, 5, questions};
}

// The widgets the keyboard visits from the focused one as Tab is pressed `count` times.
QList<QWidget *> tabWalk(int count)
{
    QList<QWidget *> visited;
    // The focused widget is recorded before each Tab, so the first entry is where focus starts and
    // count presses yield count entries. If focus is lost, a null entry is added and the walk
    // stops early.
    for (int i = 0; i < count; ++i) {
        QWidget *focused = QApplication::focusWidget();
        visited << focused;
        if (!focused)
            break;
        // The key press is sent straight to the focused widget and handled before sendEvent
        // returns, so the next pass of the loop already sees the moved focus.
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(focused, &tab);
    }
    return visited;
}
} // namespace

TEST(ViewerPickerWindow, AnswersOnceAndOpensOneWindowAtATime)
{
    FakeSettingsStore settings;
    // The stored notifyOnStart setting is expected to come back in the first answer.
    settings.values[QStringLiteral("notifyOnStart")] = true;
    FakeDirectory directory;
    directory.groups = {{QStringLiteral("G1"), QStringLiteral("Sales"), std::nullopt, false, false}};
    DesktopViewerPicker picker(settings);

    Answer<std::optional<ViewerSelection>> first;
    Answer<std::optional<ViewerSelection>> second;
    const QString roadmap = QStringLiteral("Roadmap");
    const QString budget = QStringLiteral("Budget");
    // Both runs start before the window is checked, so the window shown belongs to the first
    // caller while the second one waits its turn.
    QCoro::Task<> firstRun = runViewer(&picker, &directory, roadmap, &first);
    QCoro::Task<> secondRun = runViewer(&picker, &directory, budget, &second);
    ViewerPickerWindow *window = picker.window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Who should watch this?"));
    EXPECT_EQ(window->size(), QSize(760, 580));
    EXPECT_EQ(window->minimumSize(), QSize(640, 480));
    // The group list loads after the window opens, so the test waits for the G1 box to appear
    // before using it.
    ASSERT_TRUE(waitUntil([&] { return window->groupBox(QStringLiteral("G1")) != nullptr; }));

    // Nothing chosen: the window stays and says why.
    window->sendButton()->click();
    EXPECT_FALSE(first.done);
    EXPECT_EQ(window->statusLabel()->text(), QStringLiteral("Add at least one person, group, or email — or close this window to skip."));

    window->groupBox(QStringLiteral("G1"))->click();
    // Repeated send clicks, followed by a close, must still give the first caller exactly one
    // answer.
    window->sendButton()->click();
    window->sendButton()->click();
    // A QPointer turns null if the first window is deleted, so the comparison below still tells
    // the new window from the old one.
    const QPointer<ViewerPickerWindow> firstWindow(window);
    window->close();
    ASSERT_TRUE(waitUntil([&] { return first.done; }));
    ASSERT_TRUE(first.value);
    EXPECT_EQ(first.value->groupIds, QStringList{QStringLiteral("G1")});
    EXPECT_TRUE(first.value->notifyOnStart);

    // The second caller waited for the first window; closing its own means skipping.
    ASSERT_TRUE(waitUntil([&] { return picker.window() && picker.window() != firstWindow; }));
    EXPECT_FALSE(second.done);
    picker.window()->skipButton()->click();
    ASSERT_TRUE(waitUntil([&] { return second.done; }));
    EXPECT_EQ(second.value, std::nullopt);
}

TEST(ViewerPickerWindow, HundredsOfChosenPeopleAreListedAndRemovedInPlace)
{
    FakeSettingsStore settings;
    FakeDirectory directory;
    // The ids are zero-padded to three digits (7 becomes P007), so their order by text matches the
    // order they were added. Every person shares one name, so a single search finds all 400.
    for (int i = 0; i < 400; ++i)
        directory.people << person(QStringLiteral("P%1").arg(i, 3, 10, QLatin1Char('0')).toLatin1().constData(), "Kim Lee");
    DesktopViewerPicker picker(settings);
    Answer<std::optional<ViewerSelection>> answer;
    const QString title = QStringLiteral("All hands");
    QCoro::Task<> running = runViewer(&picker, &directory, title, &answer);
    ViewerPickerWindow *window = picker.window();
    ASSERT_TRUE(window);
    // A 1 ms debounce lets the typed search run almost at once.
    window->model().debounceMs = 1;

    window->searchField()->setText(QStringLiteral("Kim"));
    ASSERT_TRUE(waitUntil([&] { return window->resultList()->count() == 400; }));
    // Each click moves the first result into the chosen list. The loop ends only because a clicked
    // person leaves resultList.
    while (window->resultList()->count() > 0)
        emit window->resultList()->itemClicked(window->resultList()->item(0));
    ASSERT_EQ(window->chosenList()->count(), 400);

    QListWidgetItem *middle = window->chosenList()->item(200);
    EXPECT_EQ(middle->data(Qt::UserRole).toString(), QStringLiteral("P200"));
    // The remove button is found by its object name inside the widget drawn for the row.
    window->chosenList()->itemWidget(middle)->findChild<QToolButton *>(QStringLiteral("remove"))->click();
    ASSERT_EQ(window->chosenList()->count(), 399);
    // Removal takes the row out in place: P201 moves up into slot 200 and the order of the rest is
    // kept.
    EXPECT_EQ(window->chosenList()->item(200)->data(Qt::UserRole).toString(), QStringLiteral("P201"));
    EXPECT_EQ(window->resultList()->count(), 0) << "removed people come back with the next search only";

    window->sendButton()->click();
    ASSERT_TRUE(waitUntil([&] { return answer.done; }));
    ASSERT_TRUE(answer.value);
    EXPECT_EQ(answer.value->individualUserIds.size(), 399);
}

TEST(QuizPickerWindow, ClosingWhilePendingLeavesTheQuizToTheServicesPicks)
{
    FakeQuizService service;
    // A single reply repeats, so the status stays pending on every poll. Question 7 comes both
    // included and recommended.
    service.replies = {quiz("pending", {{7, QStringLiteral("Early?"), {"a", "b"}, 0, true, true, false}})};
    DesktopQuizPicker picker;
    picker.pollIntervalMs = 10;
    Answer<bool> answer;
    QCoro::Task<> running = runQuiz(&picker, &service, &answer);
    QuizPickerWindow *window = picker.window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Pick quiz questions"));
    // Two reads prove the polling repeats at the 10 ms interval.
    ASSERT_TRUE(waitUntil([&] { return service.reads >= 2; }));
    EXPECT_FALSE(window->sendButton()->isVisibleTo(window));
    EXPECT_TRUE(window->useRecommendedWhenReadyButton()->isVisibleTo(window));

    // Closing while pending must confirm once with the service's picks, asking the service to use
    // its recommendations and confirm on its own.
    window->close();
    ASSERT_TRUE(waitUntil([&] { return answer.done; }));
    ASSERT_EQ(service.confirmations.size(), 1u);
    EXPECT_TRUE(service.confirmations[0].useRecommended);
    EXPECT_TRUE(service.confirmations[0].autoConfirm);
    EXPECT_EQ(service.confirmations[0].includedIds, QList<qint64>{7});
    // The read count is noted, then the event loop runs for 50 ms; any further read would mean
    // polling survived the close.
    const int reads = service.reads;
    TestSupport::spin(50);
    EXPECT_EQ(service.reads, reads) << "closing ends the polling";
}

TEST(QuizPickerWindow, AfterTheQuizIsSentOrHasFailedNothingMoreIsSent)
{
    FakeQuizService service;
    service.replies = {quiz("ready", {{1, QStringLiteral("Kept?"), {"a", "b"}, 0, true, true, false},
                                      {2, QStringLiteral("Dropped?"), {"a", "b"}, 1, true, true, false}})};
    DesktopQuizPicker picker;
    Answer<bool> sent;
    QCoro::Task<> running = runQuiz(&picker, &service, &sent);
    QuizPickerWindow *window = picker.window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitUntil([&] { return window->questionBox(2) != nullptr; }));
    // Question 2 arrives included, so this click unchecks it, which leaves only question 1 to
    // send.
    window->questionBox(2)->click();

    // A failed confirmation keeps the window; the close that follows a successful one sends nothing.
    service.confirmFailure = ApiError::http(500, QStringLiteral("Try again."));
    window->sendButton()->click();
    ASSERT_TRUE(waitUntil([&] { return window->messageLabel()->text() == QStringLiteral("Couldn't save the quiz: Try again."); }));
    EXPECT_FALSE(sent.done);
    service.confirmFailure.reset();
    // Closing the gate keeps the next confirmation under way while the window is closed.
    service.confirmGate.close();
    window->sendButton()->click();
    window->close(); // while the confirmation is still under way
    service.confirmGate.open();
    ASSERT_TRUE(waitUntil([&] { return sent.done; }));
    // The close during the confirmation must not add a second one.
    ASSERT_EQ(service.confirmations.size(), 1u);
    EXPECT_EQ(service.confirmations[0].includedIds, QList<qint64>{1});
    EXPECT_FALSE(service.confirmations[0].useRecommended);

    FakeQuizService failing;
    failing.replies = {quiz("failed")};
    Answer<bool> failed;
    // The same picker runs again with another service after its earlier run has ended.
    QCoro::Task<> failedRun = runQuiz(&picker, &failing, &failed);
    ASSERT_TRUE(picker.window());
    // A failed quiz offers only the done button, and pressing it sends no confirmation.
    ASSERT_TRUE(waitUntil([&] { return picker.window()->doneButton()->isVisibleTo(picker.window()); }));
    picker.window()->doneButton()->click();
    ASSERT_TRUE(waitUntil([&] { return failed.done; }));
    EXPECT_TRUE(failing.confirmations.empty());
}

TEST(TranslationPickerWindow, AnswersWhatToRecordAndKeepsChangesOfACancelledPicker)
{
    FakeSettingsStore settings;
    DesktopTranslationPicker picker(settings);
    Answer<std::optional<TranslationChoice>> answer;
    QCoro::Task<> running = runTranslation(&picker, &answer);
    TranslationPickerWindow *window = picker.window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Record with Translation…"));
    EXPECT_EQ(window->size(), QSize(540, 560));
    // A fresh settings store holds no plan, so the summary starts from an empty one.
    EXPECT_EQ(window->summaryLabel()->text(), QStringLiteral("Original only."));

    // Asked again while open: the same window, and nothing for the second caller.
    Answer<std::optional<TranslationChoice>> again;
    // A second request while the window is open ends at once with no choice and leaves the open
    // window in place.
    QCoro::Task<> againRun = runTranslation(&picker, &again);
    ASSERT_TRUE(waitUntil([&] { return again.done; }));
    EXPECT_EQ(again.value, std::nullopt);
    EXPECT_EQ(picker.window(), window);

    window->model().addCaption(QStringLiteral("es"));
    window->model().addVoice(QStringLiteral("de"));
    window->voicePicker(QStringLiteral("de"))->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, which Qt sends only for user choices, so the signal
    // is emitted here by hand; index 1 is expected to give the male voice.
    emit window->voicePicker(QStringLiteral("de"))->activated(1);
    EXPECT_EQ(window->summaryLabel()->text(), QStringLiteral("Original, with Spanish captions. Spoken copies: German (man)."));
    window->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return answer.done; }));
    EXPECT_EQ(answer.value, std::nullopt);
    // The cancelled run answers nothing, yet the voice picked in it is already saved in the plan.
    EXPECT_EQ(picker.savedPlan().voices, (QList<TranslationVoice>{{"de", "m"}}));

    Answer<std::optional<TranslationChoice>> area;
    QCoro::Task<> areaRun = runTranslation(&picker, &area);
    ASSERT_TRUE(picker.window());
    // The next window starts from the saved plan, including the Spanish caption added before the
    // cancel.
    EXPECT_EQ(picker.window()->model().plan().captions, QStringList{QStringLiteral("es")});
    picker.window()->areaButton()->click();
    ASSERT_TRUE(waitUntil([&] { return area.done; }));
    EXPECT_EQ(area.value, TranslationChoice::area);
}

// Windows that take the keyboard: each starts where a person would type, and Tab walks what
// is shown in the order it is shown, rows added later included.
TEST(ViewerPickerWindow, TheKeyboardStartsInTheSearchAndTabFollowsTheLayout)
{
    // Activation and keyboard focus need a real display, so the test is skipped without one.
    SKIP_WITHOUT_DISPLAY();
    FakeSettingsStore settings;
    FakeDirectory directory;
    directory.groups = {{QStringLiteral("G1"), QStringLiteral("Sales"), std::nullopt, false, false},
                        {QStringLiteral("G2"), QStringLiteral("Design"), QStringLiteral("Brand"), false, false}};
    DesktopViewerPicker picker(settings);
    Answer<std::optional<ViewerSelection>> answer;
    const QString title = QStringLiteral("Roadmap");
    QCoro::Task<> running = runViewer(&picker, &directory, title, &answer);
    ViewerPickerWindow *window = picker.window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitUntil([&] { return window->isActiveWindow() && window->groupBox(QStringLiteral("G2")); }));
    EXPECT_EQ(QApplication::focusWidget(), window->searchField());

    const auto box = [&](const char *name) { return window->findChild<QCheckBox *>(QLatin1String(name)); };
    // The list ends with the search field again: the walk wraps around after the last checkbox, so
    // 12 entries take 11 Tab presses.
    const QList<QWidget *> expected{window->searchField(), window->resultList(), window->groupBox(QStringLiteral("G1")),
                                    window->groupBox(QStringLiteral("G2")), window->chosenList(), window->emailField(),
                                    window->skipButton(), window->sendButton(), box("askSeenProof"), box("notifyOnStart"),
                                    box("askQuiz"), window->searchField()};
    EXPECT_EQ(tabWalk(int(expected.size())), expected);
    window->skip();
    ASSERT_TRUE(waitUntil([&] { return answer.done; }));
}

TEST(QuizPickerWindow, QuestionsThatArriveTakeTheKeyboardAndTabWalksThemFirst)
{
    SKIP_WITHOUT_DISPLAY();
    FakeQuizService service;
    // The first read is pending and the second ready; the ready reply then repeats. Question 8 is
    // neither included nor recommended, yet it is still in the Tab order.
    service.replies = {quiz("pending"), quiz("ready", {{7, QStringLiteral("First?"), {"a", "b"}, 0, true, true, false},
                                                       {8, QStringLiteral("Second?"), {"a", "b"}, 1, false, false, false}})};
    DesktopQuizPicker picker;
    picker.pollIntervalMs = 10;
    Answer<bool> answer;
    QCoro::Task<> running = runQuiz(&picker, &service, &answer);
    QuizPickerWindow *window = picker.window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitUntil([&] { return window->isActiveWindow() && window->sendButton()->isVisible(); }));
    // Once the questions show, focus moves to the first question's box.
    EXPECT_EQ(QApplication::focusWidget(), window->questionBox(7));

    const QList<QWidget *> expected{window->questionBox(7), window->questionBox(8), window->addOwnButton(),
                                    window->useRecommendedButton(), window->sendButton(), window->questionBox(7)};
    EXPECT_EQ(tabWalk(int(expected.size())), expected);
    window->close();
    ASSERT_TRUE(waitUntil([&] { return answer.done; }));
}

TEST(TranslationPickerWindow, TabWalksTheLanguagesWhereTheyAreShown)
{
    SKIP_WITHOUT_DISPLAY();
    FakeSettingsStore settings;
    DesktopTranslationPicker picker(settings);
    Answer<std::optional<TranslationChoice>> answer;
    QCoro::Task<> running = runTranslation(&picker, &answer);
    TranslationPickerWindow *window = picker.window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitUntil([&] { return window->isActiveWindow(); }));
    window->model().addCaption(QStringLiteral("es"));
    window->model().addVoice(QStringLiteral("de"));
    // The walk starts from the spoken-language picker, placed at the top of the expected order.
    window->spokenPicker()->setFocus();

    QComboBox *voice = window->voicePicker(QStringLiteral("de"));
    ASSERT_TRUE(voice);
    ASSERT_TRUE(waitUntil([&] { return voice->isVisible(); })); // a new row shows on the next turn
    const auto removeButton = [](QWidget *in) { return in->findChild<QToolButton *>(); };
    // The loop keeps the last widget named chip.
    QWidget *chip = nullptr;
    for (QWidget *each : window->findChildren<QWidget *>(QStringLiteral("chip")))
        chip = each;
    ASSERT_TRUE(chip);
    // voice->parentWidget() is the row of the German voice, and its remove button follows the
    // voice picker in the walk.
    const QList<QWidget *> expected{window->spokenPicker(), removeButton(chip), window->addCaptionButton(), voice,
                                    removeButton(voice->parentWidget()), window->addVoiceButton(), window->cancelButton(),
                                    window->areaButton(), window->fullScreenButton(), window->spokenPicker()};
    EXPECT_EQ(tabWalk(int(expected.size())), expected);
    window->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return answer.done; }));
}
