// A queue of jobs that one thread of its own runs in order, so that the caller can go on with
// the next job while the kernel does the work of this one.
//
// The queue holds at most maxQueuedBytes of jobs (a larger job is taken when the queue is
// empty), so a caller that produces faster than the thread writes waits instead of piling up
// memory. The handler must not throw: it records its own failures.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace vellumir::store {

template <class Job>
class WriteBehind {
public:
    using Handler = std::function<void(Job&)>;

    WriteBehind(Handler handler, std::size_t maxQueuedBytes)
        : m_handler(std::move(handler)), m_maxQueuedBytes(maxQueuedBytes)
    {
    }
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Runs the jobs still queued, then ends the thread.
    ~WriteBehind()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    void Submit(Job job, std::size_t bytes)
    {
        bool wake = false;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_jobs.empty() || m_queuedBytes + bytes <= m_maxQueuedBytes; });
            // Started before the job is queued: a thread that cannot start leaves no job behind
            // that nothing would ever run.
            if (!m_thread.joinable()) {
                m_thread = std::thread([this] { Run(); });
            }
            m_jobs.emplace_back(std::move(job), bytes);
            m_queuedBytes += bytes;
            // Waking the thread for every small job would cost more than the job: it is woken
            // for a handful of them, or when the caller waits.
            wake = m_jobs.size() >= kWakeJobs || m_queuedBytes >= m_maxQueuedBytes / 4;
        }
        if (wake) {
            m_changed.notify_all();
        }
    }

    // Waits until every submitted job has run. What the jobs wrote is then the caller's to read.
    void Wait()
    {
        std::unique_lock lock(m_mutex);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_jobs.empty() && !m_running; });
    }

private:
    static constexpr std::size_t kWakeJobs = 16;

    void Run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return !m_jobs.empty() || m_stopping; });
            if (m_jobs.empty()) {
                return;
            }
            auto [job, bytes] = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_running = true;
            lock.unlock();
            m_handler(job);
            lock.lock();
            m_running = false;
            m_queuedBytes -= bytes;
            m_changed.notify_all();
        }
    }

    Handler m_handler;
    std::size_t m_maxQueuedBytes;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::pair<Job, std::size_t>> m_jobs;
    std::size_t m_queuedBytes = 0;
    bool m_running = false;
    bool m_stopping = false;
    std::thread m_thread;  // started at the first job
};

}  // namespace vellumir::store
