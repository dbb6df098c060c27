#pragma once
// Recordings that ended uncleanly. While a recording runs, a marker file lists its segment
// files; a clean end removes it. At the next start, segments the marker still lists are
// rewritten for streaming, as finishing does, and the user is told where they are. Nothing is
// uploaded without the user.

#include <QList>
#include <QObject>
#include <QString>
#include <qcorotask.h>

class AppState;

class InterruptedRecordings final : public QObject {
    Q_OBJECT
public:
    explicit InterruptedRecordings(AppState &app);

    static QString markerPath();
    // The recording under way now consists of these files (the one being written included).
    void recordingUses(const QList<QString> &segments);
    // The recording ended cleanly: its files are in the hands of finishing or deleted.
    void recordingEnded();
    // At start-up: what a previous run left behind.
    QCoro::Task<> rescueLeftovers();

private:
    AppState &m_app;
};
