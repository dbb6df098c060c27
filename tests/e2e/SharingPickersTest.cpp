// The sharing pickers in the whole program, under the test desktop: the real `tovrika` against
// the real reference service, its windows found by their names and answered from the
// keyboard, as a person meets them. A recording asks who should watch while it uploads and
// offers the quiz once its link exists; a recording with translation, started from the tray
// menu, takes its plan to the share link.

#include "AreaSelection.h"
#include "DesktopWindows.h"
#include "LiveProgram.h"
#include "SyntheticInput.h"
#include "TestSupport.h"
#include "TrayPanelStandIn.h"
#include "platform/linux/SecretServiceCredentialStore.h"
#include "server/TestServer.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <gtest/gtest.h>
#include <signal.h>

using DesktopWindows::Window;
using TestSupport::waitUntil;

namespace {

// The default combination of "Record Selected Area"; while recording it stops the recording.
const QString kRecordHotKey = QStringLiteral("alt+shift+6");
const QPoint kDragFrom(200, 150);
const QPoint kDragTo(840, 510);
// Generous: the machine may be busy with other builds and tests.
constexpr int kWindowMs = 60000;
constexpr int kPublishMs = 180000;
constexpr int kQuizDelaySeconds = 600;

const QString kViewerPicker = QStringLiteral("Who should watch this?");
const QString kQuizPicker = QStringLiteral("Pick quiz questions");
const QString kTranslationPicker = QStringLiteral("Record with Translation…");

// The language table of the translation picker, in its order.
const QStringList kLanguages = {QStringLiteral("en"), QStringLiteral("pt-BR"), QStringLiteral("pt-PT"), QStringLiteral("es"),
                                QStringLiteral("fr"), QStringLiteral("de"),    QStringLiteral("it"),    QStringLiteral("ja"),
                                QStringLiteral("hi"), QStringLiteral("ar"),    QStringLiteral("he")};

// Presses the keys one after the other.
bool key(const QString &keys)
{
    return SyntheticInput::xdotool(QStringList{QStringLiteral("key")} + keys.split(QLatin1Char(' ')));
}

bool type(const QString &text)
{
    return SyntheticInput::xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text});
}

// The X window with the keyboard focus.
QString focusedWindow()
{
    return QString::fromLatin1(DesktopWindows::runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).value_or(QByteArray()).trimmed());
}

class SharingPickers : public LiveProgram {
protected:
    // The quiz takes ten minutes of the service's clock, which the test moves on.
    SharingPickers() : LiveProgram({QStringLiteral("--test-hooks"), QStringLiteral("--quiz-delay-seconds"), QString::number(kQuizDelaySeconds)}) {}

    // Starts the program with these settings, and waits until it talks to the service.
    void start(const QJsonObject &settings)
    {
        startProgram(settings);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(waitUntil([&] { return log().contains(QStringLiteral("service: api ") + server.origin()); }, 30000)) << context();
    }

    std::optional<Window> window(const QString &name)
    {
        for (const Window &shown : DesktopWindows::visibleWindows(tovrika.processId()))
            if (shown.name == name)
                return shown;
        return std::nullopt;
    }

    // The program's window of that name, once it is shown and has the keyboard.
    std::optional<Window> focusedWindowNamed(const QString &name)
    {
        std::optional<Window> found;
        waitUntil([&] { return (found = window(name)) && focusedWindow() == found->id; }, kWindowMs);
        if (found && focusedWindow() != found->id)
            ADD_FAILURE() << "\"" << name.toStdString() << "\" is shown but does not have the keyboard; it is on " << focusedWindow().toStdString();
        return found && focusedWindow() == found->id ? found : std::nullopt;
    }

    bool windowGone(const QString &name)
    {
        return waitUntil([&] { return !window(name); }, kWindowMs);
    }

    // The translation plan the program keeps in its settings.
    QJsonObject storedPlan() const
    {
        const QJsonValue plan = QJsonDocument::fromJson(TestSupport::readFile(settingsPath())).object().value(QStringLiteral("translationPlan"));
        return plan.isString() ? QJsonDocument::fromJson(plan.toString().toUtf8()).object() : plan.toObject();
    }

    // Stops the recording under way with the hotkey, after a few seconds of it (the service
    // writes no quiz from a recording under two seconds).
    void stopRecordingAfterAFewSeconds()
    {
        ASSERT_TRUE(waitUntil([&] { return !QDir(captures).entryList({QStringLiteral("*.mp4")}, QDir::Files).isEmpty(); }, kWindowMs)) << context();
        TestSupport::spin(3000); // about three seconds of recording
        const qsizetype before = log().size();
        const QString stopLine = QStringLiteral("hotkey toggleAreaRecording while phase ");
        ASSERT_TRUE(key(kRecordHotKey));
        ASSERT_TRUE(waitUntil([&] { return log().mid(before).contains(stopLine); }, 15000)) << context();
        ASSERT_TRUE(log().mid(before).contains(stopLine + QStringLiteral("recording("))) << context();
    }

    // The share link published, once publishing is over.
    QRegularExpressionMatch publishedLink()
    {
        // The video and its viewers are named when there are viewers.
        static const QRegularExpression done(QStringLiteral("publish done: (\\S+)(?: \\(video (\\d+), (\\d+) viewers\\))?\n"));
        waitUntil([&] { return done.match(log()).hasMatch() || log().contains(QStringLiteral("publish failed: ")); }, kPublishMs);
        return done.match(log());
    }

    // Opens the menu of the focused "Add language" with Space, walks down to `language` among
    // the languages it offers and takes it with Return.
    void chooseFromMenu(const Window &picker, const QStringList &offered, const QString &language)
    {
        const auto others = [&] {
            QList<Window> windows = DesktopWindows::visibleWindows(tovrika.processId());
            windows.removeIf([&](const Window &shown) { return shown.id == picker.id; });
            return windows;
        };
        ASSERT_TRUE(key(QStringLiteral("space")));
        // Keys pressed before the menu is up would go to the window instead.
        ASSERT_TRUE(waitUntil([&] { return !others().isEmpty(); }, kWindowMs)) << "no menu opened\n" << context();
        const qsizetype at = offered.indexOf(language);
        ASSERT_GE(at, 0);
        ASSERT_TRUE(key(QStringList(at + 1, QStringLiteral("Down")).join(QLatin1Char(' '))));
        ASSERT_TRUE(key(QStringLiteral("Return")));
        ASSERT_TRUE(waitUntil([&] { return others().isEmpty(); }, kWindowMs)) << "the menu stayed open\n" << context();
    }

};

QList<QJsonObject> assignmentsOf(const QJsonObject &state, qint64 videoId)
{
    QList<QJsonObject> found;
    for (const QJsonValue &assignment : state.value(QStringLiteral("assignments")).toArray())
        if (assignment[QStringLiteral("videoId")].toInteger() == videoId)
            found << assignment.toObject();
    return found;
}

QJsonObject quizOf(const QJsonObject &state, qint64 videoId)
{
    for (const QJsonValue &quiz : state.value(QStringLiteral("quizzes")).toArray())
        if (quiz[QStringLiteral("videoId")].toInteger() == videoId)
            return quiz.toObject();
    return {};
}

} // namespace

TEST_F(SharingPickers, TwoPeopleAndAnAddressAreAskedToWatchAndTheQuizIsPickedOnceTheLinkExists)
{
    start({{QStringLiteral("askForViewers"), true}});
    // The tray comes after the hotkeys are grabbed, and says so on a desktop without one.
    ASSERT_TRUE(waitUntil([&] { return log().contains(QStringLiteral("status item missing")); }, 30000)) << context();
    const std::optional<QString> notSelected = AreaSelection::selectWithHotKey(tovrika.processId(), kRecordHotKey, kDragFrom, {{500, 300}, kDragTo});
    ASSERT_FALSE(notSelected.has_value()) << notSelected->toStdString() << "\n" << context();
    stopRecordingAfterAFewSeconds();
    if (HasFatalFailure())
        return;

    // While the recording uploads, the program asks who should watch, the keyboard in the
    // search. The groups of the organisation are offered (exclusion lists are not).
    const std::optional<Window> viewers = focusedWindowNamed(kViewerPicker);
    ASSERT_TRUE(viewers) << context();
    const QJsonArray groups = server.api("GET", "groups", server.accessToken()).json().toArray();
    const qsizetype offered = std::count_if(groups.begin(), groups.end(), [](const QJsonValue &group) { return !group[QStringLiteral("isExclusionList")].toBool(); });
    ASSERT_TRUE(waitUntil([&] { return log().contains(QStringLiteral("viewer groups: %1 offered").arg(offered)); }, kWindowMs)) << context();

    // Shift+Tab reaches the quiz switch just before the search, Space turns it on, Tab goes back.
    ASSERT_TRUE(key(QStringLiteral("shift+Tab")));
    ASSERT_TRUE(key(QStringLiteral("space")));
    ASSERT_TRUE(key(QStringLiteral("Tab")));

    // People are found by typing, accents aside; once the one match is listed, Return adds it
    // and selects the text, so the next name replaces it.
    for (const QString &name : {QStringLiteral("chloe"), QStringLiteral("ben")}) {
        const qsizetype before = log().size();
        ASSERT_TRUE(type(name));
        ASSERT_TRUE(waitUntil([&] { return log().mid(before).contains(QStringLiteral("viewer search: 1 listed")); }, kWindowMs))
            << name.toStdString() << "\n" << context();
        ASSERT_TRUE(key(QStringLiteral("Return")));
    }

    // Tab walks on through the results, the groups and the chosen people to the outside
    // addresses; Return there sends.
    for (qsizetype i = 0; i < offered + 3; ++i)
        ASSERT_TRUE(key(QStringLiteral("Tab")));
    ASSERT_TRUE(type(QStringLiteral("Guest@Outside.example")));
    ASSERT_TRUE(key(QStringLiteral("Return")));
    ASSERT_TRUE(windowGone(kViewerPicker)) << "the viewer picker stayed open\n" << context();

    // The link is made with the three viewers; then the quiz picker waits for the service.
    const QRegularExpressionMatch published = publishedLink();
    ASSERT_TRUE(published.hasMatch()) << context();
    ASSERT_FALSE(published.captured(2).isEmpty()) << context();
    const qint64 videoId = published.captured(2).toLongLong();
    EXPECT_EQ(published.captured(3), QStringLiteral("3"));
    const std::optional<Window> quiz = focusedWindowNamed(kQuizPicker);
    ASSERT_TRUE(quiz) << context();
    EXPECT_FALSE(log().contains(QStringLiteral("quiz %1: ready").arg(videoId)));
    server.advanceClock(kQuizDelaySeconds + 1);
    ASSERT_TRUE(waitUntil([&] { return log().contains(QStringLiteral("quiz %1: ready").arg(videoId)); }, kWindowMs)) << context();

    // The questions as the service hands them out, in the order shown. The keyboard is on the
    // first: Tab walks the questions, Space drops the first one the service picked.
    const QJsonArray questions =
        server.api("GET", QStringLiteral("videos/%1/quiz").arg(videoId).toStdString(), server.accessToken()).object().value(QStringLiteral("questions")).toArray();
    ASSERT_GE(questions.size(), 3) << QJsonDocument(questions).toJson().toStdString();
    qsizetype dropped = -1;
    QList<qint64> kept;
    for (qsizetype i = 0; i < questions.size(); ++i) {
        const QJsonObject question = questions.at(i).toObject();
        if (!question[QStringLiteral("included")].toBool())
            continue;
        if (dropped < 0 && question[QStringLiteral("recommended")].toBool())
            dropped = i;
        else
            kept << question[QStringLiteral("id")].toInteger();
    }
    ASSERT_GE(dropped, 0) << "the service picked no question";
    ASSERT_FALSE(kept.isEmpty());
    for (qsizetype i = 0; i < dropped; ++i)
        ASSERT_TRUE(key(QStringLiteral("Tab")));
    ASSERT_TRUE(key(QStringLiteral("space")));

    // Past the last question, "Add your own question" opens the editor in "Question"; Tab
    // passes each choice's "correct answer" mark (the first is marked) to its text.
    for (qsizetype i = dropped; i < questions.size(); ++i)
        ASSERT_TRUE(key(QStringLiteral("Tab")));
    ASSERT_TRUE(key(QStringLiteral("space")));
    ASSERT_TRUE(type(QStringLiteral("Which pattern opens the clip?")));
    ASSERT_TRUE(key(QStringLiteral("Tab Tab")));
    ASSERT_TRUE(type(QStringLiteral("Colour bars")));
    ASSERT_TRUE(key(QStringLiteral("Tab Tab")));
    ASSERT_TRUE(type(QStringLiteral("Black screen")));
    ASSERT_TRUE(key(QStringLiteral("Return"))); // "Add question"
    ASSERT_TRUE(key(QStringLiteral("Return"))); // "Send quiz"
    ASSERT_TRUE(windowGone(kQuizPicker)) << "the quiz picker stayed open\n" << context();

    // The owner is told how many were asked to watch.
    const QString notifications = QStringLiteral("TOVRIKA_TEST_NOTIFICATIONS_LOG");
    ASSERT_TRUE(waitUntil([&] {
        return QString::fromUtf8(TestSupport::readFile(qEnvironmentVariable(qPrintable(notifications)))).contains(QStringLiteral("Video link copied — sent to 3 people"));
    }, kWindowMs)) << TestSupport::readFile(qEnvironmentVariable(qPrintable(notifications))).toStdString() << context();

    // The service holds the three viewers of this video, and the quiz of exactly the questions chosen.
    const QJsonObject state = server.state();
    QSet<QString> people;
    QSet<QString> addresses;
    for (const QJsonObject &assignment : assignmentsOf(state, videoId)) {
        if (assignment[QStringLiteral("userId")].isString())
            people << assignment[QStringLiteral("userId")].toString().toLower();
        else
            addresses << assignment[QStringLiteral("email")].toString();
    }
    EXPECT_EQ(assignmentsOf(state, videoId).size(), 3) << QJsonDocument(state[QStringLiteral("assignments")].toArray()).toJson().toStdString();
    EXPECT_EQ(people, (QSet<QString>{QStringLiteral("9b056733-a704-4f33-9ac7-5e3df1a90a56"), QStringLiteral("30704cb3-ec63-42fa-bbc7-de2dc13666e1")}));
    EXPECT_EQ(addresses, QSet<QString>{QStringLiteral("guest@outside.example")});

    const QJsonObject sent = quizOf(state, videoId);
    EXPECT_TRUE(sent[QStringLiteral("confirmedAt")].isString()) << QJsonDocument(sent).toJson().toStdString();
    EXPECT_FALSE(sent[QStringLiteral("autoConfirm")].toBool());
    QList<qint64> included;
    QList<QJsonObject> own;
    for (const QJsonValue &question : sent[QStringLiteral("questions")].toArray()) {
        if (!question[QStringLiteral("included")].toBool())
            continue;
        if (question[QStringLiteral("isCustom")].toBool())
            own << question.toObject();
        else
            included << question[QStringLiteral("id")].toInteger();
    }
    EXPECT_EQ(included, kept) << QJsonDocument(sent).toJson().toStdString();
    ASSERT_EQ(own.size(), 1) << QJsonDocument(sent).toJson().toStdString();
    EXPECT_EQ(own.first()[QStringLiteral("text")].toString(), QStringLiteral("Which pattern opens the clip?"));
    EXPECT_EQ(own.first()[QStringLiteral("options")].toArray(), (QJsonArray{QStringLiteral("Colour bars"), QStringLiteral("Black screen")}));
    EXPECT_EQ(own.first()[QStringLiteral("correctIndex")].toInt(), 0);

    // A polite end: the program quits on SIGTERM, and nothing it started lingers.
    tovrika.terminate();
    ASSERT_TRUE(tovrika.waitForFinished(15000)) << context();
    EXPECT_EQ(tovrika.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return DesktopWindows::processesWith(marker).isEmpty(); }, 15000));
}

TEST_F(SharingPickers, ARecordingWithTranslationStartedFromTheTrayMenuTakesItsPlanToTheShareLink)
{
    // The test desktop has no panel: this test's stand-in shows the program's tray icon.
    TrayPanelStandIn panel;
    ASSERT_TRUE(panel.isRunning()) << "another tray watcher owns the session bus name";
    start({});
    std::optional<QString> icon;
    ASSERT_TRUE(waitUntil([&] { return (icon = panel.itemOf(tovrika.processId())).has_value(); }, kWindowMs)) << context();

    // "Record with Translation…" in the tray menu opens the picker with the keyboard on the
    // spoken language, where typing picks one.
    ASSERT_TRUE(waitUntil([&] { return panel.menuLabels(*icon).contains(kTranslationPicker); }, kWindowMs))
        << panel.menuLabels(*icon).join(QStringLiteral(", ")).toStdString();
    const std::optional<QString> notClicked = panel.click(*icon, kTranslationPicker);
    ASSERT_FALSE(notClicked.has_value()) << notClicked->toStdString();
    const std::optional<Window> picker = focusedWindowNamed(kTranslationPicker);
    ASSERT_TRUE(picker) << context();
    ASSERT_TRUE(type(QStringLiteral("i")));
    ASSERT_TRUE(waitUntil([&] { return storedPlan()[QStringLiteral("spoken")].toString() == QStringLiteral("it"); }))
        << QJsonDocument(storedPlan()).toJson().toStdString();

    // Tab reaches "Add language" of the captions; two are taken from its menu. Every change is
    // kept in the settings at once.
    ASSERT_TRUE(key(QStringLiteral("Tab")));
    chooseFromMenu(*picker, kLanguages, QStringLiteral("es"));
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitUntil([&] { return storedPlan()[QStringLiteral("captions")].toArray() == QJsonArray{QStringLiteral("es")}; }))
        << QJsonDocument(storedPlan()).toJson().toStdString();
    QStringList left = kLanguages;
    left.removeOne(QStringLiteral("es"));
    chooseFromMenu(*picker, left, QStringLiteral("fr"));
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitUntil([&] { return storedPlan()[QStringLiteral("captions")].toArray() == (QJsonArray{QStringLiteral("es"), QStringLiteral("fr")}); }))
        << QJsonDocument(storedPlan()).toJson().toStdString();

    // Tab goes on to "Add language" of the spoken copies: German, first in a woman's voice;
    // Shift+Tab twice reaches its voice, where typing "m" takes a man's.
    ASSERT_TRUE(key(QStringLiteral("Tab")));
    chooseFromMenu(*picker, kLanguages, QStringLiteral("de"));
    if (HasFatalFailure())
        return;
    const auto voices = [&] { return storedPlan()[QStringLiteral("voices")].toArray(); };
    ASSERT_TRUE(waitUntil([&] { return voices().size() == 1; })) << QJsonDocument(storedPlan()).toJson().toStdString();
    EXPECT_EQ(voices().first()[QStringLiteral("voice")].toString(), QStringLiteral("f"));
    ASSERT_TRUE(key(QStringLiteral("shift+Tab shift+Tab")));
    ASSERT_TRUE(type(QStringLiteral("m")));
    const QJsonArray germanByAMan{QJsonObject{{QStringLiteral("language"), QStringLiteral("de")}, {QStringLiteral("voice"), QStringLiteral("m")}}};
    ASSERT_TRUE(waitUntil([&] { return voices() == germanByAMan; })) << QJsonDocument(storedPlan()).toJson().toStdString();
    // Return is "Record Full Screen": the countdown runs, the recording starts and is stopped.
    ASSERT_TRUE(key(QStringLiteral("Return")));
    ASSERT_TRUE(windowGone(kTranslationPicker)) << context();
    stopRecordingAfterAFewSeconds();
    if (HasFatalFailure())
        return;

    // The share link carries the plan, and its page lists the captions and the spoken copy,
    // which has a page of its own.
    const QRegularExpressionMatch published = publishedLink();
    ASSERT_TRUE(published.hasMatch()) << context();
    const QUrl url(published.captured(1));
    const QJsonArray links = server.state().value(QStringLiteral("links")).toArray();
    ASSERT_EQ(links.size(), 1);
    const QJsonObject link = links.first().toObject();
    EXPECT_EQ(link[QStringLiteral("slug")].toString(), url.path().section(QLatin1Char('/'), -1));
    EXPECT_EQ(link[QStringLiteral("spokenLanguage")].toString(), QStringLiteral("it"));
    EXPECT_EQ(link[QStringLiteral("captionLanguages")].toArray(), (QJsonArray{QStringLiteral("es"), QStringLiteral("fr")}));
    EXPECT_EQ(link[QStringLiteral("voices")].toArray(), germanByAMan);

    const ServerTest::Reply page = server.get(url.path().toStdString());
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_NE(page.body.find("Spoken in Italian"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("Captions: Spanish, French"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("/spoken/de\">German</a>, a man's voice"), std::string::npos) << page.body;
    const ServerTest::Reply copy = server.get(url.path().toStdString() + "/spoken/de");
    EXPECT_EQ(copy.status, 200) << copy.body;

    tovrika.terminate();
    ASSERT_TRUE(tovrika.waitForFinished(15000)) << context();
    EXPECT_EQ(tovrika.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return DesktopWindows::processesWith(marker).isEmpty(); }, 15000));
}

TEST_F(SharingPickers, RecordWithTranslationIsReachedByItsCommandWithoutATray)
{
    // A desktop without a tray: the command, bound in its shortcut settings, is the way in.
    start({});
    QProcess command;
    command.setProcessEnvironment(tovrika.processEnvironment());
    command.start(ServerTest::binaryPath("tovrika"), {QStringLiteral("--action"), QStringLiteral("record-with-translation")});
    ASSERT_TRUE(command.waitForFinished(30000));
    ASSERT_EQ(command.exitCode(), 0) << command.readAllStandardError().toStdString();
    ASSERT_TRUE(focusedWindowNamed(kTranslationPicker)) << context();
    // Escape closes it and nothing is recorded.
    ASSERT_TRUE(key(QStringLiteral("Escape")));
    ASSERT_TRUE(windowGone(kTranslationPicker)) << context();
    EXPECT_TRUE(QDir(captures).entryList({QStringLiteral("*.mp4")}, QDir::Files).isEmpty());
}
