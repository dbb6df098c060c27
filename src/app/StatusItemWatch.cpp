/*
 * A single-shot timer drives check. The first checks run firstChecksIntervalMs apart and stop for
 * good as soon as the probe sees the icon. If all firstChecks of them miss, watching starts: every
 * later check applies the result and re-arms at repeatIntervalMs. applyMenuBarVisibility acts only
 * on a change of visibility.
 */
#include "app/StatusItemWatch.h"

#include "app/AppState.h"
#include "support/FileLog.h"

#include <QPointer>

StatusItemWatch::StatusItemWatch(AppState &app) : m_app(app)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { check(); });
}

void StatusItemWatch::scheduleStatusItemCheck()
{
    m_checksDone = 0;
    m_watching = false;
    m_timer.start(firstChecksIntervalMs);
}

QCoro::Task<bool> StatusItemWatch::hasStatusItemWindow()
{
    if (!m_probe)
        co_return false;
    // A copy is awaited, so a setProbe during the wait does not destroy the function that is
    // running.
    const Probe probe = m_probe;
    co_return co_await probe();
}

QCoro::Task<> StatusItemWatch::check()
{
    QPointer<StatusItemWatch> self(this);
    const bool shown = co_await hasStatusItemWindow();
    if (!self)
        co_return;
    if (!m_watching) {
        // With firstChecks at 3, misses count 1 and 2 and re-arm; the third miss switches to
        // watching.
        ++m_checksDone;
        if (shown)
            co_return; // found: nothing changes, and no more checks
        if (m_checksDone < firstChecks) {
            m_timer.start(firstChecksIntervalMs);
            co_return;
        }
        m_watching = true;
    }
    applyMenuBarVisibility(shown);
    m_timer.start(repeatIntervalMs);
}

void StatusItemWatch::applyMenuBarVisibility(bool visible)
{
    // A repeated state emits nothing, so the window is not requested again on every 15-second
    // miss.
    if (visible == m_menuBarIconVisible)
        return;
    m_menuBarIconVisible = visible;
    emit menuBarIconVisibleChanged(visible);
    if (visible) {
        // The window, if open, stays until the user closes it; closing it then hides it.
        FileLog::write(QStringLiteral("status item shown again"));
        return;
    }
    FileLog::write(QStringLiteral("status item suppressed — no tray icon shown; keeping the window"));
    const AppPhase &phase = m_app.phase();
    // The window is not brought up while a region is being selected or a recording is processing.
    if (!phase.is(AppPhase::Kind::selectingRegion) && !phase.is(AppPhase::Kind::processing))
        emit m_app.windowRequested();
}
