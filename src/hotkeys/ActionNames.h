#pragma once
// The command-line names of the hotkey actions (`tovrika --action record-area`): where the
// desktop offers no global-shortcut service, users bind these commands in its own settings.

#include "hotkeys/HotKeys.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace ActionNames {

QString commandName(HotKeys::Action action);
std::optional<HotKeys::Action> fromCommandName(const QString &name);
// Every name, in the actions' order, for help texts.
QStringList all();

} // namespace ActionNames
