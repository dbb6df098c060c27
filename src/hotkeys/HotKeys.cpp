/*
 * Keeps one combination per action, starting from the defaults overlaid with what the settings
 * hold, and mirrors each change to the settings and to system-wide grabs through GlobalKeyGrabber.
 * registerAll is the central step: it drops the current grabs, grabs each combination again,
 * records which actions failed and arms a retry timer when the system refused one. update and
 * resetToDefaults call it after persisting, and retryFailed calls it on each timer tick to
 * announce recoveries. Presses arrive through a handler installed once, are matched by signature
 * and reach onAction on a later event-loop turn.
 */
#include "hotkeys/HotKeys.h"

#include "platform/SettingsStore.h"
#include "support/FileLog.h"
#include "support/L10n.h"
#include "dialogs/Notifier.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMap>
#include <algorithm>

namespace {

// One row per action: its log name, its untranslated title and its default key code. Each default
// is paired with defaultModifiers.
struct ActionInfo {
    HotKeys::Action action;
    const char *caseName;
    const char *title;
    quint32 defaultKeyCode;
};

// Titles are marked as interface texts; they are looked up where they are shown.
constexpr ActionInfo actionTable[] = {
    {HotKeys::Action::toggleAreaRecording, "toggleAreaRecording", QT_TR_NOOP("Record Selected Area"), 22},
    {HotKeys::Action::toggleFullScreenRecording, "toggleFullScreenRecording", QT_TR_NOOP("Record Full Screen"), 26},
    {HotKeys::Action::screenshot, "screenshot", QT_TR_NOOP("Screenshot Selected Area"), 23},
    {HotKeys::Action::screenshotToClipboard, "screenshotToClipboard", QT_TR_NOOP("Screenshot to Clipboard"), 28},
    {HotKeys::Action::quickRecord, "quickRecord", QT_TR_NOOP("Record Again (Last Selection)"), 25},
    {HotKeys::Action::delayedScreenshot, "delayedScreenshot", QT_TR_NOOP("Delayed Screenshot"), 29},
    {HotKeys::Action::screenshotAnnotate, "screenshotAnnotate", QT_TR_NOOP("Screenshot and Annotate"), 21},
    {HotKeys::Action::gifRecording, "gifRecording", QT_TR_NOOP("Record GIF (10s)"), 18},
    {HotKeys::Action::copyTextFromScreen, "copyTextFromScreen", QT_TR_NOOP("Copy Text from Screen"), 19},
};

constexpr quint32 defaultModifiers = HotKeyCombo::option | HotKeyCombo::shift;

// The table is indexed by raw enum value minus one, so its rows must stay in enum order starting
// at 1; screenshot (3) reads row index 2.
const ActionInfo &info(HotKeys::Action action)
{
    return actionTable[quint32(action) - 1];
}

} // namespace

const QList<HotKeys::Action> &HotKeys::allActions()
{
    // Built once, on the first call, from the table's rows.
    static const QList<Action> all = [] {
        QList<Action> list;
        for (const ActionInfo &entry : actionTable)
            list.append(entry.action);
        return list;
    }();
    return all;
}

std::optional<HotKeys::Action> HotKeys::action(quint32 rawValue)
{
    // Accepts 1 through the table's row count; 0 or 10 give nothing.
    if (rawValue < 1 || rawValue > std::size(actionTable))
        return std::nullopt;
    return Action(rawValue);
}

QString HotKeys::caseName(Action action)
{
    return QString::fromLatin1(info(action).caseName);
}

QString HotKeys::title(Action action)
{
    // The title is stored untranslated and translated on each call.
    return L10n::tr(QString::fromUtf8(info(action).title));
}

HotKeyCombo HotKeys::defaultCombo(Action action)
{
    return HotKeyCombo{info(action).defaultKeyCode, defaultModifiers};
}

HotKeys::Combos HotKeys::defaults()
{
    Combos combos;
    for (const Action action : allActions())
        combos.insert(action, defaultCombo(action));
    return combos;
}

HotKeys::Combos HotKeys::load(const SettingsStore &settings)
{
    // Starts from the defaults, so actions missing from storage, or skipped below, keep their
    // default combination.
    Combos combos = defaults();
    const auto stored = settings.dataValue(settingsKey);
    if (!stored)
        return combos;
    // Stored data that is not JSON, or is a JSON array, gives the defaults.
    const QJsonDocument document = QJsonDocument::fromJson(*stored);
    if (!document.isObject())
        return combos;
    // Decoded as a whole: one malformed combination discards everything stored.
    const QJsonObject object = document.object();
    // Every entry is decoded into this list first, so a malformed one returns before any stored
    // combination is applied.
    QList<std::pair<QString, HotKeyCombo>> decoded;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const auto combo = HotKeyCombo::fromJson(it.value());
        if (!combo)
            return combos;
        decoded.append({it.key(), *combo});
    }
    for (const auto &[key, combo] : decoded) {
        bool isNumber = false;
        const uint raw = key.toUInt(&isNumber);
        // The key must be canonical decimal. "3" maps to screenshot, while "03", "3x" or "12" are
        // skipped and the other entries still apply.
        const auto found = isNumber && key == QString::number(raw) ? action(raw) : std::nullopt;
        if (!found)
            continue;
        // Without Ctrl, Alt or Super the grab would take the key away from every other program.
        if (!(combo.modifiers & (HotKeyCombo::command | HotKeyCombo::option | HotKeyCombo::control))) {
            FileLog::write(QStringLiteral("hotkey %1 for %2 ignored: it needs Ctrl, Alt or Super").arg(combo.display(), caseName(*found)));
            continue;
        }
        combos.insert(*found, combo);
    }
    return combos;
}

HotKeys::HotKeys(SettingsStore &settings, GlobalKeyGrabber &grabber, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_grabber(grabber)
    , m_combos(load(settings))
{
    // Each timeout runs retryFailed. The timer repeats until registerAll stops it.
    connect(&m_retryTimer, &QTimer::timeout, this, &HotKeys::retryFailed);
}

HotKeys::~HotKeys()
{
    // Releases every grab; the press handler is removed only if it was installed.
    unregisterAll();
    if (m_handlerToken)
        m_grabber.removePressHandler(*m_handlerToken);
}

QString HotKeys::display(Action action) const
{
    const auto it = m_combos.constFind(action);
    // Gives empty text for an action missing from the map.
    return it == m_combos.constEnd() ? QString() : it->display();
}

std::optional<QKeySequence> HotKeys::keyboardShortcut(Action action) const
{
    const auto it = m_combos.constFind(action);
    return it == m_combos.constEnd() ? std::nullopt : it->keyboardShortcut();
}

std::optional<HotKeyCombo> HotKeys::comboForPress(const QKeyEvent &event) const
{
    // The native key code comes first, so the combination follows the physical key. When the
    // grabber cannot translate the scan code, the Qt key is used instead.
    if (const auto keyCode = m_grabber.keyCodeForNativeKey(event.nativeScanCode()))
        return HotKeyCombo::fromKeyCode(event.modifiers(), *keyCode);
    return HotKeyCombo::from(event.modifiers(), event.key());
}

bool HotKeys::update(Action action, HotKeyCombo combo)
{
    // The new combination replaces the old one. The signal, persisting and grabbing run in that
    // order. The result reads the failed set left by this registerAll; while suspended,
    // registerAll does nothing and the set is the previous one.
    m_combos.insert(action, combo);
    emit combosChanged();
    persist();
    registerAll();
    return !m_failedActions.contains(action);
}

void HotKeys::resetToDefaults()
{
    // Every stored combination is replaced, not only those that differ from the defaults.
    m_combos = defaults();
    emit combosChanged();
    persist();
    registerAll();
}

void HotKeys::persist()
{
    QJsonObject object;
    for (auto it = m_combos.constBegin(); it != m_combos.constEnd(); ++it)
        object.insert(QString::number(quint32(it.key())), it->toJson());
    m_settings.setValue(settingsKey, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void HotKeys::registerAll()
{
    // While suspended nothing is released either, so the grabs stay as the caller left them.
    if (m_suspended)
        return;
    // Releasing first lets a combination move from one action to another without clashing with
    // this program's own old grab.
    unregisterAll();
    if (!m_grabber.available()) {
        // Nothing can be grabbed on this desktop and nothing will come free: no line per
        // combination and no retries (start-up says so once).
        std::set<Action> all(allActions().cbegin(), allActions().cend());
        // The signal fires only on a change, so repeated attempts on a desktop without grabbing
        // stay quiet.
        if (all != m_failedActions) {
            m_failedActions = std::move(all);
            emit failedActionsChanged();
        }
        m_retryTimer.stop();
        return;
    }
    std::set<Action> failed;
    bool refusedBySystem = false;
    QMap<std::pair<quint32, quint32>, Action> taken;
    // QMap iterates in ascending action value, so "first" means the lower-numbered action. If
    // screenshot (3) and quickRecord (5) share a combination, screenshot keeps it.
    for (auto it = m_combos.constBegin(); it != m_combos.constEnd(); ++it) {
        const Action action = it.key();
        // A combination given to two actions belongs to the first; the second is unavailable.
        if (const auto owner = taken.constFind({it->keyCode, it->modifiers}); owner != taken.constEnd()) {
            failed.insert(action);
            FileLog::write(QStringLiteral("hotkey %1 for %2 could not be registered: already used by %3")
                               .arg(it->display(), title(action), title(*owner)));
            continue;
        }
        taken.insert({it->keyCode, it->modifiers}, action);
        const auto registration = m_grabber.registerHotKey(it->keyCode, it->modifiers, HotKeyId{signature, quint32(action)}, title(action));
        // A zero handle means the grabber refused; its status goes into the log.
        if (registration.handle != 0) {
            m_hotKeyRefs.insert(action, registration.handle);
            continue;
        }
        failed.insert(action);
        refusedBySystem = true;
        FileLog::write(QStringLiteral("hotkey %1 for %2 could not be registered (status %3)")
                           .arg(it->display(), title(action), QString::number(registration.status)));
    }
    if (failed != m_failedActions) {
        m_failedActions = std::move(failed);
        emit failedActionsChanged();
    }
    // Only a combination held by another program can come free; a clash of our own cannot.
    m_retryTimer.stop();
    // The timer is restarted on each attempt, so the interval counts from the latest one. Failures
    // that are only duplicate combinations never schedule a retry.
    if (refusedBySystem)
        m_retryTimer.start(m_retryInterval);
}

void HotKeys::unregisterAll()
{
    for (const GlobalKeyGrabber::Handle handle : std::as_const(m_hotKeyRefs))
        m_grabber.unregisterHotKey(handle);
    // Cleared so that a second unregisterAll releases nothing.
    m_hotKeyRefs.clear();
}


void HotKeys::retryFailed()
{
    if (m_suspended || m_failedActions.empty())
        return;
    // Recovered actions are those failed before this attempt that no longer fail after it.
    const std::set<Action> before = m_failedActions;
    registerAll();
    QStringList recovered;
    for (const Action action : before) {
        if (!m_failedActions.contains(action))
            recovered.append(title(action));
    }
    if (recovered.isEmpty())
        return;
    // Recovered actions are joined in alphabetical order of their localised titles.
    std::sort(recovered.begin(), recovered.end());
    const QString joined = recovered.join(QStringLiteral(", "));
    FileLog::write(QStringLiteral("hotkeys recovered: ") + joined);
    Notifier::show(L10n::tr(QStringLiteral("Hotkeys restored")),
                   L10n::text(QStringLiteral("{hotkeys} work now — the other app released the combination."),
                              {{QStringLiteral("hotkeys"), joined}}));
}

void HotKeys::installHandlerIfNeeded()
{
    // The token guards against adding the handler twice and lets the destructor remove it.
    if (m_handlerToken)
        return;
    m_handlerToken = m_grabber.addPressHandler([this](HotKeyId pressed) { return handlePress(pressed); });
}

bool HotKeys::handlePress(HotKeyId pressed)
{
    // Presses with another signature are left to other handlers by returning false.
    if (pressed.signature != signature)
        return false;
    // The action runs after the key event has been answered.
    QMetaObject::invokeMethod(
        this,
        [this, id = pressed.id] {
            // The id is checked again through action(), so an unknown id, or an unset onAction,
            // does nothing.
            const auto pressedAction = action(id);
            if (pressedAction && onAction)
                onAction(*pressedAction);
        },
        Qt::QueuedConnection);
    return true;
}
