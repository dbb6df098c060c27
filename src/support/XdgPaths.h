#pragma once
// The per-user folders of the XDG base directory rules, read from the environment each time
// so that a test can point them elsewhere.

#include <QString>

namespace XdgPaths {
QString configHome();   // $XDG_CONFIG_HOME or ~/.config
QString stateHome();    // $XDG_STATE_HOME or ~/.local/state
QString dataHome();     // $XDG_DATA_HOME or ~/.local/share
QString cacheHome();    // $XDG_CACHE_HOME or ~/.cache
// $XDG_RUNTIME_DIR, or a private folder under the temporary folder when it is not set.
QString runtimeDir();
} // namespace XdgPaths
