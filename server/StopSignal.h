#pragma once
// Tells every wait of the service that it is stopping: a flag for loops that check between
// steps, and a descriptor that turns readable, so that a thread blocked in poll() on a slow
// client wakes at once instead of at the end of its time-out.

#include <atomic>

class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal &) = delete;
    StopSignal &operator=(const StopSignal &) = delete;

    void raise();
    bool isRaised() const { return m_raised.load(); }
    // Readable once raised, and from then on; poll it beside the descriptor being waited for.
    int descriptor() const { return m_fd; }

private:
    int m_fd = -1;
    std::atomic<bool> m_raised{false};
};
