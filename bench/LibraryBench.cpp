// The program's side of the library benchmark: the app's own window and library against the
// local reference service, over the real desktop facilities.
//
//   library_bench   (the refresh token of a signed-in user on stdin)
//
// With the access token already at hand (as in a running program), it shows the window and
// times the two library requests, the list filled in and the first rows painted. Then it types
// a search into the field, a key at a time, and times each keystroke to the repainted list:
// the filter-and-layout alone, and the whole keystroke with everything else that follows the
// state (the tray menu is rebuilt on every change). Prints one line of "name=value" pairs,
// including the access token and the refresh token for the next run (the service hands out a
// new one and refuses the old). The service comes from TOVRIKA_API_BASE and TOVRIKA_AUTHORITY.

#include "app/AppState.h"
#include "app/Library.h"
#include "auth/AuthService.h"
#include "auth/Keychain.h"
#include "dialogs/Notifier.h"
#include "platform/CredentialStore.h"
#include "platform/SettingsStore.h"
#include "platform/linux/LinuxPlatform.h"
#include "support/FileLog.h"
#include "ui/ControlPanelController.h"
#include "ui/ControlPanelView.h"
#include "ui/LibraryListModel.h"
#include "ui/TrayController.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMap>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <qcorotask.h>

namespace {
using Clock = std::chrono::steady_clock;

double millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Keeps the refresh token in memory: never the user's own credential store.
class MemoryCredentialStore final : public CredentialStore {
public:
    Lookup read(const QString &account) override { return {items.contains(account) ? std::optional(items.value(account)) : std::nullopt, std::nullopt}; }
    std::optional<Failure> write(const QString &account, const QByteArray &data) override
    {
        items.insert(account, data);
        return std::nullopt;
    }
    void remove(const QString &account) override { items.remove(account); }
    QMap<QString, QByteArray> items;
};

// Notes when a widget has been painted.
class PaintWatch final : public QObject {
public:
    std::optional<Clock::time_point> paintedAt;
    std::function<bool()> counts = [] { return true; };

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && counts())
            paintedAt = Clock::now(); // the filter runs before the paint; the next turn of the loop follows it
        return false;
    }
};

void runUntil(const std::function<bool()> &done, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done() && Clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}
} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tovrika"));
    QApplication::setQuitOnLastWindowClosed(false);
    QTextStream input(stdin);
    const QString refreshToken = input.readLine().trimmed();
    if (refreshToken.isEmpty()) {
        std::fprintf(stderr, "usage: library_bench < refresh-token\n");
        return 2;
    }

    LinuxPlatform linux;
    const Platform base = linux.platform();
    MemoryCredentialStore credentials;
    const Platform platform{base.settings, base.screens, base.notifications, base.clipboard, base.workspace, base.loginItem,
                            credentials, base.webAuth, base.screenCapture, base.media, base.keys, base.cameras, base.desktopShortcuts};
    platform.settings.setValue(QStringLiteral("welcomeShown"), true);
    Notifier::setBackend(&platform.notifications);
    Keychain::setStore(&credentials);
    Keychain::write(QStringLiteral("refreshToken"), refreshToken);

    AppState app(platform);
    TrayController tray(app);
    ControlPanelController panel(app);

    // A running program has its access token at hand.
    std::optional<QString> accessToken;
    [](AppState *app, std::optional<QString> *token) -> QCoro::Task<> { *token = co_await app->auth().validToken(); }(&app, &accessToken);
    runUntil([&] { return accessToken.has_value(); }, 30000);
    if (!accessToken || accessToken->isEmpty()) {
        std::fprintf(stderr, "library_bench: no access token\n");
        return 1;
    }

    // Show: the two requests, the list filled in, the first rows painted.
    std::optional<Clock::time_point> loadedAt;
    QObject::connect(&app, &AppState::libraryChanged, [&] {
        if (!loadedAt && !app.libraryItems().isEmpty())
            loadedAt = Clock::now();
    });
    const Clock::time_point shown = Clock::now();
    panel.show();
    ControlPanelView &view = *panel.window();
    PaintWatch painted;
    painted.counts = [&] { return view.model().rowCount() > 0; };
    view.list().viewport()->installEventFilter(&painted);
    runUntil([&] { return painted.paintedAt.has_value() && app.library().refreshesRunning() == 0; }, 60000);
    QCoreApplication::processEvents(); // the paint itself
    const Clock::time_point drawn = Clock::now();
    if (!painted.paintedAt || !loadedAt) {
        std::fprintf(stderr, "library_bench: the rows were never drawn (%s)\n", qPrintable(app.libraryError()));
        return 1;
    }
    const int rows = view.model().rowCount();

    // Keystrokes: one key into the search field, until the list is painted again.
    QLineEdit *field = view.findChild<QLineEdit *>(QStringLiteral("searchField"));
    field->setFocus();
    std::vector<double> filterMs;
    std::vector<double> keystrokeMs;
    std::vector<int> shownRows;
    const QString typed = QStringLiteral("demo call 4");
    for (const QChar character : typed) {
        runUntil([] { return false; }, 30); // idle between keys, as a person types
        painted.paintedAt.reset();
        painted.counts = [] { return true; };
        const Clock::time_point pressed = Clock::now();
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(character));
        QApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(character));
        QApplication::sendEvent(field, &release);
        runUntil([&] { return painted.paintedAt.has_value(); }, 5000);
        QCoreApplication::processEvents();
        keystrokeMs.push_back(millisecondsBetween(pressed, Clock::now()));
        shownRows.push_back(view.model().rowCount());
    }
    // The filter and the list's layout and paint alone, for the same texts.
    LibraryListModel &model = const_cast<LibraryListModel &>(view.model());
    for (qsizetype i = 1; i <= typed.size(); ++i) {
        const Clock::time_point start = Clock::now();
        model.setFilter(std::nullopt, typed.left(i) + QLatin1Char(' ')); // a new text each time, the same match
        view.list().doItemsLayout();
        view.list().viewport()->repaint();
        filterMs.push_back(millisecondsBetween(start, Clock::now()));
    }

    std::printf("rows=%d requests_ms=%.1f show_to_drawn_ms=%.1f keystroke_filter_layout_ms_max=%.2f keystroke_filter_layout_ms_median=%.2f "
                "keystroke_whole_ms_max=%.2f keystroke_whole_ms_median=%.2f rows_after_typing=%d access=%s refresh=%s\n",
                rows, millisecondsBetween(shown, *loadedAt), millisecondsBetween(shown, drawn),
                *std::max_element(filterMs.begin(), filterMs.end()), median(filterMs),
                *std::max_element(keystrokeMs.begin(), keystrokeMs.end()), median(keystrokeMs), shownRows.back(),
                qPrintable(*accessToken), qPrintable(Keychain::read(QStringLiteral("refreshToken")).value_or(QString())));
    Notifier::setBackend(nullptr);
    Keychain::setStore(nullptr);
    return 0;
}
