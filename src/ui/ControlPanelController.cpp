#include "ui/ControlPanelController.h"

#include "app/AppState.h"
#include "app/Library.h"
#include "app/StatusItemWatch.h"
#include "support/FileLog.h"
#include "ui/ControlPanelView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

ControlPanelController::ControlPanelController(AppState &app, QObject *parent) : QObject(parent), m_app(app)
{
    connect(&m_app, &AppState::windowRequested, this, &ControlPanelController::show);
    connect(&m_app, &AppState::windowHideRequested, this, &ControlPanelController::hide);
    connect(&m_app, &AppState::phaseChanged, this, &ControlPanelController::phaseChanged);
}

ControlPanelController::~ControlPanelController() = default;

void ControlPanelController::show()
{
    // The requests go out first: the window is made and laid out while they are under way.
    m_app.library().refreshLibrary();
    if (!m_window) {
        m_window = std::make_unique<ControlPanelView>(m_app);
        m_window->installEventFilter(this);
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            QRect frame = m_window->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            m_window->move(frame.topLeft());
        }
    }
    m_hiddenForCapture = false;
    // Someone answering another window of the program (a picker, a prompt) keeps the keyboard:
    // the window comes up behind it rather than take their next keys (a Return on its "Quit").
    const QWidget *inUse = QApplication::activeWindow();
    const bool keepFocus = inUse && inUse != m_window.get();
    m_window->setAttribute(Qt::WA_ShowWithoutActivating, keepFocus);
    if (m_window->isMinimized())
        m_window->showNormal();
    else
        m_window->show();
    if (keepFocus) {
        m_window->lower();
    } else {
        m_window->raise();
        m_window->activateWindow();
    }
    FileLog::write(keepFocus ? QStringLiteral("window shown, behind the window in use") : QStringLiteral("window shown"));
}

void ControlPanelController::hide()
{
    if (!m_window || !m_window->isVisible())
        return;
    // A minimised window is not on the screen either; it keeps its taskbar entry.
    if (m_window->isMinimized())
        return;
    m_window->hide();
    m_hiddenForCapture = true;
}

void ControlPanelController::phaseChanged(const AppPhase &oldPhase)
{
    const AppPhase &phase = m_app.phase();
    // Any capture that starts selecting or recording without asking first: out of the way.
    if (oldPhase.is(AppPhase::Kind::idle) && (phase.is(AppPhase::Kind::selectingRegion) || phase.is(AppPhase::Kind::recording)))
        hide();
    // Without a tray icon the window is the program's only face: back once the capture is over.
    if (phase.is(AppPhase::Kind::idle) && m_hiddenForCapture && !m_app.statusItem().menuBarIconVisible()) {
        m_hiddenForCapture = false;
        show();
    }
}

bool ControlPanelController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window.get() && event->type() == QEvent::Close) {
        // The window is kept; closing only takes it off the screen. The close itself is never
        // refused: quitting closes every window first, and a refusal would cancel the quit.
        m_hiddenForCapture = false;
        if (!m_app.statusItem().menuBarIconVisible()) {
            // Without a tray icon it keeps its taskbar entry. Once the close is over, and only
            // if the program goes on: a quit leaves the event loop before this runs.
            QTimer::singleShot(0, m_window.get(), [window = m_window.get()] { window->showMinimized(); });
        }
    }
    return QObject::eventFilter(watched, event);
}
