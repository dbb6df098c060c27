#pragma once
// What reaches the program from outside its menus' own items: global hotkeys, tovrika: links,
// a second start (reopen), and the app-level actions (welcome, captures folder, language).

#include "hotkeys/HotKeys.h"

#include <QList>
#include <QObject>
#include <QUrl>
#include <qcorotask.h>

class AppState;

class AppActions final : public QObject {
    Q_OBJECT
public:
    explicit AppActions(AppState &app);

    // Start-up: the welcome once, and the hotkeys grabbed.
    void start();
    // Without an X11 display nothing can be captured or grabbed: a Wayland session is told so
    // once, in a notification and a log line; elsewhere the log says so.
    void announceMissingX11();

    // What a global hotkey does.
    void dispatchHotKey(HotKeys::Action action);
    // URLs handed to the program ("tovrika://record", "tovrika://auth?...").
    void openUrls(const QList<QUrl> &urls);
    // The user started the program again while it runs.
    void reopen();
    void showWelcome();
    void openCapturesFolder();
    // Stores the new language and offers to relaunch in it.
    QCoro::Task<> chooseLanguage(QString code);

private:
    AppState &m_app;
};
