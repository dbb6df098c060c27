#pragma once
// Whether the desktop runs something that shows tray icons: a StatusNotifier host registered
// with the watcher on the session bus, or an XEmbed system tray owning its selection on the X
// display. Asked live each time (Qt remembers its own answer about the first for the whole run).

#include <qcorotask.h>

namespace TrayHosts {
QCoro::Task<bool> present();
QCoro::Task<bool> statusNotifierHostRegistered();
bool xembedTrayRunning();
} // namespace TrayHosts
