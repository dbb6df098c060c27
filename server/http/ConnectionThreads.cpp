/*
 * Starts a thread per task while fewer than the limit are running, and otherwise queues the task;
 * a thread whose task ends takes the oldest queued one, or marks itself finished and returns.
 * Finished threads are joined on the next enqueue, and the rest at shutdown. All shared state is
 * touched only under m_mutex.
 */
#include "server/http/ConnectionThreads.h"

ConnectionThreads::ConnectionThreads(int maxThreads)
    : m_maxThreads(maxThreads)
{
}

ConnectionThreads::~ConnectionThreads()
{
    shutdown();
}

void ConnectionThreads::enqueue(std::function<void()> work)
{
    std::lock_guard lock(m_mutex);
    reapFinished();
    // m_running counts threads still working, so a finished but unjoined worker frees its slot at
    // once.
    if (m_running >= m_maxThreads) {
        m_waiting.push_back(std::move(work));
        return;
    }
    ++m_running;
    auto worker = std::make_unique<Worker>();
    Worker *self = worker.get();
    m_workers.push_back(std::move(worker));
    self->thread = std::thread([this, self, work = std::move(work)]() mutable { run(self, std::move(work)); });
}

void ConnectionThreads::run(Worker *self, std::function<void()> work)
{
    for (;;) {
        work();
        std::lock_guard lock(m_mutex);
        if (m_waiting.empty()) {
            // Decremented under the same lock as the queue check, so enqueue never queues work
            // that no thread will take.
            --m_running;
            self->finished = true;
            return;
        }
        work = std::move(m_waiting.front());
        m_waiting.pop_front();
    }
}

void ConnectionThreads::reapFinished()
{
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if ((*it)->finished) {
            // Past its last use of this object; joining waits for its final instructions only.
            (*it)->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

void ConnectionThreads::shutdown()
{
    std::list<std::unique_ptr<Worker>> workers;
    {
        std::lock_guard lock(m_mutex);
        workers.swap(m_workers);
    }
    for (const auto &worker : workers) {
        if (worker->thread.joinable())
            worker->thread.join();
    }
}
