#pragma once
// The bookkeeping of finishing a capture (joining, naming, annotating, publishing). Each time
// the phase enters processing a new attempt begins; every step of an attempt checks after each
// wait that its attempt is still current. An attempt that makes no progress for 180 s while no
// prompt is open, or runs 900 s in all, is given up: its file is shown to the user and the
// program goes back to idle.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcorotask.h>

class AppState;
class QTimer;

class FinishingAttempts final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 overallLimitSeconds = 900;
    static constexpr qint64 idleLimitSeconds = 180;

    explicit FinishingAttempts(AppState &app);
    ~FinishingAttempts() override;

    // The phase changed (AppState's phase hook).
    void phaseChanged(bool wasProcessing, bool nowProcessing);

    // The current attempt's generation.
    int token() const { return m_token; }
    // Whether a step of the attempt `token` may still touch the state.
    bool isCurrent(int token) const { return token == m_token && !m_abandoned; }
    bool abandoned() const { return m_abandoned; }

    // The file that holds the capture right now, for the rescue.
    void setFile(const std::optional<QString> &file) { m_file = file; }
    const std::optional<QString> &file() const { return m_file; }

    // A prompt that waits on the user (naming the capture) is open: only the overall limit runs.
    void setNaming(bool on);
    bool naming() const { return m_naming; }

    // Arms the timeout for the current state of the attempt.
    void refreshTimeout();
    bool timeoutArmed() const { return m_timeout != nullptr; }
    // The monotonic clock the limits run on, in milliseconds; tests move it.
    void setMonotonicClock(std::function<qint64()> milliseconds) { m_monotonicMs = std::move(milliseconds); }
    QCoro::Task<> giveUp(int token);
    // The file to show the user after giving up, or nothing.
    std::optional<QString> recoverableCapture() const;

private:
    void cancelTimeout();

    AppState &m_app;
    int m_token = 0;
    bool m_abandoned = false;
    bool m_naming = false;
    std::optional<QString> m_file;
    // Limits run on the monotonic clock, so a change of the wall clock neither ends nor prolongs
    // an attempt; the wall-clock start only picks files by their dates.
    std::function<qint64()> m_monotonicMs;
    qint64 m_startedMs = 0;
    QDateTime m_startedAt;
    std::unique_ptr<QTimer> m_timeout;
};
