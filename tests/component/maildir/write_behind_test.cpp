// The write-behind queue: every job runs, in order, and no caller waits for ever, whatever the
// writer thread is doing when the caller comes. Each scenario runs on a thread of its own and
// fails, instead of hanging the suite, when it has not ended within a generous bound.
#include "component/maildir/write_behind.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using vellumir::component::WriteBehind;
using namespace std::chrono_literals;

// Far above what any scenario here takes, even under the sanitizers on a loaded machine.
constexpr auto kBound = 30s;

// The jobs that ran, in the order they ran.
class RunLog {
public:
    void Add(int job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(job);
        }
        m_added.notify_all();
    }
    std::vector<int> Jobs()
    {
        std::lock_guard lock(m_mutex);
        return m_jobs;
    }
    void WaitForCount(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        m_added.wait(lock, [&] { return m_jobs.size() >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_added;
    std::vector<int> m_jobs;
};

std::vector<int> Sequence(int count)
{
    std::vector<int> jobs;
    for (int job = 0; job < count; ++job) {
        jobs.push_back(job);
    }
    return jobs;
}

// Runs scenario on a thread of its own and waits at most kBound for it to end. When it has not,
// the threads of the scenario cannot be freed or joined (they wait for each other) and the objects
// they use live on this stack: the test reports the failure and ends the program at once (ctest
// runs each test in a process of its own) instead of waiting for ever.
void RunWithinBound(const std::function<void()>& scenario, const char* fault = "a wait that nothing ends")
{
    std::packaged_task<void()> task(scenario);
    std::future<void> ended = task.get_future();
    std::thread thread(std::move(task));
    if (ended.wait_for(kBound) != std::future_status::ready) {
        ADD_FAILURE() << "the scenario did not end within " << kBound.count() << " s: " << fault;
        std::fflush(stdout);
        std::fprintf(stderr, "%s: stuck; aborting\n", ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::fflush(stderr);
        std::abort();
    }
    thread.join();
    ended.get();
}

// The writer is asleep with a few small jobs that did not reach the
// thresholds at which it is woken, and a job larger than the room left comes. The caller must not
// wait for room that only the sleeping writer can make without waking it.
TEST(WriteBehindTest, AJobLargerThanTheRoomLeftWakesAnIdleWriter)
{
    constexpr std::size_t kLimit = 1000;
    RunLog log;
    WriteBehind<int> writer([&log](int& job) { log.Add(job); }, kLimit);

    // The first job starts the writer; once it has run, the writer sleeps until woken.
    writer.Submit(0, 1);
    writer.Wait();
    ASSERT_EQ(log.Jobs(), Sequence(1));

    // Four small jobs: far fewer than a handful, far below a quarter of the limit. They wait.
    RunWithinBound(
        [&writer] {
            for (int job = 1; job <= 4; ++job) {
                writer.Submit(job, 10);
            }
            // 40 bytes wait; 990 do not fit in the 960 left.
            writer.Submit(5, 990);
        },
        "Submit waited for room without waking the writer");
    writer.Wait();
    EXPECT_EQ(log.Jobs(), Sequence(6));
}

// The same with the very first jobs: the writer has just been started and found its first jobs,
// or is asleep already.
TEST(WriteBehindTest, AJobLargerThanTheRoomLeftIsTakenRightAfterTheFirstJobs)
{
    constexpr std::size_t kLimit = 1000;
    for (int round = 0; round < 200; ++round) {
        RunLog log;
        WriteBehind<int> writer([&log](int& job) { log.Add(job); }, kLimit);
        RunWithinBound([&writer] {
            writer.Submit(0, 100);
            writer.Submit(1, 100);
            writer.Submit(2, 950);
            writer.Submit(3, 950);
        });
        writer.Wait();
        ASSERT_EQ(log.Jobs(), Sequence(4)) << "round " << round;
    }
}

// A job larger than the whole limit is taken when nothing waits, and then waits for nothing.
TEST(WriteBehindTest, AJobLargerThanTheLimitIsTakenWhenTheQueueIsEmpty)
{
    RunLog log;
    WriteBehind<int> writer([&log](int& job) { log.Add(job); }, 100);
    RunWithinBound([&writer] {
        writer.Submit(0, 5000);
        writer.Submit(1, 5000);
        writer.Submit(2, 10);
        writer.Submit(3, 5000);
    });
    writer.Wait();
    EXPECT_EQ(log.Jobs(), Sequence(4));
}

// A caller that waits for room while the writer is busy with a job is let in once that job ends.
TEST(WriteBehindTest, ACallerWaitingForRoomGoesOnWhenTheBusyWriterFinishes)
{
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool open = false;
    const auto openGate = [&] {
        {
            std::lock_guard lock(gateMutex);
            open = true;
        }
        gateChanged.notify_all();
    };
    RunLog log;
    WriteBehind<int> writer(
        [&](int& job) {
            if (job == 0) {
                std::unique_lock lock(gateMutex);
                gateChanged.wait(lock, [&] { return open; });
            }
            log.Add(job);
        },
        1000);
    // Opened once the caller is (most likely) waiting for room behind the held job.
    std::thread opener([&] {
        std::this_thread::sleep_for(100ms);
        openGate();
    });
    RunWithinBound([&writer] {
        writer.Submit(0, 10);
        writer.Submit(1, 10);
        writer.Submit(2, 995);  // 20 bytes held, one job of them running: waits
    });
    opener.join();
    writer.Wait();
    EXPECT_EQ(log.Jobs(), Sequence(3));
}

// Wait comes back with every job run, also those that waited below the thresholds.
TEST(WriteBehindTest, WaitRunsTheJobsThatDidNotWakeTheWriter)
{
    RunLog log;
    WriteBehind<int> writer([&log](int& job) { log.Add(job); }, 1u << 20);
    RunWithinBound([&writer] {
        writer.Submit(0, 1);
        writer.Wait();
        writer.Submit(1, 1);
        writer.Submit(2, 1);
        writer.Wait();
    });
    EXPECT_EQ(log.Jobs(), Sequence(3));
}

// The destructor runs the jobs that wait, also those that did not wake the writer.
TEST(WriteBehindTest, TheDestructorRunsTheJobsThatWait)
{
    RunLog log;
    auto writer = std::make_unique<WriteBehind<int>>([&log](int& job) { log.Add(job); }, 1u << 20);
    RunWithinBound([&writer] {
        writer->Submit(0, 1);
        writer->Wait();
        writer->Submit(1, 1);
        writer->Submit(2, 1);
        writer.reset();
    });
    EXPECT_EQ(log.Jobs(), Sequence(3));
}

// A writer that never got a job leaves at once.
TEST(WriteBehindTest, AnUnusedQueueWaitsForNothing)
{
    RunWithinBound([] {
        WriteBehind<int> writer([](int&) {}, 100);
        writer.Wait();
    });
}

// Many jobs of every size against a writer of uneven speed: every one runs, in order, and the
// caller never waits for ever, whatever the two threads were doing when it came.
TEST(WriteBehindTest, JobsOfEverySizeAllRunInOrder)
{
    constexpr std::size_t kLimit = 4096;
    constexpr int kJobs = 20000;
    RunLog log;
    std::atomic<std::size_t> pacing{0};
    WriteBehind<int> writer(
        [&](int& job) {
            if (pacing.fetch_add(1) % 97 == 0) {
                std::this_thread::yield();
            }
            log.Add(job);
        },
        kLimit);
    RunWithinBound([&writer] {
        std::mt19937 random(10);
        std::uniform_int_distribution<int> kind(0, 99);
        for (int job = 0; job < kJobs; ++job) {
            const int k = kind(random);
            // Mostly small jobs, some of a good part of the limit, a few larger than all of it.
            const std::size_t bytes = k < 80   ? static_cast<std::size_t>(1 + k)
                                      : k < 97 ? kLimit / 2 + static_cast<std::size_t>(k)
                                               : 3 * kLimit;
            writer.Submit(job, bytes);
            if (k == 0) {
                writer.Wait();
            }
        }
    });
    writer.Wait();
    EXPECT_EQ(log.Jobs(), Sequence(kJobs));
}

// Wait on one thread while another submits small jobs one at a time, each once the one before
// has run: the writer goes to sleep with the queue empty just as the next job comes, which does
// not wake it by itself, and the caller in Wait must not then wait for a thread left asleep.
TEST(WriteBehindTest, WaitWhileAnotherThreadSubmitsSmallJobs)
{
    constexpr int kJobs = 5000;
    RunLog log;
    WriteBehind<int> writer([&log](int& job) { log.Add(job); }, 1u << 20);
    std::atomic<bool> submitting{true};
    RunWithinBound(
        [&] {
            std::thread waiter([&] {
                while (submitting) {
                    writer.Wait();
                }
            });
            for (int job = 0; job < kJobs; ++job) {
                writer.Submit(job, 1);
                log.WaitForCount(static_cast<std::size_t>(job) + 1);
            }
            submitting = false;
            waiter.join();
        },
        "a job came while a caller waited and the writer slept");
    EXPECT_EQ(log.Jobs(), Sequence(kJobs));
}

}  // namespace
