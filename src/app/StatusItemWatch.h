#pragma once
// Whether the tray icon is really shown. Checked 3, 6 and 9 seconds after start-up; once it was
// found missing, again every 15 seconds for the life of the program. While it is missing the
// program's window stands in for it: the window is shown when the icon goes missing, and the
// window keeps a taskbar entry rather than disappearing when closed.

#include <QObject>
#include <QTimer>
#include <functional>
#include <qcorotask.h>

class AppState;

class StatusItemWatch final : public QObject {
    Q_OBJECT
public:
    // Answers whether the tray icon is shown now; set by the view that owns the tray icon.
    using Probe = std::function<QCoro::Task<bool>()>;

    explicit StatusItemWatch(AppState &app);

    void setProbe(Probe probe) { m_probe = std::move(probe); }
    // Starts the checks; called once at the end of start-up.
    void scheduleStatusItemCheck();
    // Without a probe there is no tray icon to be seen.
    QCoro::Task<bool> hasStatusItemWindow();
    void applyMenuBarVisibility(bool visible);
    // The last visibility applied: true until a check found the icon missing.
    bool menuBarIconVisible() const { return m_menuBarIconVisible; }

    // The delays between checks (tests shorten them).
    int firstChecksIntervalMs = 3000;
    int repeatIntervalMs = 15000;
    static constexpr int firstChecks = 3;

signals:
    void menuBarIconVisibleChanged(bool visible);

private:
    QCoro::Task<> check();

    AppState &m_app;
    Probe m_probe;
    QTimer m_timer;
    int m_checksDone = 0;
    bool m_watching = false; // found missing after the first checks: checking for good
    bool m_menuBarIconVisible = true;
};
