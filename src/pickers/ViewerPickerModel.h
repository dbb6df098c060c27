#pragma once
// The state behind the viewer picker: the people search with its debounce, the chosen people,
// the groups, the outside addresses and the three switches, and the selection they make.
// Main thread only.

#include "service/WireRecords.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <qcorotask.h>
#include <variant>

class ViewerPickerModel final : public QObject {
    Q_OBJECT
public:
    using SearchUsers = std::function<QCoro::Task<QList<DirectoryUser>>(QString query)>;
    using ListGroups = std::function<QCoro::Task<QList<VideoGroup>>()>;

    ViewerPickerModel(SearchUsers searchUsers, ListGroups listGroups, bool notifyOnStart, QObject *parent = nullptr);

    // Milliseconds of quiet typing before a search is sent (tests shorten it).
    int debounceMs = 300;

    const QString &query() const { return m_query; }
    const QList<DirectoryUser> &results() const { return m_results; }
    const QList<DirectoryUser> &chosen() const { return m_chosen; }
    const QList<VideoGroup> &groups() const { return m_groups; }
    const QSet<QString> &checkedGroups() const { return m_checkedGroups; }
    const QString &customerEmails() const { return m_customerEmails; }
    bool askSeenProof() const { return m_askSeenProof; }
    bool askQuiz() const { return m_askQuiz; }
    bool notifyOnStart() const { return m_notifyOnStart; }
    int questionCount() const { return m_questionCount; }
    const QString &status() const { return m_status; }
    // Searches sent so far (the debounce lets most keystrokes go without one).
    int searchesSent() const { return m_searchesSent; }

    // Loads the groups offered, leaving out exclusion lists.
    QCoro::Task<> loadGroups();
    // Sets the search text and searches again after a pause in typing; an older search that
    // has not answered yet no longer counts.
    void setQuery(const QString &query);
    void add(const DirectoryUser &user);
    void remove(const DirectoryUser &user);
    void setGroupChecked(const QString &groupId, bool checked);
    void setCustomerEmails(const QString &text);
    void setAskSeenProof(bool on);
    void setAskQuiz(bool on);
    void setNotifyOnStart(bool on);
    void setStatus(const QString &status);

    // The viewers chosen, or the message saying what is wrong.
    std::variant<ViewerSelection, QString> selection() const;
    // The pieces of the outside address text, checked and tidied: lower case, no duplicates,
    // sorted; or the message naming the first piece that is not an address.
    static std::variant<QStringList, QString> parseEmails(const QString &text);

signals:
    void queryChanged();
    void resultsChanged();
    void chosenChanged();
    void groupsChanged();
    void checkedGroupsChanged();
    void optionsChanged();
    void statusChanged();

private:
    QCoro::Task<> search(QString text, quint64 generation);

    SearchUsers m_searchUsers;
    ListGroups m_listGroups;
    QString m_query;
    QList<DirectoryUser> m_results;
    QList<DirectoryUser> m_chosen;
    QSet<QString> m_chosenIds;
    QList<VideoGroup> m_groups;
    QSet<QString> m_checkedGroups;
    QString m_customerEmails;
    bool m_askSeenProof = true;
    bool m_askQuiz = false;
    bool m_notifyOnStart = false;
    int m_questionCount = 5;
    QString m_status;
    // Each change of the query starts a new generation; a search of an older one is cancelled.
    quint64 m_searchGeneration = 0;
    int m_searchesSent = 0;
};
