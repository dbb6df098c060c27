#pragma once
// Finishing a stopped recording: the segments are joined (or the one file is rewritten with its
// index first), the size and the sound are checked, the user may name it, and it goes to
// publishing. Each step checks after its wait that the finishing attempt is still current.

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <qcorotask.h>

class AppState;

class RecordingFinisher final : public QObject {
    Q_OBJECT
public:
    explicit RecordingFinisher(AppState &app);

    QCoro::Task<> finishAndPublish(QList<QString> segments, int token, bool asGif);
    // True while the segments of a joined recording are still being deleted.
    bool removingSegments() const { return m_segmentsRemoval.isRunning(); }

private:
    AppState &m_app;
    QFuture<void> m_segmentsRemoval;
};
