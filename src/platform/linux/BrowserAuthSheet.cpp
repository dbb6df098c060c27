/*
 * Opens the sign-in page in an outside browser and, while it is out, shows a small always-on-top
 * window whose Cancel button or close box ends the wait. present starts the browser, shows the
 * window and suspends on the finished signal. deliverRedirect (the URL hand-over) and cancel both
 * end in finish, which stores the redirect or nothing, drops the window and emits finished.
 * present then returns the stored URL or throws the cancelled error. Only one wait is kept: a new
 * present first ends the earlier one with no redirect.
 */
#include "platform/linux/BrowserAuthSheet.h"

#include "support/FileLog.h"
#include "support/L10n.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <qcorosignal.h>

SignInWaitWindow::SignInWaitWindow()
{
    setWindowTitle(L10n::tr(QStringLiteral("Tovrika")));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(L10n::tr(QStringLiteral("Signing in to Tovrika…")), this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    auto *hint = new QLabel(L10n::tr(QStringLiteral("Finish signing in in your browser.")), this);
    hint->setAlignment(Qt::AlignCenter);
    layout->addWidget(hint);
    auto *cancel = new QPushButton(L10n::tr(QStringLiteral("Cancel")), this);
    connect(cancel, &QPushButton::clicked, this, &SignInWaitWindow::cancelled);
    layout->addWidget(cancel, 0, Qt::AlignCenter);
    // present reads this size to place the window, so it is fixed here, before the window is
    // moved.
    setFixedSize(380, 150);
}

QPoint SignInWaitWindow::placement(const QRect &available, const QSize &size)
{
    constexpr int margin = 48; // room for the title bar the window manager adds
    // bottomRight() is inclusive, hence the -1: on a 1920×1080 area at the origin, a 380×150
    // window gets (1919−427, 1079−197) = (1492, 882), leaving 48 pixels right of and below it.
    const QPoint corner = available.bottomRight() - QPoint(size.width() + margin - 1, size.height() + margin - 1);
    // A screen too small for the margin still gets the whole window.
    return QPoint(std::max(available.left(), corner.x()), std::max(available.top(), corner.y()));
}

// Closing the window from its title bar counts the same as pressing Cancel.
void SignInWaitWindow::closeEvent(QCloseEvent *event)
{
    emit cancelled();
    event->accept();
}

BrowserAuthSheet::BrowserAuthSheet() = default;

BrowserAuthSheet::~BrowserAuthSheet()
{
    // m_window is a QPointer, so it is null once a deleteLater from finish has run, and deleting
    // null does nothing.
    delete m_window;
}

bool BrowserAuthSheet::openInBrowser(const QUrl &url)
{
    // The variable may hold a program with its own arguments, split as a shell would; the URL is
    // added as the last argument. Unset or blank means xdg-open.
    QStringList command = QProcess::splitCommand(qEnvironmentVariable("TOVRIKA_BROWSER"));
    if (command.isEmpty())
        command = {QStringLiteral("xdg-open")};
    const QString program = command.takeFirst();
    // False only when the process cannot be started; what the browser does afterwards is not
    // watched.
    return QProcess::startDetached(program, command << url.toString(QUrl::FullyEncoded));
}

QCoro::Task<QUrl> BrowserAuthSheet::present(QUrl authorizeUrl)
{
    if (m_waiting)
        finish(std::nullopt); // a newer sign-in replaces the one still waiting
    if (!openInBrowser(authorizeUrl))
        throw PlatformError(WebAuthSheetErrors::domain(), WebAuthSheetErrors::cannotOpen,
                            L10n::tr(QStringLiteral("Could not open the sign-in window.")));

    m_waiting = true;
    m_redirect.reset();
    m_window = new SignInWaitWindow;
    // Both Cancel and closing reach cancel(), which does nothing unless a wait is open.
    connect(m_window, &SignInWaitWindow::cancelled, this, &BrowserAuthSheet::cancel);
    // The window goes on the screen under the pointer, else the primary one; with no screen at
    // all, the window system places it.
    const QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        m_window->move(SignInWaitWindow::placement(screen->availableGeometry(), m_window->size()));
    m_window->show();
    m_window->raise();
    m_window->activateWindow();

    // Resumes when finish emits, whether a redirect arrived or the wait was cancelled.
    co_await qCoro(this, &BrowserAuthSheet::finished);
    if (!m_redirect)
        throw PlatformError(WebAuthSheetErrors::domain(), WebAuthSheetErrors::cancelled,
                            L10n::tr(QStringLiteral("Sign-in was cancelled.")));
    const QUrl redirect = *m_redirect;
    m_redirect.reset();
    co_return redirect;
}

bool BrowserAuthSheet::deliverRedirect(const QUrl &url)
{
    if (!m_waiting)
        return false;
    finish(url);
    return true;
}

void BrowserAuthSheet::cancel()
{
    if (m_waiting)
        finish(std::nullopt);
}

void BrowserAuthSheet::finish(std::optional<QUrl> redirect)
{
    m_waiting = false;
    m_redirect = std::move(redirect);
    if (m_window) {
        // Cuts the window's cancelled connection, so the window, now due for deletion, can no
        // longer end a later wait.
        m_window->disconnect(this);
        m_window->hide();
        // finish can run from inside the window's own signal (Cancel click or closeEvent), so the
        // window is deleted later rather than while its code is still running.
        m_window->deleteLater();
    }
    emit finished();
}
