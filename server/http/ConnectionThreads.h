#pragma once
// Runs each accepted connection on a thread of its own, up to a limit; connections beyond it
// wait for one to end. A thread ends with its connection (after taking any waiting one), so
// nothing idles, and a slow client never holds up a connection that came after it.

#include <deque>
#include <functional>
#include <httplib.h>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

class ConnectionThreads : public httplib::TaskQueue {
public:
    explicit ConnectionThreads(int maxThreads);
    ~ConnectionThreads() override;

    void enqueue(std::function<void()> work) override;
    // Runs what still waits, then joins every thread.
    void shutdown() override;

private:
    struct Worker {
        std::thread thread;
        bool finished = false;
    };

    void run(Worker *self, std::function<void()> work);
    void reapFinished();

    const int m_maxThreads;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_waiting;
    std::list<std::unique_ptr<Worker>> m_workers;
    int m_running = 0;
};
