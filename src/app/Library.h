#pragma once
// The user's library on the service: loading the items and folders, creating folders, filing
// an item in a folder and asking who should watch an item. Results land in AppState's library
// fields; failures show in `libraryError` (review sends in a notification). Main thread only.

#include "service/WireRecords.h"

#include <QObject>
#include <optional>
#include <qcorotask.h>

class AppState;

class Library final : public QObject {
    Q_OBJECT
public:
    explicit Library(AppState &app);

    // Reloads the items and the folders, both requested at once. Without a stored sign-in the
    // list is emptied and nothing is asked. A failure keeps the old lists and shows the error.
    QCoro::Task<> refreshLibrary();
    QCoro::Task<> createLibraryFolder(QString name);
    // No folder: back to the top level.
    QCoro::Task<> moveLibraryItem(LibraryItem item, std::optional<qint64> folderId);
    // Asks the viewer picker who should watch the item, assigns them, runs the quiz picker when
    // a quiz was asked for, and says so in a notification.
    QCoro::Task<> sendForReview(LibraryItem item);
    // Whether the item can be sent for review from the library: a recording not yet assigned,
    // with a viewer picker to choose with.
    bool canSendForReview(const LibraryItem &item) const;

    // Refreshes started and not yet over.
    int refreshesRunning() const { return m_running; }

private:
    // Signing in loads the library of the account; signing out empties it.
    void followAccount();

    AppState &m_app;
    bool m_signedIn = false; // as last seen
    // Refreshes may overlap (the window's show, a move, a review). Each is numbered when it
    // starts, and a reply is applied only when no later-started refresh was applied before it,
    // so a slow old reply never brings back a list from before a move.
    quint64 m_started = 0;
    quint64 m_appliedItems = 0;
    quint64 m_appliedFolders = 0;
    int m_running = 0;
};
