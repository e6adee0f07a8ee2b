// A queue of jobs that one thread of its own runs in order, so that the caller can go on with
// the next job while the kernel does the work of this one.
//
// The queue holds at most maxQueuedBytes of jobs (a larger job is taken when the queue is
// empty), so a caller that produces faster than the thread writes waits instead of piling up
// memory. The handler must not throw: it records its own failures.
//
// The waits, and what ends each of them (all under m_mutex; a predicate is checked under it, so
// no change made under it between the check and the sleep is missed):
//   - the writer (Run) sleeps on m_work until a job is queued or the queue is stopping. It is
//     woken by the destructor, and by Submit for a handful of jobs, for a good part of the limit,
//     or whenever a caller waits for it (m_callersWaiting). So it may sleep with jobs queued only
//     while nobody waits for it, and every caller that starts to wait wakes it first.
//   - Submit sleeps on m_progress until there is room. Only the writer makes room: it notifies
//     when it takes the last queued job (the queue is empty, so any job fits) and when a job ends
//     (its bytes are given back).
//   - Wait sleeps on m_progress until no job waits or runs. The writer notifies when a job ends.
//   - the destructor joins the writer, which ends once it has run every queued job and sees
//     m_stopping; the destructor sets m_stopping and wakes it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace vellumir::component {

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
            m_work.notify_one();
        }
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    void Submit(Job job, std::size_t bytes)
    {
        std::unique_lock lock(m_mutex);
        if (!HasRoomFor(bytes)) {
            // The jobs that fill the queue may not have woken the writer, and only the writer
            // makes room: it is woken before this waits for it.
            WaitForWriter(lock, [&] { return HasRoomFor(bytes); });
        }
        // Started before the job is queued: a thread that cannot start leaves no job behind
        // that nothing would ever run.
        if (!m_thread.joinable()) {
            m_thread = std::thread([this] { Run(); });
        }
        m_jobs.emplace_back(std::move(job), bytes);
        m_queuedBytes += bytes;
        // Waking the thread for every small job would cost more than the job: it is woken for a
        // handful of them, for a good part of the limit, or when a caller waits for it (Submit
        // for room, Wait for the end) — such a caller must not wait for a thread left asleep.
        if (m_jobs.size() >= kWakeJobs || m_queuedBytes >= m_maxQueuedBytes / 4 || m_callersWaiting > 0) {
            m_work.notify_one();
        }
    }

    // Waits until every submitted job has run. What the jobs wrote is then the caller's to read.
    void Wait()
    {
        std::unique_lock lock(m_mutex);
        WaitForWriter(lock, [&] { return m_jobs.empty() && !m_running; });
    }

private:
    static constexpr std::size_t kWakeJobs = 16;

    bool HasRoomFor(std::size_t bytes) const { return m_jobs.empty() || m_queuedBytes + bytes <= m_maxQueuedBytes; }

    // Waits on m_progress until done() holds, with the writer awake whenever there are jobs.
    template <class Done>
    void WaitForWriter(std::unique_lock<std::mutex>& lock, Done done)
    {
        if (done()) {
            return;
        }
        ++m_callersWaiting;
        m_work.notify_one();
        m_progress.wait(lock, done);
        --m_callersWaiting;
    }

    void Run() noexcept
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_work.wait(lock, [&] { return !m_jobs.empty() || m_stopping; });
            if (m_jobs.empty()) {
                return;
            }
            std::size_t bytes = 0;
            {
                Job job = std::move(m_jobs.front().first);
                bytes = m_jobs.front().second;
                m_jobs.pop_front();
                m_running = true;
                if (m_jobs.empty()) {
                    m_progress.notify_all();  // a job of any size fits now
                }
                lock.unlock();
                m_handler(job);
            }  // the job's memory goes before the lock is taken again
            lock.lock();
            m_running = false;
            m_queuedBytes -= bytes;
            m_progress.notify_all();
        }
    }

    Handler m_handler;
    std::size_t m_maxQueuedBytes;
    std::mutex m_mutex;
    std::condition_variable m_work;      // the writer waits on it
    std::condition_variable m_progress;  // callers of Submit and Wait wait on it
    std::deque<std::pair<Job, std::size_t>> m_jobs;
    std::size_t m_queuedBytes = 0;  // of the queued jobs and the one running
    std::size_t m_callersWaiting = 0;
    bool m_running = false;
    bool m_stopping = false;
    std::thread m_thread;  // started at the first job
};

}  // namespace vellumir::component
