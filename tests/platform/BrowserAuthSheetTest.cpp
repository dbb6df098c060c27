/*
 * Checks the window shown while sign-in happens in the browser. `placement` puts it 48 px in from
 * the bottom-right corner of the available area, falling back to that area's top-left corner when
 * the window and margin do not fit. A live run of `BrowserAuthSheet::present` then finds the
 * visible window, checks that it lies on its screen without covering the screen's middle, and
 * cancels. Cancelling makes `present` throw "Sign-in was cancelled.".
 */
#include "SyntheticInput.h"
#include "TestSupport.h"
#include "platform/linux/BrowserAuthSheet.h"

#include <QApplication>
#include <QScreen>
#include <gtest/gtest.h>

TEST(SignInWaitWindow, SitsInTheBottomRightCornerClearOfTheMiddle)
{
    const struct {
        QRect available;
        QSize size;
        QPoint expected;
    } cases[] = {
        {QRect(0, 0, 1920, 1050), QSize(380, 150), QPoint(1920 - 48 - 380, 1050 - 48 - 150)},
        {QRect(1920, 30, 1280, 690), QSize(380, 150), QPoint(1920 + 1280 - 48 - 380, 30 + 690 - 48 - 150)},
        // Smaller than the window and its margin: the top-left corner of the screen.
        {QRect(100, 50, 300, 120), QSize(380, 150), QPoint(100, 50)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SignInWaitWindow::placement(c.available, c.size), c.expected) << c.available.x();
}

// The window a person sees while the browser is out: shown on the screen, off its middle, and
// Cancel ends the sign-in as cancelled.
TEST(SignInWaitWindow, ShownWhileTheBrowserIsOutAndCancelEndsTheSignIn)
{
    SKIP_WITHOUT_DISPLAY();
    qputenv("TOVRIKA_BROWSER", "true");
    BrowserAuthSheet sheet;
    std::optional<QString> failure;
    bool finished = false;
    // The pointers are parameters rather than captures. Parameters are copied into the coroutine
    // frame, while captures live in the lambda object, a temporary gone once this call returns.
    auto running = [](BrowserAuthSheet *sheet, std::optional<QString> *failure, bool *finished) -> QCoro::Task<> {
        try {
            co_await sheet->present(QUrl(QStringLiteral("http://127.0.0.1:1/authorize")));
        } catch (const std::exception &error) {
            *failure = QString::fromUtf8(error.what());
        }
        *finished = true;
    }(&sheet, &failure, &finished);

    SignInWaitWindow *window = nullptr;
    // The wait scans the top-level widgets for a visible SignInWaitWindow.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *found = qobject_cast<SignInWaitWindow *>(widget); found && found->isVisible())
                window = found;
        }
        return window != nullptr;
    }));
    const QRect frame = window->frameGeometry();
    const QScreen *screen = QGuiApplication::screenAt(frame.center());
    ASSERT_NE(screen, nullptr);
    // The frame must fit inside the screen's available area and must not contain its centre point.
    EXPECT_TRUE(screen->availableGeometry().contains(frame)) << frame.x() << "," << frame.y();
    EXPECT_FALSE(frame.contains(screen->availableGeometry().center()));

    // Cancelling makes `present` throw; the coroutine catches the exception and records its
    // message before setting `finished`.
    sheet.cancel();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return finished; }));
    EXPECT_EQ(failure, QStringLiteral("Sign-in was cancelled."));
    qunsetenv("TOVRIKA_BROWSER");
}
