// The three pickers against the real reference service through the program's API client,
// driven like a person would under the test X server: typed text, arrow keys, Return,
// Escape and pointer clicks.

#include "fakes/TestServiceAddresses.h"
#include "SyntheticInput.h"
#include "TestSupport.h"
#include "support/Config.h"
#include "auth/AuthService.h"
#include "auth/Keychain.h"
#include "fakes/FakePlatform.h"
#include "pickers/DesktopQuizPicker.h"
#include "pickers/DesktopTranslationPicker.h"
#include "pickers/DesktopViewerPicker.h"
#include "pickers/QuizPickerWindow.h"
#include "pickers/TranslationPickerWindow.h"
#include "pickers/ViewerPickerWindow.h"
#include "server/TestServer.h"
#include "service/ApiClient.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QPushButton>
#include <gtest/gtest.h>

using TestSupport::waitUntil;

namespace {
// Waits that involve the live service or synthetic input get 20 s; the other waits use
// `waitUntil`'s default.
constexpr int kWaitMs = 20000;

// The program's client against a fresh reference service, signed in as Ana.
struct LiveService {
    // The server is started with test hooks, which the tests use for `advanceClock`, `addFault`
    // and `state`. The addresses are pointed at it and Ana's refresh token goes into the keychain
    // before any request, so the client's first call can sign in.
    LiveService()
        : server({QStringLiteral("--test-hooks")})
    {
        addresses.pointAt(server);
        Keychain::write(QStringLiteral("refreshToken"), server.signIn().value(QStringLiteral("refresh_token")).toString());
    }

    // A recording of `seconds` published the way the program publishes, with these viewers
    // and translations.
    ShareLink publish(int seconds, const std::optional<ViewerSelection> &viewers, const std::optional<TranslationPlan> &plan)
    {
        // ffmpeg renders a test-pattern clip of `seconds` length at 320x240 and 15 fps as H.264.
        // `-nostdin` keeps it from reading the terminal, and `-y` overwrites an earlier file of
        // the same name.
        const QString video = home.path() + QStringLiteral("/Screen Recording %1.mp4").arg(seconds);
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=15", "-t",
                                                QString::number(seconds), "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", video});
        EXPECT_TRUE(ffmpeg.waitForFinished(60000));
        ReservedLink reserved;
        // Publishing takes three steps in this order: reserve a link, which gives the upload URL,
        // blob name and slug; upload the file to that URL; then create the share link for that
        // blob and slug. `failureOf` gives nullopt on success and fills the out value.
        EXPECT_EQ(TestSupport::failureOf(api.reserveLink(QStringLiteral("video/mp4"), QStringLiteral("Roadmap"), false), &reserved), std::nullopt);
        // An empty progress callback is passed to the upload.
        const std::function<void(double)> progress;
        EXPECT_EQ(TestSupport::failureOf(api.uploadBlob(video, reserved.uploadUrl, QStringLiteral("video/mp4"), progress)), std::nullopt);
        ApiClient::ShareRequest request;
        request.blobName = reserved.blobName;
        request.slug = reserved.slug;
        request.title = QStringLiteral("Roadmap");
        request.viewers = viewers;
        request.translation = plan;
        ShareLink link;
        EXPECT_EQ(TestSupport::failureOf(api.createShareLink(request), &link), std::nullopt);
        return link;
    }

    // Declaration order sets construction order. The addresses and private home exist before the
    // server starts, and `network` is built before `auth` and `api`, which take it by reference.
    TestServiceAddresses addresses;
    TestSupport::PrivateHome home;
    FakePlatform fake;
    ServerTest::TestServer server;
    QNetworkAccessManager network;
    AuthService auth{fake.settings, fake.webAuth, network};
    ApiClient api{auth, network, fake.settings};
};

QPoint centreOf(const QWidget *widget)
{
    // Global screen coordinates, which is what `SyntheticInput::click` takes.
    return widget->mapToGlobal(widget->rect().center());
}

bool type(const QString &text)
{
    // xdotool types the text with 40 ms between keys.
    return SyntheticInput::xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text});
}

bool hasFocus(const QWidget *widget)
{
    // Focus counts only if the window is also active, since X sends typed keys to the active
    // window.
    return QApplication::focusWidget() == widget && widget->window()->isActiveWindow();
}

QStringList rows(const QListWidget *list)
{
    // Only each row's text up to the first newline is kept, so rows compare by their first line
    // alone.
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text().section(QLatin1Char('\n'), 0, 0);
    return texts;
}

QCoro::Task<> runViewer(DesktopViewerPicker *picker, ApiClient *api, bool *done, std::optional<ViewerSelection> *answer)
{
    // The title lives in the coroutine frame, so it outlives the suspension inside `run`.
    const QString title = QStringLiteral("Roadmap");
    *answer = co_await picker->run(title, *api);
    *done = true;
}

QCoro::Task<> runQuiz(DesktopQuizPicker *picker, ApiClient *api, qint64 videoId, bool *done)
{
    co_await picker->run(videoId, *api);
    *done = true;
}

QCoro::Task<> runTranslation(DesktopTranslationPicker *picker, bool *done, std::optional<TranslationChoice> *answer)
{
    *answer = co_await picker->run();
    *done = true;
}

QJsonObject quizOf(const QJsonObject &state, qint64 videoId)
{
    // Returns the server-state quiz for this video, or an empty object when there is none, in
    // which case later field lookups come back null.
    for (const QJsonValue &quiz : state[QStringLiteral("quizzes")].toArray())
        if (quiz[QStringLiteral("videoId")].toInteger() == videoId)
            return quiz.toObject();
    return {};
}
} // namespace

TEST(PickersLive, TwoPeopleAndAnAddressAreAskedToWatchAndTheQuizIsPickedAndSent)
{
    SKIP_WITHOUT_DISPLAY();
    LiveService live;
    ASSERT_TRUE(live.server.isRunning()) << live.server.output().toStdString();

    DesktopViewerPicker viewers(live.fake.settings);
    bool chosen = false;
    std::optional<ViewerSelection> selection;
    QCoro::Task<> viewerRun = runViewer(&viewers, &live.api, &chosen, &selection);
    ViewerPickerWindow *window = viewers.window();
    ASSERT_TRUE(window);
    // Typing starts only once the search field has focus; otherwise the keystrokes would land
    // elsewhere.
    ASSERT_TRUE(waitUntil([&] { return hasFocus(window->searchField()); }, kWaitMs));

    // Accents need not be typed; Down walks into the results and Return adds.
    ASSERT_TRUE(type(QStringLiteral("chloe")));
    ASSERT_TRUE(waitUntil([&] { return rows(window->resultList()) == QStringList{QStringLiteral("Chlo\u00e9 Martin")}; }, kWaitMs))
        << window->statusLabel()->text().toStdString();
    // Down moves focus from the field into the results. Return then adds that row, returns focus
    // to the field and clears the results.
    ASSERT_TRUE(SyntheticInput::key(QStringLiteral("Down")));
    ASSERT_TRUE(waitUntil([&] { return hasFocus(window->resultList()); }));
    ASSERT_TRUE(SyntheticInput::key(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return window->chosenList()->count() == 1 && hasFocus(window->searchField()); }));
    EXPECT_TRUE(window->resultList()->count() == 0);

    // Typing replaces the selected text; Return in the field adds the first result.
    ASSERT_TRUE(type(QStringLiteral("ben")));
    ASSERT_TRUE(waitUntil([&] { return rows(window->resultList()) == QStringList{QStringLiteral("Ben Okafor")}; }, kWaitMs));
    ASSERT_TRUE(SyntheticInput::key(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return window->chosenList()->count() == 2; }));
    EXPECT_FALSE(chosen) << "Return while searching never sends";

    // Clicking flips the quiz box from its default off to on. Seen-proof keeps its default, on.
    ASSERT_TRUE(SyntheticInput::click(centreOf(window->findChild<QCheckBox *>(QStringLiteral("askQuiz")))));
    ASSERT_TRUE(SyntheticInput::click(centreOf(window->emailField())));
    ASSERT_TRUE(waitUntil([&] { return hasFocus(window->emailField()); }));
    ASSERT_TRUE(type(QStringLiteral("Guest@Outside.example")));
    ASSERT_TRUE(waitUntil([&] { return window->emailField()->text() == QStringLiteral("Guest@Outside.example"); }));
    // Return in the address field sends the whole choice, and the typed address comes back
    // lower-cased.
    ASSERT_TRUE(SyntheticInput::key(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return chosen; }, kWaitMs));
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->individualUserIds.size(), 2);
    EXPECT_EQ(selection->customerEmails, QStringList{QStringLiteral("guest@outside.example")});
    EXPECT_TRUE(selection->askQuiz);
    EXPECT_TRUE(selection->askSeenProof);

    const ShareLink link = live.publish(3, selection, std::nullopt);
    ASSERT_TRUE(link.videoId);
    // Three assignments: the two chosen people plus the outside address.
    EXPECT_EQ(link.assignmentCount, 3);

    // The quiz: pending until the service has written it, then one question dropped, one added.
    DesktopQuizPicker quiz;
    // A 100 ms poll lets the picker notice quickly when the quiz moves from pending to ready.
    quiz.pollIntervalMs = 100;
    bool quizDone = false;
    QCoro::Task<> quizRun = runQuiz(&quiz, &live.api, *link.videoId, &quizDone);
    QuizPickerWindow *quizWindow = quiz.window();
    ASSERT_TRUE(quizWindow);
    // This button is visible while the quiz is still pending. Advancing the service's clock then
    // lets it finish writing the quiz.
    ASSERT_TRUE(waitUntil([&] { return quizWindow->useRecommendedWhenReadyButton()->isVisible(); }, kWaitMs));
    live.server.advanceClock(6);
    ASSERT_TRUE(waitUntil([&] { return quizWindow->model().status() == QStringLiteral("ready") && quizWindow->sendButton()->isVisible(); }, kWaitMs));
    const QList<QuizQuestion> questions = quizWindow->model().questions();
    QList<qint64> picked;
    for (const QuizQuestion &question : questions)
        if (question.recommended)
            picked << question.id;
    // At least two recommended questions are needed, so that one can be dropped and at least one
    // still sent.
    ASSERT_GE(picked.size(), 2);
    QCheckBox *dropped = quizWindow->questionBox(picked.first());
    ASSERT_TRUE(dropped && dropped->isChecked());
    ASSERT_TRUE(SyntheticInput::click(centreOf(dropped)));
    ASSERT_TRUE(waitUntil([&] { return !dropped->isChecked(); }));

    ASSERT_TRUE(SyntheticInput::click(centreOf(quizWindow->addOwnButton())));
    ASSERT_TRUE(waitUntil([&] { return hasFocus(quizWindow->draftTextField()); }));
    ASSERT_TRUE(type(QStringLiteral("Which pattern opens the clip?")));
    ASSERT_TRUE(SyntheticInput::click(centreOf(quizWindow->choiceField(0))));
    ASSERT_TRUE(type(QStringLiteral("Colour bars")));
    ASSERT_TRUE(SyntheticInput::click(centreOf(quizWindow->choiceField(1))));
    ASSERT_TRUE(type(QStringLiteral("Black screen")));
    ASSERT_TRUE(waitUntil([&] { return quizWindow->choiceField(1)->text() == QStringLiteral("Black screen"); }));
    // With the draft's choice field focused, Return adds the question; the next Return, with
    // nothing left in the draft, sends the quiz.
    ASSERT_TRUE(SyntheticInput::key(QStringLiteral("Return"))); // adds the question
    ASSERT_TRUE(waitUntil([&] { return quizWindow->customLines().size() == 1; }));
    EXPECT_EQ(quizWindow->customLines().first()->text(), QStringLiteral("Yours: Which pattern opens the clip?"));
    EXPECT_FALSE(quizDone);
    ASSERT_TRUE(SyntheticInput::key(QStringLiteral("Return"))); // sends the quiz
    ASSERT_TRUE(waitUntil([&] { return quizDone; }, kWaitMs)) << quizWindow->messageLabel()->text().toStdString();

    const QJsonObject state = live.server.state();
    int assigned = 0;
    // The test counts the service's assignments for this video only.
    for (const QJsonValue &assignment : state[QStringLiteral("assignments")].toArray())
        assigned += assignment[QStringLiteral("videoId")].toInteger() == *link.videoId ? 1 : 0;
    EXPECT_EQ(assigned, 3);
    const QJsonObject sent = quizOf(state, *link.videoId);
    EXPECT_TRUE(sent[QStringLiteral("confirmedAt")].isString());
    QList<qint64> included;
    QString custom;
    for (const QJsonValue &question : sent[QStringLiteral("questions")].toArray()) {
        if (!question[QStringLiteral("included")].toBool())
            continue;
        if (question[QStringLiteral("isCustom")].toBool())
            custom = question[QStringLiteral("text")].toString();
        else
            included << question[QStringLiteral("id")].toInteger();
    }
    // The included ids must equal the recommended ones minus the dropped first one, in the same
    // order; the custom question is checked separately by its text.
    EXPECT_EQ(included, picked.mid(1));
    EXPECT_EQ(custom, QStringLiteral("Which pattern opens the clip?"));
}

TEST(PickersLive, TypingAgainAfterAFailedSearchRetriesAndEscapeSkips)
{
    SKIP_WITHOUT_DISPLAY();
    LiveService live;
    ASSERT_TRUE(live.server.isRunning());
    // Search requests answer 503 with this title, and the picker shows the title after "Search
    // failed: ". The test expects the next request, for "gra", to succeed.
    live.server.addFault({{"pathPrefix", "/api/users/search"}, {"status", 503}, {"body", R"({"title":"The directory is busy."})"}});

    DesktopViewerPicker viewers(live.fake.settings);
    bool done = false;
    std::optional<ViewerSelection> selection;
    QCoro::Task<> running = runViewer(&viewers, &live.api, &done, &selection);
    ViewerPickerWindow *window = viewers.window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitUntil([&] { return hasFocus(window->searchField()); }, kWaitMs));
    // The test waits until one group's box exists, which shows the groups have loaded before the
    // other group is checked for absence.
    ASSERT_TRUE(waitUntil([&] { return window->groupBox(QStringLiteral("9F74700A-C168-45DF-ABB0-01251194375A")) != nullptr; }, kWaitMs));
    EXPECT_EQ(window->groupBox(QStringLiteral("1ED977C4-65D0-4F78-BBD2-6C67DE42DCD2")), nullptr) << "exclusion lists are not offered";

    ASSERT_TRUE(type(QStringLiteral("gr")));
    ASSERT_TRUE(waitUntil([&] { return window->statusLabel()->text() == QStringLiteral("Search failed: The directory is busy."); }, kWaitMs))
        << window->statusLabel()->text().toStdString();
    // Typing one more character makes a new query, "gra", which is sent again after the failure.
    ASSERT_TRUE(type(QStringLiteral("a")));
    ASSERT_TRUE(waitUntil([&] { return rows(window->resultList()) == QStringList{QStringLiteral("Grace Liu")}; }, kWaitMs));
    EXPECT_EQ(window->statusLabel()->text(), QStringLiteral("Click a name to add it."));

    // Escape ends the picker with no selection at all.
    ASSERT_TRUE(SyntheticInput::key(QStringLiteral("Escape")));
    ASSERT_TRUE(waitUntil([&] { return done; }, kWaitMs));
    EXPECT_EQ(selection, std::nullopt);
}

TEST(PickersLive, AQuizTheServiceCannotWriteOffersOnlyDoneAndSendsNothing)
{
    SKIP_WITHOUT_DISPLAY();
    LiveService live;
    ASSERT_TRUE(live.server.isRunning());
    const ViewerSelection viewers{{QStringLiteral("30704CB3-EC63-42FA-BBC7-DE2DC13666E1")}, {}, {}, true, true, 5, false};
    // The clip is one second long; the test expects the service to fail to write a quiz for it.
    const ShareLink link = live.publish(1, viewers, std::nullopt);
    ASSERT_TRUE(link.videoId);

    DesktopQuizPicker quiz;
    quiz.pollIntervalMs = 100;
    bool done = false;
    QCoro::Task<> running = runQuiz(&quiz, &live.api, *link.videoId, &done);
    QuizPickerWindow *window = quiz.window();
    ASSERT_TRUE(window);
    // The test waits for the pending state and for the window to be active, so the Return below
    // reaches it.
    ASSERT_TRUE(waitUntil([&] { return window->model().status() == QStringLiteral("pending") && window->isActiveWindow(); }, kWaitMs));
    live.server.advanceClock(6);
    ASSERT_TRUE(waitUntil([&] { return window->doneButton()->isVisible(); }, kWaitMs));
    EXPECT_EQ(window->messageLabel()->text(), QStringLiteral("Couldn't write a quiz from this video. Viewers will still be asked to watch."));
    EXPECT_FALSE(window->sendButton()->isVisible());
    ASSERT_TRUE(SyntheticInput::key(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return done; }, kWaitMs));
    // With only Done offered, Return closes the picker and no quiz is confirmed.
    EXPECT_TRUE(quizOf(live.server.state(), *link.videoId)[QStringLiteral("confirmedAt")].isNull());
}

TEST(PickersLive, ThePlanChosenBeforeRecordingGoesWithTheShareLink)
{
    SKIP_WITHOUT_DISPLAY();
    LiveService live;
    ASSERT_TRUE(live.server.isRunning());

    DesktopTranslationPicker picker(live.fake.settings);
    bool done = false;
    std::optional<TranslationChoice> choice;
    QCoro::Task<> running = runTranslation(&picker, &done, &choice);
    TranslationPickerWindow *window = picker.window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitUntil([&] { return window->isActiveWindow(); }, kWaitMs));

    // Each "Add language" opens its menu; the language is clicked in it.
    const auto pick = [&](QPushButton *button, QMenu *menu, const QString &language) {
        // Clicking the button opens its menu. The test then clicks the action whose text matches,
        // at its centre in global coordinates, and waits for the menu to close. It returns false
        // if the menu never shows, the language is missing or the click fails.
        if (!SyntheticInput::click(centreOf(button)) || !waitUntil([&] { return menu->isVisible(); }))
            return false;
        for (QAction *action : menu->actions())
            if (action->text() == language)
                return SyntheticInput::click(menu->mapToGlobal(menu->actionGeometry(action).center()))
                       && waitUntil([&] { return !menu->isVisible(); });
        return false;
    };
    ASSERT_TRUE(pick(window->addCaptionButton(), window->captionMenu(), QStringLiteral("Spanish")));
    ASSERT_TRUE(pick(window->addCaptionButton(), window->captionMenu(), QStringLiteral("French")));
    ASSERT_TRUE(pick(window->addVoiceButton(), window->voiceMenu(), QStringLiteral("German")));
    // The voice picker for a language exists only after that language is added, keyed by its code,
    // here "de".
    ASSERT_TRUE(waitUntil([&] { return window->voicePicker(QStringLiteral("de")) != nullptr; }));

    // The voice picker opens with the keyboard focus in it; Down and Return choose "Man".
    QComboBox *voice = window->voicePicker(QStringLiteral("de"));
    ASSERT_TRUE(SyntheticInput::click(centreOf(voice)));
    ASSERT_TRUE(waitUntil([&] { return voice->view()->isVisible(); }));
    ASSERT_TRUE(SyntheticInput::key(QStringLiteral("Down")));
    ASSERT_TRUE(SyntheticInput::key(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return !voice->view()->isVisible() && voice->currentText() == QStringLiteral("Man"); }));
    EXPECT_EQ(window->summaryLabel()->text(), QStringLiteral("Original, with Spanish and French captions. Spoken copies: German (man)."));

    // Return finishes the translation picker with the full-screen choice, and the plan is saved
    // for later recordings.
    ASSERT_TRUE(SyntheticInput::key(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return done; }, kWaitMs));
    EXPECT_EQ(choice, TranslationChoice::fullScreen);

    const TranslationPlan plan = picker.savedPlan();
    // Captions are stored as language codes in the order they were picked.
    EXPECT_EQ(plan.captions, (QStringList{QStringLiteral("es"), QStringLiteral("fr")}));
    // The share request carries the saved plan, so the service's only link records English as the
    // spoken language, the two caption codes and a German voice marked "m".
    const ShareLink link = live.publish(3, std::nullopt, plan);
    const QJsonArray links = live.server.state()[QStringLiteral("links")].toArray();
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links.at(0)[QStringLiteral("spokenLanguage")].toString(), QStringLiteral("en"));
    EXPECT_EQ(links.at(0)[QStringLiteral("captionLanguages")].toArray(), (QJsonArray{QStringLiteral("es"), QStringLiteral("fr")}));
    EXPECT_EQ(links.at(0)[QStringLiteral("voices")].toArray(),
              (QJsonArray{QJsonObject{{QStringLiteral("language"), QStringLiteral("de")}, {QStringLiteral("voice"), QStringLiteral("m")}}}));
    // The share page served for the link's path must name the caption languages and link the
    // German spoken copy.
    const ServerTest::Reply page = live.server.get(QUrl(link.url).path().toStdString());
    EXPECT_NE(page.body.find("Captions: Spanish, French"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("/spoken/de\">German</a>, a man's voice"), std::string::npos);
}
