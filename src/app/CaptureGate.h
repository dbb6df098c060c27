#pragma once
// One capture at a time. Every way of starting a capture (hotkeys, menu, links, imports, record
// again, screenshots) asks the gate first. A capture may start only while the phase is idle and
// no flow holds the gate; flows hold it through the stretches where the phase reads idle while
// their capture is still under way (a countdown, a sign-in prompt, a file dialog).

#include <QString>
#include <functional>
#include <optional>

class CaptureGate;

// Held by a flow while it owns the capture; letting it go (or destroying it) frees the gate.
class CaptureClaim {
public:
    CaptureClaim() = default;
    CaptureClaim(CaptureClaim &&other) noexcept;
    CaptureClaim &operator=(CaptureClaim &&other) noexcept;
    CaptureClaim(const CaptureClaim &) = delete;
    CaptureClaim &operator=(const CaptureClaim &) = delete;
    ~CaptureClaim();

    bool held() const { return m_gate != nullptr; }
    void release();

private:
    friend class CaptureGate;
    explicit CaptureClaim(CaptureGate *gate) : m_gate(gate) {}
    CaptureGate *m_gate = nullptr;
};

class CaptureGate {
public:
    // Whether the phase is idle right now.
    explicit CaptureGate(std::function<bool()> phaseIsIdle) : m_phaseIsIdle(std::move(phaseIsIdle)) {}
    CaptureGate(const CaptureGate &) = delete;
    CaptureGate &operator=(const CaptureGate &) = delete;

    // Whether a new capture may start now.
    bool isFree() const { return m_holds == 0 && m_phaseIsIdle(); }
    // A claim for a new capture named `what`, or nothing (and a log line) while another one is
    // under way.
    std::optional<CaptureClaim> tryClaim(const QString &what);
    // A claim for a flow that already owns the capture and is about to show the phase as idle.
    CaptureClaim hold();

private:
    friend class CaptureClaim;
    std::function<bool()> m_phaseIsIdle;
    int m_holds = 0;
};
