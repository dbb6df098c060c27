/*
 * Maps each hotkey action to its command-line name and back through one fixed table, searched
 * linearly in both directions. The table's order is also the order in which all() lists the names.
 */
#include "hotkeys/ActionNames.h"

#include <array>
#include <utility>

namespace {

using Action = HotKeys::Action;

constexpr std::array<std::pair<Action, const char *>, 9> kNames = {{
    {Action::toggleAreaRecording, "record-area"},
    {Action::toggleFullScreenRecording, "record-full-screen"},
    {Action::screenshot, "screenshot-area"},
    {Action::screenshotToClipboard, "screenshot-to-clipboard"},
    {Action::quickRecord, "record-again"},
    {Action::delayedScreenshot, "delayed-screenshot"},
    {Action::screenshotAnnotate, "screenshot-annotate"},
    {Action::gifRecording, "record-gif"},
    {Action::copyTextFromScreen, "copy-text"},
}};

} // namespace

namespace ActionNames {

QString commandName(HotKeys::Action action)
{
    for (const auto &[candidate, name] : kNames) {
        if (candidate == action)
            return QString::fromLatin1(name);
    }
    // An action missing from the table gets an empty name.
    return {};
}

std::optional<HotKeys::Action> fromCommandName(const QString &name)
{
    for (const auto &[action, candidate] : kNames) {
        if (name == QLatin1String(candidate))
            return action;
    }
    // Matching is exact and case-sensitive, so "Record-Area" finds nothing.
    return std::nullopt;
}

QStringList all()
{
    QStringList names;
    for (const auto &entry : kNames)
        names.append(QString::fromLatin1(entry.second));
    return names;
}

} // namespace ActionNames
