/*
 * Holds the viewer picker's state and turns it into a ViewerSelection. Typing goes through
 * setQuery, which bumps a generation counter and starts a detached search coroutine that waits
 * debounceMs before calling m_searchUsers; any result from an outdated generation is dropped.
 * Chosen people live in a list with a parallel id set, which add and remove keep in step, and
 * search results leave out anyone already chosen. Outside addresses stay raw text until
 * selection() parses them.
 */
#include "pickers/ViewerPickerModel.h"

#include "pickers/PickerText.h"
#include "support/FileLog.h"
#include "support/L10n.h"

#include <QPointer>
#include <QRegularExpression>
#include <algorithm>
#include <qcorotimer.h>

namespace {
QString clickToAdd()
{
    return L10n::tr(QStringLiteral("Click a name to add it."));
}
} // namespace

ViewerPickerModel::ViewerPickerModel(SearchUsers searchUsers, ListGroups listGroups, bool notifyOnStart, QObject *parent)
    : QObject(parent)
    , m_searchUsers(std::move(searchUsers))
    , m_listGroups(std::move(listGroups))
    , m_notifyOnStart(notifyOnStart)
    , m_status(clickToAdd())
{
}

QCoro::Task<> ViewerPickerModel::loadGroups()
{
    // Guards against the model being deleted while the coroutine waits. After each await, only
    // `self` says whether `this` is still alive.
    const QPointer<ViewerPickerModel> self(this);
    QList<VideoGroup> groups;
    try {
        groups = co_await m_listGroups();
    } catch (const std::exception &error) {
        if (self) {
            FileLog::write(QStringLiteral("viewer groups unavailable: ") + PickerText::describe(error));
            setStatus(L10n::text(QStringLiteral("Groups unavailable: {error}"), {{QStringLiteral("error"), PickerText::describe(error)}}));
        }
        co_return;
    }
    if (!self)
        co_return;
    // Exclusion lists are never offered, and the filtered list replaces any earlier one.
    groups.removeIf([](const VideoGroup &group) { return group.isExclusionList; });
    m_groups = groups;
    emit groupsChanged();
    FileLog::write(QStringLiteral("viewer groups: %1 offered").arg(m_groups.size()));
}

void ViewerPickerModel::setQuery(const QString &query)
{
    if (query != m_query) {
        m_query = query;
        emit queryChanged();
    }
    // The generation rises on every call, even when the text is unchanged, so any search still
    // waiting or in flight is dropped.
    const quint64 generation = ++m_searchGeneration;
    const QString text = PickerText::trimBlanks(query);
    // For example, a query of one character clears the results and sends nothing, while two
    // characters start a search.
    if (text.size() < 2) {
        if (!m_results.isEmpty()) {
            m_results.clear();
            emit resultsChanged();
        }
        return;
    }
    // Not awaited: the task runs on its own and reports only through the model's signals.
    search(text, generation);
}

QCoro::Task<> ViewerPickerModel::search(QString text, quint64 generation)
{
    const QPointer<ViewerPickerModel> self(this);
    co_await QCoro::sleepFor(std::chrono::milliseconds(debounceMs));
    if (!self || generation != m_searchGeneration)
        co_return;

    // Counted only after the debounce, so queries replaced within debounceMs are never counted.
    ++m_searchesSent;
    QList<DirectoryUser> found;
    try {
        found = co_await m_searchUsers(text);
    } catch (const std::exception &error) {
        if (self && generation == m_searchGeneration) {
            FileLog::write(QStringLiteral("viewer search failed: ") + PickerText::describe(error));
            setStatus(L10n::text(QStringLiteral("Search failed: {error}"), {{QStringLiteral("error"), PickerText::describe(error)}}));
        }
        co_return;
    }
    if (!self || generation != m_searchGeneration)
        co_return;
    // Taken before already-chosen people are filtered out. So when everyone found is already
    // chosen, the list is empty yet the status still says to click a name.
    const bool anyone = !found.isEmpty();
    found.removeIf([this](const DirectoryUser &user) { return m_chosenIds.contains(user.id); });
    m_results = found;
    emit resultsChanged();
    setStatus(anyone ? clickToAdd() : L10n::tr(QStringLiteral("No one matches that.")));
    // Counts only: what was typed and who was found are nobody else's business.
    FileLog::write(QStringLiteral("viewer search: %1 listed").arg(m_results.size()));
}

void ViewerPickerModel::add(const DirectoryUser &chosenUser)
{
    const DirectoryUser user = chosenUser; // may be an entry of the lists changed below
    if (!m_chosenIds.contains(user.id)) {
        m_chosen.append(user);
        m_chosenIds.insert(user.id);
    }
    // Both signals are emitted even when the person was already chosen.
    m_results.removeIf([&](const DirectoryUser &result) { return result.id == user.id; });
    emit chosenChanged();
    emit resultsChanged();
}

void ViewerPickerModel::remove(const DirectoryUser &user)
{
    const QString id = user.id; // `user` may be an entry of `m_chosen`
    // An id that is not among the chosen returns without a signal.
    if (m_chosen.removeIf([&](const DirectoryUser &chosen) { return chosen.id == id; }) == 0)
        return;
    m_chosenIds.remove(id);
    emit chosenChanged();
}

void ViewerPickerModel::setGroupChecked(const QString &groupId, bool checked)
{
    // Setting a group to the state it already has emits nothing.
    if (checked == m_checkedGroups.contains(groupId))
        return;
    if (checked)
        m_checkedGroups.insert(groupId);
    else
        m_checkedGroups.remove(groupId);
    emit checkedGroupsChanged();
}

void ViewerPickerModel::setCustomerEmails(const QString &text)
{
    // No signal and no checking here; only selection() parses the text.
    m_customerEmails = text;
}

void ViewerPickerModel::setAskSeenProof(bool on)
{
    m_askSeenProof = on;
    emit optionsChanged();
}

void ViewerPickerModel::setAskQuiz(bool on)
{
    m_askQuiz = on;
    emit optionsChanged();
}

void ViewerPickerModel::setNotifyOnStart(bool on)
{
    m_notifyOnStart = on;
    emit optionsChanged();
}

void ViewerPickerModel::setStatus(const QString &status)
{
    if (status == m_status)
        return;
    m_status = status;
    emit statusChanged();
}

std::variant<QStringList, QString> ViewerPickerModel::parseEmails(const QString &text)
{
    // Commas, semicolons and any blank (pasted lists bring tabs and line breaks) separate.
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    QStringList addresses;
    for (const QString &piece : text.split(separators, Qt::SkipEmptyParts)) {
        if (!piece.contains(QLatin1Char('@')) || piece.startsWith(QLatin1Char('@')) || piece.endsWith(QLatin1Char('@')))
            return L10n::text(QStringLiteral("“{email}” is not an email address."), {{QStringLiteral("email"), piece}});
        addresses << piece.toLower();
    }
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    return addresses;
}

std::variant<ViewerSelection, QString> ViewerPickerModel::selection() const
{
    const auto emails = parseEmails(m_customerEmails);
    // A bad address is reported before the emptiness check, so its message wins even when nobody
    // is chosen.
    if (const auto *message = std::get_if<QString>(&emails))
        return *message;

    ViewerSelection selection;
    for (const DirectoryUser &user : m_chosen)
        selection.individualUserIds << user.id;
    // Groups come in the order of m_groups, and a checked id that is no longer among the loaded
    // groups is left out.
    for (const VideoGroup &group : m_groups)
        if (m_checkedGroups.contains(group.id))
            selection.groupIds << group.id;
    selection.customerEmails = std::get<QStringList>(emails);
    if (!selection.choosesAnyone())
        return L10n::tr(QStringLiteral("Add at least one person, group, or email — or close this window to skip."));
    selection.askSeenProof = m_askSeenProof;
    selection.askQuiz = m_askQuiz;
    selection.questionCount = m_questionCount;
    selection.notifyOnStart = m_notifyOnStart;
    return selection;
}
