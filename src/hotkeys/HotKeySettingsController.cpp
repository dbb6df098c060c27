/*
 * Opens the hotkey settings window, creating it on the first show and reusing it afterwards. When
 * the window reports that it has closed, the controller clears the hotkeys' suspended state and
 * registers all of them again.
 */
#include "hotkeys/HotKeySettingsController.h"

#include "hotkeys/HotKeySettingsWindow.h"
#include "hotkeys/HotKeys.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

HotKeySettingsController::HotKeySettingsController(HotKeys &hotKeys, const DesktopShortcuts &desktop, QObject *parent)
    : QObject(parent)
    , m_hotKeys(hotKeys)
    , m_desktop(desktop)
{
}

HotKeySettingsController::~HotKeySettingsController() = default;

void HotKeySettingsController::show()
{
    // Creation and placement happen only once; later calls just bring the existing window forward,
    // wherever the user left it.
    if (!m_window) {
        m_window = std::make_unique<HotKeySettingsWindow>(m_hotKeys, m_desktop);
        connect(m_window.get(), &HotKeySettingsWindow::closed, this, &HotKeySettingsController::windowClosed);
        // Not resizable: its layout fixes the size to the content.
        m_window->adjustSize();
        // Centred on the screen the pointer is on.
        const QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (screen)
            m_window->move(screen->availableGeometry().center() - m_window->rect().center());
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void HotKeySettingsController::windowClosed()
{
    m_hotKeys.setSuspended(false);
    m_hotKeys.registerAll();
}
