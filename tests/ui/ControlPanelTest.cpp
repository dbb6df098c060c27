// The program's window under the test X server: what it shows for each state, the library rows
// and their actions (clicked for real), the filters, dropping files, and when it shows, steps
// aside and comes back.

#include "SyntheticInput.h"
#include "TestSupport.h"
#include "app/AppActions.h"
#include "app/AppState.h"
#include "app/Library.h"
#include "app/RecordingControl.h"
#include "app/StatusItemWatch.h"
#include "fakes/FakeCaptureServices.h"
#include "fakes/FakePlatform.h"
#include "fakes/ScriptedPickers.h"
#include "ui/ControlPanelController.h"
#include "ui/ControlPanelView.h"
#include "ui/LibraryListModel.h"
#include "ui/LibraryRowDelegate.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDragEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QWindow>
#include <gtest/gtest.h>

using TestSupport::waitUntil;
using Part = LibraryRowDelegate::Part;
using Area = ControlPanelView::LibraryArea;

namespace {
LibraryItem item(const QString &slug, const QString &title, const QString &type = QStringLiteral("video"))
{
    LibraryItem made;
    made.slug = slug;
    made.title = title;
    made.itemType = type;
    made.url = QStringLiteral("https://tovrika.example/v/") + slug;
    made.createdAt = QStringLiteral("2025-03-04T10:20:30Z");
    return made;
}

struct Panel : ::testing::Test {
    Panel()
    {
        fake.settings.values[QStringLiteral("welcomeShown")] = true;
        fake.settings.values[QStringLiteral("micEnabled")] = false;
        fake.screens.list = {ScreenInfo{7, QStringLiteral("Main"), QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080), 1.0, true}};
        CaptureServices services;
        services.recorder = std::make_unique<FakeRecorder>();
        services.overlays = std::make_unique<FakeOverlays>();
        services.viewerPicker = std::make_unique<ScriptedViewerPicker>();
        recorder = static_cast<FakeRecorder *>(services.recorder.get());
        overlays = static_cast<FakeOverlays *>(services.overlays.get());
        viewers = static_cast<ScriptedViewerPicker *>(services.viewerPicker.get());
        app = std::make_unique<AppState>(fake.platform(), std::move(services));
        panel = std::make_unique<ControlPanelController>(*app);
    }
    ~Panel() override
    {
        panel.reset();
        app.reset();
    }

    // Shown, mapped and painted, with a signed-in user and these items.
    ControlPanelView &showSignedIn(const QList<LibraryItem> &items)
    {
        panel->show();
        ControlPanelView &view = *panel->window();
        app->setSignedInAs(QStringLiteral("Ana Ferreira"));
        app->setLibraryItems(items);
        EXPECT_TRUE(waitUntil([&] { return view.windowHandle() && view.windowHandle()->isExposed(); }));
        return view;
    }
    template <typename T>
    T *child(const char *name) const
    {
        return panel->window()->findChild<T *>(QLatin1String(name));
    }
    QStringList rowTitles() const
    {
        QStringList titles;
        const LibraryListModel &model = panel->window()->model();
        for (int row = 0; row < model.rowCount(); ++row)
            titles << model.item(row).title;
        return titles;
    }
    // The global position of a part of a row, for clicking it for real.
    QPoint globalPoint(int row, Part part) const
    {
        ControlPanelView &view = *panel->window();
        QListView &list = view.list();
        const QRect rect = list.visualRect(view.model().index(row));
        const QRect area = view.rowDelegate().partRect(rect, view.model().item(row), part, list.font());
        const QPoint local = part == Part::row ? QPoint(rect.left() + 200, rect.center().y()) : area.center();
        return list.viewport()->mapToGlobal(local);
    }

    TestSupport::PrivateHome home;
    FakePlatform fake;
    FakeRecorder *recorder = nullptr;
    FakeOverlays *overlays = nullptr;
    ScriptedViewerPicker *viewers = nullptr;
    std::unique_ptr<AppState> app;
    std::unique_ptr<ControlPanelController> panel;
};
} // namespace

TEST_F(Panel, TheWindowAndWhatTheLibraryAreaShows)
{
    panel->show();
    ControlPanelView &view = *panel->window();
    EXPECT_TRUE(view.isVisible());
    EXPECT_EQ(view.windowTitle(), QStringLiteral("Tovrika"));
    EXPECT_EQ(view.minimumSize(), QSize(520, 480));
    EXPECT_EQ(view.size(), QSize(640, 680));

    // Signed out: the sign-in panel, and nothing to refresh or file.
    EXPECT_EQ(view.libraryArea(), Area::signIn);
    EXPECT_EQ(child<QLabel>("signedInLabel")->text(), QStringLiteral("Not signed in"));
    EXPECT_FALSE(child<QPushButton>("refreshButton")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("newFolderButton")->isEnabled());
    EXPECT_EQ(child<QPushButton>("accountButton")->text(), QStringLiteral("Sign In…"));

    app->setSignedInAs(QStringLiteral("Ana Ferreira"));
    EXPECT_EQ(child<QLabel>("signedInLabel")->text(), QStringLiteral("Signed in as Ana Ferreira"));
    EXPECT_EQ(child<QPushButton>("accountButton")->text(), QStringLiteral("Sign Out"));
    EXPECT_TRUE(child<QPushButton>("newFolderButton")->isEnabled());
    EXPECT_EQ(view.libraryArea(), Area::empty);

    app->setLibraryLoading(true);
    EXPECT_EQ(view.libraryArea(), Area::loading);
    EXPECT_FALSE(child<QPushButton>("refreshButton")->isEnabled());
    app->setLibraryItems({item(QStringLiteral("a"), QStringLiteral("First")), item(QStringLiteral("b"), QStringLiteral("Second"))});
    EXPECT_EQ(view.libraryArea(), Area::list); // rows stay listed while a reload runs
    app->setLibraryLoading(false);
    EXPECT_TRUE(child<QPushButton>("refreshButton")->isEnabled());
    EXPECT_EQ(rowTitles(), (QStringList{QStringLiteral("First"), QStringLiteral("Second")}));

    app->setLibraryError(QStringLiteral("The service could not be reached."));
    EXPECT_TRUE(child<QLabel>("errorLabel")->isVisible());
    EXPECT_EQ(child<QLabel>("errorLabel")->text(), QStringLiteral("The service could not be reached."));
    EXPECT_EQ(child<QLabel>("errorLabel")->palette().color(QPalette::WindowText), QColor(0xd7, 0x26, 0x1e));
    app->setLibraryError(QString());
    EXPECT_FALSE(child<QLabel>("errorLabel")->isVisible());

    EXPECT_EQ(child<QPushButton>("localFolderButton")->toolTip(), QStringLiteral("Open the Captures folder"));
    child<QPushButton>("localFolderButton")->click();
    ASSERT_EQ(fake.workspace.opened.size(), 1);
    EXPECT_TRUE(fake.workspace.opened.first().isLocalFile());
}

TEST_F(Panel, TheCaptureStatusFollowsThePhase)
{
    panel->show();
    QWidget *status = child<QWidget>("statusArea");
    EXPECT_FALSE(status->isVisible());

    app->setPhase(AppPhase::uploading(42));
    panel->show(); // the phase alone does not hide the window
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(child<QLabel>("uploadingLabel")->text(), QStringLiteral("Uploading… 42%"));
    EXPECT_EQ(status->findChild<QProgressBar *>()->value(), 42);

    app->setPhase(AppPhase::processing());
    EXPECT_EQ(child<QLabel>("processingLabel")->text(), QStringLiteral("Finishing up…"));
    app->setAnnotatingScreenshot(true);
    EXPECT_EQ(child<QLabel>("processingLabel")->text(), QStringLiteral("Annotate the screenshot to continue"));
    app->setAnnotatingScreenshot(false);
    app->setPhase(AppPhase::idle());

    app->setPhase(AppPhase::selectingRegion());
    panel->show();
    EXPECT_TRUE(child<QLabel>("selectingLabel")->isVisible());
    EXPECT_EQ(child<QLabel>("selectingLabel")->text(), QStringLiteral("Drag to select an area (Esc to cancel)"));
    app->setPhase(AppPhase::idle());
    EXPECT_FALSE(status->isVisible());
}

TEST_F(Panel, StartingACaptureHidesTheWindowAndItsControlsDriveTheRecording)
{
    ControlPanelView &view = showSignedIn({});
    TestSupport::run(app->recording().startFullScreenRecording(7));
    ASSERT_TRUE(app->phase().is(AppPhase::Kind::recording));
    EXPECT_FALSE(view.isVisible());

    panel->show();
    QPushButton *stop = child<QPushButton>("stopButton");
    QPushButton *pause = child<QPushButton>("pauseButton");
    EXPECT_EQ(stop->text(), app->elapsed());
    EXPECT_EQ(pause->text(), QStringLiteral("Pause"));
    EXPECT_EQ(child<QPushButton>("redoButton")->toolTip(), QStringLiteral("Throw this take away and start the same recording again"));
    EXPECT_EQ(child<QPushButton>("discardButton")->toolTip(), QStringLiteral("Cancel the recording — nothing is saved or uploaded"));

    pause->click();
    ASSERT_TRUE(waitUntil([&] { return app->recordingPaused(); }));
    EXPECT_EQ(pause->text(), QStringLiteral("Resume"));
    pause->click();
    ASSERT_TRUE(waitUntil([&] { return !app->recordingPaused(); }));
    stop->click();
    ASSERT_TRUE(waitUntil([&] { return !app->phase().is(AppPhase::Kind::recording); }));
    EXPECT_EQ(recorder->stopCalls, 2);
}

TEST_F(Panel, SearchAndFolderPickerFilterTheRows)
{
    LibraryItem filed = item(QStringLiteral("a1"), QStringLiteral("demo call"));
    filed.folderId = 7;
    LibraryItem tagged = item(QStringLiteral("b2"), QStringLiteral("Launch plan"));
    tagged.keywords = QStringLiteral("roadmap, DEMO");
    const LibraryItem loose = item(QStringLiteral("c3"), QStringLiteral("Standup"));
    showSignedIn({filed, tagged, loose});
    app->setFolders({VideoFolder{7, QStringLiteral("Clients"), 1, 1}, VideoFolder{9, QStringLiteral("Internal & HR"), 2, 0}});
    QComboBox *folders = child<QComboBox>("folderPicker");
    ASSERT_EQ(folders->count(), 4);
    EXPECT_EQ(folders->itemText(0), QStringLiteral("All"));
    EXPECT_EQ(folders->itemText(1), QStringLiteral("Unfiled"));
    EXPECT_EQ(folders->itemText(3), QStringLiteral("Internal & HR"));
    EXPECT_LE(folders->maximumWidth(), 220);

    child<QLineEdit>("searchField")->setText(QStringLiteral("  Demo "));
    EXPECT_EQ(app->libraryQuery(), QStringLiteral("  Demo "));
    EXPECT_EQ(rowTitles(), (QStringList{QStringLiteral("demo call"), QStringLiteral("Launch plan")}));

    emit folders->activated(1);
    EXPECT_EQ(app->libraryFolderId(), std::optional<qint64>(-1));
    EXPECT_EQ(rowTitles(), QStringList{QStringLiteral("Launch plan")});
    emit folders->activated(2);
    EXPECT_EQ(app->libraryFolderId(), std::optional<qint64>(7));
    EXPECT_EQ(rowTitles(), QStringList{QStringLiteral("demo call")});
    emit folders->activated(3);
    EXPECT_EQ(panel->window()->libraryArea(), Area::empty);

    child<QLineEdit>("searchField")->setText(QStringLiteral("   "));
    emit folders->activated(0);
    EXPECT_EQ(app->libraryFolderId(), std::nullopt);
    EXPECT_EQ(rowTitles().size(), 3);

    // The state leads, the widgets follow.
    app->setLibraryFolderId(9);
    EXPECT_EQ(folders->currentText(), QStringLiteral("Internal & HR"));
    app->setLibraryQuery(QStringLiteral("plan"));
    EXPECT_EQ(child<QLineEdit>("searchField")->text(), QStringLiteral("plan"));
}

TEST_F(Panel, RowTexts)
{
    const struct {
        qint64 seconds;
        const char *text;
    } durations[] = {{0, "0:00"}, {59, "0:59"}, {125, "2:05"}, {3599, "59:59"}, {3600, "1:00:00"}, {45296, "12:34:56"}};
    for (const auto &d : durations)
        EXPECT_EQ(LibraryRowDelegate::formatDuration(d.seconds), QString::fromUtf8(d.text)) << d.seconds;

    const QLocale locale(QLocale::English, QLocale::UnitedKingdom);
    const QString when = locale.toString(QDateTime(QDate(2025, 3, 4), QTime(10, 20, 30), Qt::UTC).toLocalTime(), QLocale::ShortFormat);
    LibraryItem video = item(QStringLiteral("v"), QStringLiteral("Video"));
    video.durationSeconds = 125;
    EXPECT_EQ(LibraryRowDelegate::detailsText(video, locale), QStringLiteral("Length: 2:05    Recorded: ") + when);
    video.durationSeconds = 0;
    video.assignmentCount = 2;
    EXPECT_EQ(LibraryRowDelegate::detailsText(video, locale), QStringLiteral("Recorded: %1    Sent for review").arg(when));
    LibraryItem photo = item(QStringLiteral("p"), QStringLiteral("Photo"), QStringLiteral("photo"));
    photo.durationSeconds = 30;
    EXPECT_EQ(LibraryRowDelegate::detailsText(photo, locale), QStringLiteral("Recorded: ") + when);
}

TEST_F(Panel, RowsAreClickedForReal)
{
    if (!SyntheticInput::haveDisplay())
        GTEST_SKIP() << "needs the test X server";
    LibraryItem assigned = item(QStringLiteral("v2"), QStringLiteral("Assigned"));
    assigned.videoId = 12;
    LibraryItem broken = item(QStringLiteral("x"), QStringLiteral("Broken link"));
    broken.url = QStringLiteral("javascript:alert(1)");
    ControlPanelView &view = showSignedIn({item(QStringLiteral("v1"), QStringLiteral("Fresh")), assigned,
                                           item(QStringLiteral("p1"), QStringLiteral("Picture"), QStringLiteral("photo")), broken});
    const LibraryRowDelegate &rows = view.rowDelegate();
    const auto offersReview = [&](int row) {
        return !rows.partRect(view.list().visualRect(view.model().index(row)), view.model().item(row), Part::askWhoShouldWatch, view.list().font())
                    .isEmpty();
    };
    EXPECT_TRUE(offersReview(0));
    EXPECT_FALSE(offersReview(1)); // already has a video id
    EXPECT_FALSE(offersReview(2)); // pictures never

    ASSERT_TRUE(SyntheticInput::click(globalPoint(0, Part::copyLink)));
    ASSERT_TRUE(waitUntil([&] { return fake.clipboard.current == QStringLiteral("https://tovrika.example/v/v1"); }));
    EXPECT_TRUE(fake.workspace.opened.isEmpty());

    ASSERT_TRUE(SyntheticInput::click(globalPoint(1, Part::row)));
    ASSERT_TRUE(waitUntil([&] { return !fake.workspace.opened.isEmpty(); }));
    EXPECT_EQ(fake.workspace.opened, QList<QUrl>{QUrl(QStringLiteral("https://tovrika.example/v/v2"))});

    // Not a web address: nothing opens.
    ASSERT_TRUE(SyntheticInput::click(globalPoint(3, Part::row)));
    ASSERT_TRUE(SyntheticInput::click(globalPoint(2, Part::copyLink)));
    ASSERT_TRUE(waitUntil([&] { return fake.clipboard.current == QStringLiteral("https://tovrika.example/v/p1"); }));
    EXPECT_EQ(fake.workspace.opened.size(), 1);

    // "Ask who should watch": one at a time; a choice of nobody sends nothing.
    viewers->gate.close();
    viewers->selection = ViewerSelection{};
    ASSERT_TRUE(SyntheticInput::click(globalPoint(0, Part::askWhoShouldWatch)));
    ASSERT_TRUE(waitUntil([&] { return view.sendingSlug().has_value(); }));
    EXPECT_EQ(view.sendingSlug(), QStringLiteral("v1"));
    EXPECT_EQ(viewers->titles, QStringList{QStringLiteral("Fresh")});
    view.askWhoShouldWatch(0);
    EXPECT_EQ(viewers->titles.size(), 1);
    viewers->gate.open();
    ASSERT_TRUE(waitUntil([&] { return !view.sendingSlug().has_value(); }));
    EXPECT_TRUE(fake.notifications.posted.isEmpty());
    EXPECT_TRUE(app->libraryError().isEmpty());
}

TEST_F(Panel, TheContextMenuOfARow)
{
    ControlPanelView &view = showSignedIn({item(QStringLiteral("v1"), QStringLiteral("Fresh")),
                                           item(QStringLiteral("p1"), QStringLiteral("Picture"), QStringLiteral("photo"))});
    app->setFolders({VideoFolder{7, QStringLiteral("Clients & Co"), 1, 0}});
    const auto texts = [](const QMenu &menu) {
        QStringList result;
        for (const QAction *action : menu.actions())
            result << (action->isSeparator() ? QStringLiteral("---") : action->text());
        return result;
    };
    std::unique_ptr<QMenu> menu(view.makeContextMenu(0));
    EXPECT_EQ(texts(*menu), (QStringList{QStringLiteral("Copy Link"), QStringLiteral("Open in Browser"), QStringLiteral("Ask who should watch"),
                                         QStringLiteral("Move to folder")}));
    QMenu *move = menu->actions().last()->menu();
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(texts(*move), (QStringList{QStringLiteral("No folder"), QStringLiteral("Clients && Co"), QStringLiteral("---"), QStringLiteral("New Folder")}));
    menu->actions()[1]->trigger();
    EXPECT_EQ(fake.workspace.opened, QList<QUrl>{QUrl(QStringLiteral("https://tovrika.example/v/v1"))});

    std::unique_ptr<QMenu> pictureMenu(view.makeContextMenu(1));
    EXPECT_FALSE(texts(*pictureMenu).contains(QStringLiteral("Ask who should watch")));
    pictureMenu->actions()[0]->trigger();
    EXPECT_EQ(fake.clipboard.current, QStringLiteral("https://tovrika.example/v/p1"));
}

TEST_F(Panel, DroppedFiles)
{
    const struct {
        const char *url;
        bool uploads;
    } drops[] = {
        {"file:///home/ana/Talk.MOV", true},   {"file:///home/ana/clip.mp4", true}, {"file:///home/ana/a.m4v", true},
        {"file:///home/ana/b.WebM", true},     {"file:///home/ana/c.mkv", false},   {"file:///home/ana/mp4", false},
        {"https://example.com/x.mp4", false},
    };
    for (const auto &d : drops)
        EXPECT_EQ(ControlPanelView::uploadableFile({QUrl(QString::fromUtf8(d.url))}).has_value(), d.uploads) << d.url;
    // Only the first file counts.
    EXPECT_FALSE(ControlPanelView::uploadableFile({QUrl(QStringLiteral("file:///a.txt")), QUrl(QStringLiteral("file:///b.mp4"))}));
    EXPECT_FALSE(ControlPanelView::uploadableFile({}));

    ControlPanelView &view = showSignedIn({});
    const auto drop = [&](const QList<QUrl> &urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &enter);
        const bool targeted = view.dropTargeted() && view.findChild<QWidget *>(QStringLiteral("dropOverlay"))->isVisible();
        QDropEvent dropped(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &dropped);
        EXPECT_FALSE(view.dropTargeted());
        return std::pair(targeted, dropped.isAccepted());
    };
    const QString mkv = home.path() + QStringLiteral("/clip.mkv");
    TestSupport::writeFile(mkv, "not a video we take");
    EXPECT_EQ(drop({QUrl::fromLocalFile(mkv)}), std::pair(true, true));
    TestSupport::spin(100);
    EXPECT_FALSE(home.readLog().contains(QStringLiteral("import"))) << home.readLog().toStdString();
    EXPECT_EQ(app->phase(), AppPhase::idle());

    // While a capture runs, the one-capture rule refuses the upload.
    const QString mov = home.path() + QStringLiteral("/Talk.MOV");
    TestSupport::writeFile(mov, "video");
    app->setPhase(AppPhase::uploading(10));
    EXPECT_EQ(drop({QUrl::fromLocalFile(mov)}), std::pair(true, true));
    ASSERT_TRUE(waitUntil([&] { return home.readLog().contains(QStringLiteral("capture refused: video import")); }));
    app->setPhase(AppPhase::idle());
}

TEST_F(Panel, ClosingHidesTheWindowOrKeepsItsTaskbarEntryWithoutATray)
{
    panel->show();
    ControlPanelView &view = *panel->window();
    view.close();
    EXPECT_FALSE(view.isVisible());
    EXPECT_EQ(panel->window(), &view); // kept for the next show

    // The tray icon goes missing: the window comes, and closing it keeps it in the taskbar.
    app->statusItem().applyMenuBarVisibility(false);
    EXPECT_TRUE(view.isVisible());
    view.close();
    ASSERT_TRUE(waitUntil([&] { return view.isMinimized(); }));
    app->actions().openWindow();
    EXPECT_FALSE(view.isMinimized());
    EXPECT_TRUE(view.isVisible());
}

TEST_F(Panel, StepsAsideForACaptureAndComesBackOnlyWithoutATray)
{
    for (const bool trayShown : {true, false}) {
        SCOPED_TRACE(trayShown ? "tray shown" : "tray missing");
        app->statusItem().applyMenuBarVisibility(trayShown);
        panel->show();
        overlays->selectionGate.close();
        overlays->selection.reset(); // the user will press Escape
        app->recording().startAreaRecording();
        ASSERT_EQ(app->phase(), AppPhase::selectingRegion());
        EXPECT_FALSE(panel->window()->isVisible());
        overlays->selectionGate.open();
        ASSERT_TRUE(waitUntil([&] { return app->phase().is(AppPhase::Kind::idle); }));
        EXPECT_EQ(panel->window()->isVisible(), !trayShown);
    }
}

TEST_F(Panel, AskedForByReopenWelcomeAndTheMenu)
{
    app->actions().reopen();
    ASSERT_NE(panel->window(), nullptr);
    EXPECT_TRUE(panel->window()->isVisible());
    panel->hide();
    app->actions().openWindow();
    EXPECT_TRUE(panel->window()->isVisible());
    panel->hide();
    app->actions().showWelcome();
    EXPECT_TRUE(panel->window()->isVisible());
}

TEST_F(Panel, ComingUpByItselfLeavesTheKeyboardWithTheWindowInUse)
{
    SKIP_WITHOUT_DISPLAY();
    // A picker has the keyboard when the tray icon is found missing.
    QDialog picker;
    picker.setWindowTitle(QStringLiteral("Who should watch this?"));
    auto *field = new QLineEdit(&picker);
    picker.show();
    picker.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return picker.isActiveWindow() && field->hasFocus(); }));

    app->statusItem().applyMenuBarVisibility(false);
    ControlPanelView &view = *panel->window();
    ASSERT_TRUE(waitUntil([&] { return view.windowHandle() && view.windowHandle()->isExposed(); }));
    ASSERT_TRUE(SyntheticInput::xdotool({QStringLiteral("type"), QStringLiteral("chloe")}));
    ASSERT_TRUE(waitUntil([&] { return field->text() == QStringLiteral("chloe"); })) << field->text().toStdString();
    EXPECT_TRUE(picker.isActiveWindow());
    EXPECT_FALSE(view.isActiveWindow());

    // Asked for with nothing else in use, it takes the keyboard.
    picker.hide();
    panel->hide();
    app->actions().openWindow();
    EXPECT_TRUE(waitUntil([&] { return view.isActiveWindow(); }));
}
