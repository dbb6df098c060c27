// The program's window against the real reference service under the test X server, driven with
// xdotool: the rows in the service's order, the search typed in, a new folder made and an item
// moved into it from the row's menu, a failing service shown in red until the next refresh,
// and dropped files.

#include "fakes/TestServiceAddresses.h"
#include "SharedItems.h"
#include "SyntheticInput.h"
#include "TestSupport.h"
#include "app/AppState.h"
#include "app/Library.h"
#include "auth/Keychain.h"
#include "fakes/FakeCaptureServices.h"
#include "fakes/FakePlatform.h"
#include "platform/linux/FfmpegMediaToolkit.h"
#include "server/TestServer.h"
#include "support/Config.h"
#include "ui/ControlPanelController.h"
#include "ui/ControlPanelView.h"
#include "ui/LibraryListModel.h"
#include "ui/LibraryRowDelegate.h"

#include <QApplication>
#include <QDialog>
#include <QDropEvent>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QWindow>
#include <gtest/gtest.h>

using TestSupport::waitUntil;

namespace {

class LivePanel : public ::testing::Test {
protected:
    LivePanel() : server({QStringLiteral("--test-hooks"), QStringLiteral("--auto-approve"), QLatin1String(ServerTest::kAna)})
    {
        addresses.pointAt(server);
        token = server.accessToken();
        Keychain::write(QStringLiteral("refreshToken"), server.signIn().value(QStringLiteral("refresh_token")).toString());
        fake.settings.values[QStringLiteral("welcomeShown")] = true;
        const Platform base = fake.platform();
        const Platform platform{base.settings, base.screens, base.notifications, base.clipboard, base.workspace, base.loginItem,
                                base.credentials, base.webAuth, base.screenCapture, media, base.keys, base.cameras, base.desktopShortcuts};
        CaptureServices services;
        services.recorder = std::make_unique<FakeRecorder>();
        services.overlays = std::make_unique<FakeOverlays>();
        app = std::make_unique<AppState>(platform, std::move(services));
        app->setSignedInAs(QStringLiteral("Ana Ferreira"));
        panel = std::make_unique<ControlPanelController>(*app);
    }
    ~LivePanel() override
    {
        panel.reset();
        app.reset();
    }

    ControlPanelView &showWith(int items)
    {
        panel->show();
        ControlPanelView &view = *panel->window();
        EXPECT_TRUE(waitUntil([&] {
            return view.windowHandle() && view.windowHandle()->isExposed() && app->library().refreshesRunning() == 0
                && view.model().rowCount() == items;
        }, 15000));
        return view;
    }
    QStringList rowTitles() const
    {
        QStringList titles;
        for (int row = 0; row < panel->window()->model().rowCount(); ++row)
            titles << panel->window()->model().item(row).title;
        return titles;
    }
    int rowOf(const QString &title) const { return int(rowTitles().indexOf(title)); }
    QPoint rowPoint(int row) const
    {
        QListView &list = panel->window()->list();
        const QRect rect = list.visualRect(panel->window()->model().index(row));
        return list.viewport()->mapToGlobal(QPoint(rect.left() + 200, rect.center().y()));
    }
    template <typename T>
    T *child(const char *name) const
    {
        return panel->window()->findChild<T *>(QLatin1String(name));
    }
    static QPoint centreOf(const QWidget *widget) { return widget->mapToGlobal(widget->rect().center()); }
    // Opens the row's menu with the right button and clicks through the entries of this path.
    bool chooseFromRowMenu(int row, const QStringList &path)
    {
        const QPoint at = rowPoint(row);
        if (!SyntheticInput::xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
                                      QStringLiteral("3")}))
            return false;
        QMenu *menu = nullptr;
        for (const QString &title : path) {
            if (!waitUntil([&] {
                    menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
                    return menu && menu->isVisible();
                })) {
                ADD_FAILURE() << "no menu for " << title.toStdString();
                return false;
            }
            QAction *found = nullptr;
            for (QAction *action : menu->actions())
                if (action->text() == title)
                    found = action;
            if (!found) {
                ADD_FAILURE() << "no " << title.toStdString() << " in the menu";
                return false;
            }
            const QMenu *opened = menu;
            if (!SyntheticInput::click(menu->mapToGlobal(menu->actionGeometry(found).center())))
                return false;
            // A submenu opens beside it; a plain entry closes the menu.
            if (!waitUntil([&] { return QApplication::activePopupWidget() != opened; }))
                return false;
        }
        return QApplication::activePopupWidget() == nullptr;
    }
    std::optional<qint64> serviceFolderOf(const QString &slug) const
    {
        for (const QJsonValue &value : server.api("GET", "recordings/links", token).json().toArray())
            if (value.toObject().value(QStringLiteral("slug")).toString() == slug && value.toObject().contains(QStringLiteral("folderId")))
                return value.toObject().value(QStringLiteral("folderId")).toInteger();
        return std::nullopt;
    }

    TestServiceAddresses addresses;
    TestSupport::PrivateHome home;
    FakePlatform fake;
    FfmpegMediaToolkit media;
    ServerTest::TestServer server;
    QString token;
    std::unique_ptr<AppState> app;
    std::unique_ptr<ControlPanelController> panel;
};

} // namespace

TEST_F(LivePanel, ListsSearchesFilesAndShowsAFailingServiceUntilTheNextRefresh)
{
    if (!SyntheticInput::haveDisplay())
        GTEST_SKIP() << "needs the test X server";
    ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
    SharedItems::share(server, token, QStringLiteral("Demo call"));
    const QString launch = SharedItems::share(server, token, QStringLiteral("Launch plan"));
    SharedItems::share(server, token, QStringLiteral("Budget"), "image/png");
    ControlPanelView &view = showWith(3);
    EXPECT_EQ(rowTitles(), (QStringList{QStringLiteral("Budget"), QStringLiteral("Launch plan"), QStringLiteral("Demo call")}));

    // Typed into the search field: trimmed and case-insensitive.
    QLineEdit *search = child<QLineEdit>("searchField");
    ASSERT_TRUE(SyntheticInput::click(centreOf(search)));
    ASSERT_TRUE(SyntheticInput::xdotool({QStringLiteral("type"), QStringLiteral(" DEMO ")}));
    ASSERT_TRUE(waitUntil([&] { return app->libraryQuery() == QStringLiteral(" DEMO "); })) << app->libraryQuery().toStdString();
    EXPECT_EQ(rowTitles(), QStringList{QStringLiteral("Demo call")});
    ASSERT_TRUE(SyntheticInput::key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(SyntheticInput::key(QStringLiteral("BackSpace")));
    ASSERT_TRUE(waitUntil([&] { return rowTitles().size() == 3; }));

    // A new folder from the row's menu, then the item moved into it.
    ASSERT_TRUE(chooseFromRowMenu(rowOf(QStringLiteral("Launch plan")), {QStringLiteral("Move to folder"), QStringLiteral("New Folder")}));
    QPointer<QDialog> prompt;
    ASSERT_TRUE(waitUntil([&] {
        prompt = view.findChild<QDialog *>(QStringLiteral("newFolderPrompt"));
        return prompt && prompt->isVisible() && prompt->isActiveWindow();
    }));
    EXPECT_EQ(prompt->findChild<QLineEdit *>()->size(), QSize(240, 24));
    ASSERT_TRUE(SyntheticInput::xdotool({QStringLiteral("type"), QStringLiteral("  Clients  ")}));
    ASSERT_TRUE(waitUntil([&] { return prompt->findChild<QLineEdit *>()->text() == QStringLiteral("  Clients  "); }));
    ASSERT_TRUE(SyntheticInput::key(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return app->folders().size() == 1; }));
    EXPECT_EQ(app->folders().first().name, QStringLiteral("Clients"));
    const qint64 clients = app->folders().first().id;
    ASSERT_TRUE(waitUntil([&] { return !prompt; }));

    ASSERT_TRUE(chooseFromRowMenu(rowOf(QStringLiteral("Launch plan")), {QStringLiteral("Move to folder"), QStringLiteral("Clients")}));
    ASSERT_TRUE(waitUntil([&] { return serviceFolderOf(launch) == clients; }));
    ASSERT_TRUE(waitUntil([&] { return view.model().item(rowOf(QStringLiteral("Launch plan"))).folderId == clients; }));
    app->setLibraryFolderId(clients);
    EXPECT_EQ(rowTitles(), QStringList{QStringLiteral("Launch plan")});
    app->setLibraryFolderId(-1);
    EXPECT_EQ(rowTitles(), (QStringList{QStringLiteral("Budget"), QStringLiteral("Demo call")}));
    app->setLibraryFolderId(std::nullopt);

    // The service fails: red, the rows stay; the next refresh clears it.
    QLabel *error = child<QLabel>("errorLabel");
    QPushButton *refresh = child<QPushButton>("refreshButton");
    SharedItems::addFault(server, {{QStringLiteral("pathPrefix"), QStringLiteral("/api/recordings/links")}, {QStringLiteral("method"), QStringLiteral("GET")},
                                   {QStringLiteral("status"), 500}});
    ASSERT_TRUE(waitUntil([&] { return refresh->isEnabled(); }));
    ASSERT_TRUE(SyntheticInput::click(centreOf(refresh)));
    ASSERT_TRUE(waitUntil([&] { return error->isVisible(); }));
    EXPECT_FALSE(error->text().isEmpty());
    EXPECT_EQ(error->palette().color(QPalette::WindowText), QColor(0xd7, 0x26, 0x1e));
    EXPECT_EQ(rowTitles().size(), 3);
    ASSERT_TRUE(waitUntil([&] { return refresh->isEnabled(); }));
    ASSERT_TRUE(SyntheticInput::click(centreOf(refresh)));
    ASSERT_TRUE(waitUntil([&] { return !error->isVisible(); }));
    EXPECT_EQ(rowTitles().size(), 3);
}

TEST_F(LivePanel, ADroppedMovUploadsAndAnMkvDoesNothing)
{
    ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
    ControlPanelView &view = showWith(0);
    EXPECT_EQ(view.libraryArea(), ControlPanelView::LibraryArea::empty);

    const QString mov = home.path() + QStringLiteral("/Team Talk.MOV");
    const QString mkv = home.path() + QStringLiteral("/Other.mkv");
    for (const QString &file : {mov, mkv}) {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                                                QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=320x240:rate=30"),
                                                QStringLiteral("-t"), QStringLiteral("2"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                                                QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"), file});
        ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << file.toStdString();
    }
    const auto drop = [&](const QString &file) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file)});
        QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &enter);
        QDropEvent event(QPointF(200, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &event);
        return event.isAccepted();
    };
    EXPECT_TRUE(drop(mkv));
    EXPECT_TRUE(drop(mov));
    ASSERT_TRUE(waitUntil([&] { return home.readLog().contains(QStringLiteral("publish done: ")); }, 60000)) << home.readLog().toStdString();
    // Publishing reloads the library: the window lists the one video shared, the MOV.
    ASSERT_TRUE(waitUntil([&] { return view.model().rowCount() == 1; }));
    EXPECT_EQ(view.model().item(0).title, QStringLiteral("Team Talk"));
    EXPECT_EQ(server.api("GET", "recordings/links", token).json().toArray().size(), 1);
    EXPECT_FALSE(home.readLog().contains(QStringLiteral("Other"))) << home.readLog().toStdString();
}
