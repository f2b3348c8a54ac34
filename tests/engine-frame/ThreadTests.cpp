// Thread naming, the thread wrapper and the job queues.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "nrv/ProcessorThread.h"
#include "nrv/Thread.h"

#include "FrameTestSupport.h"

using namespace nrv;
using frametest::ScopedCapture;

// The name is set from inside a worker thread; GetCurrentThreadName keeps all 20 characters, while
// pthread_getname_np shows only the first 15, the kernel's limit of 16 bytes with the terminator.
TEST(ThreadNames, KeepTheWholeNameAndGiveTheKernel15Bytes)
{
    // These are written by the worker and read only after join(), so the join orders the accesses
    // and no atomics are needed.
    std::string own;
    char kernel[32] = {};
    uint64_t id = 0;
    std::thread worker(
        [&]
        {
            SetCurrentThreadName("Logger Output Thread");
            own = GetCurrentThreadName();
            pthread_getname_np(pthread_self(), kernel, sizeof(kernel));
            id = GetCurrentThreadId();
        });
    worker.join();
    EXPECT_EQ(own, "Logger Output Thread");
    EXPECT_STREQ(kernel, "Logger Output T");
    // Each thread has its own id, so the worker's differs from the test thread's.
    EXPECT_NE(id, GetCurrentThreadId());
    // GetCurrentThreadId gives the kernel thread id from gettid, so ids in these tests compare
    // directly with what the kernel reports.
    EXPECT_EQ(GetCurrentThreadId(), static_cast<uint64_t>(syscall(SYS_gettid)));
}

namespace
{
// A body that works in rounds until asked to stop.
class RoundsThread : public Thread
{
public:
    RoundsThread()
    {
        // The body checks IsStopRequested between 1 ms sleeps and returns 7. Stop hands that value
        // back, which lets the tests tell a joined body from a thread never started, for which
        // Stop returns 0.
        m_function = [this]
        {
            while (!IsStopRequested())
            {
                ++m_Rounds;
                ThreadSleep(1);
            }
            return 7u;
        };
    }
    // Stop in the destructor ends and joins the body before m_Rounds and the captured this go
    // away.
    ~RoundsThread() override { Stop(); }
    std::atomic<int> m_Rounds{0};
};
} // namespace

TEST(ThreadWrapper, StopEndsTheBodyAndReturnsItsValue)
{
    RoundsThread thread;
    EXPECT_EQ(thread.Stop(), 0u); // never started
    ASSERT_TRUE(thread.Start());
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_EQ(thread.Stop(), 7u);
    EXPECT_FALSE(thread.IsRunning());
    // Stop clears the stop request, so a restarted body runs its loop again instead of seeing the
    // old request at once.
    EXPECT_FALSE(thread.IsStopRequested());
    ASSERT_TRUE(thread.Start()); // a joined thread starts again
    EXPECT_EQ(thread.Stop(), 7u);
}

// Starting a Thread with no body, or one already running, logs an assertion and returns false.
// ScopedCapture collects the log lines so the test can count exactly two.
TEST(ThreadWrapper, MisuseIsAnAssertionAndChangesNothing)
{
    ScopedCapture capture;
    Thread empty;
    EXPECT_FALSE(empty.Start());
    RoundsThread running;
    ASSERT_TRUE(running.Start());
    // The refused second Start leaves the first run untouched, shown by IsRunning and by the 7
    // that Stop still returns.
    EXPECT_FALSE(running.Start());
    EXPECT_TRUE(running.IsRunning());
    EXPECT_EQ(running.Stop(), 7u);
    const auto lines = capture.Matching("ASSERTION FAILED");
    // Both failures share one message; only the quoted condition differs, with the null-body case
    // first and the running-thread case second.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(
        lines[0].find("\"m_function != nullptr\" - Attempting to start a null or already running thread!"),
        std::string::npos);
    EXPECT_NE(
        lines[1].find("\"m_thread.get_id() == std::thread::id()\" - Attempting to start a null or already "
                      "running thread!"),
        std::string::npos);
}

namespace
{
// The wait is bounded at 5 seconds, so a job that never runs fails the test instead of hanging it.
template <typename T> bool Ready(std::future<T>& future)
{
    return future.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}
} // namespace

TEST(ProcessorThreads, JobsRunOnTheThreadTheyArePostedTo)
{
    std::promise<uint64_t> started;
    // The start callback runs on the new thread and reports that thread's id through the promise.
    ProcessorThread worker("Worker", [&] { started.set_value(GetCurrentThreadId()); });
    std::future<uint64_t> startedId = started.get_future();
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(Ready(startedId));
    const uint64_t id = startedId.get();
    EXPECT_EQ(worker.GetThreadId(), id);

    std::promise<std::pair<uint64_t, std::string>> ran;
    std::future<std::pair<uint64_t, std::string>> ranOn = ran.get_future();
    // PostJobToThread takes a target id and a callable. The job reports the id and name of the
    // thread that ran it, which proves it ran on Worker and not on the poster.
    ASSERT_TRUE(
        ProcessorThread::PostJobToThread({id, [&] {
                                              ran.set_value({GetCurrentThreadId(), GetCurrentThreadName()});
                                          }}));
    ASSERT_TRUE(Ready(ranOn));
    EXPECT_EQ(ranOn.get(), std::make_pair(id, std::string("Worker")));

    // After Stop the id no longer names a live processor thread, so posting to it returns false
    // and logs one CODEERROR line.
    worker.Stop();
    ScopedCapture capture;
    EXPECT_FALSE(ProcessorThread::PostJobToThread({id, [] {}}));
    EXPECT_EQ(capture.Matching("Caller thread"),
              (std::vector<std::string>{
                  "CODEERROR: Threads - Caller thread not found, it probable finished already.\r\n"}));
}

// Jobs posted to the registered main thread are only queued; they run when the main thread flushes
// them itself.
TEST(ProcessorThreads, MainThreadJobsWaitForTheMainThread)
{
    ProcessorThread::RegisterMainThread();
    // The first flush clears jobs left by earlier tests, so the counts below start from zero.
    ProcessorThread::FlushMainThreadJobs(0);
    int done = 0;
    for (int i = 0; i < 600; ++i)
        ASSERT_TRUE(ProcessorThread::PostJobToThread({GetCurrentThreadId(), [&] { ++done; }}));
    EXPECT_EQ(done, 0);
    // One flush runs at most 500 jobs: of 600 posted, 500 run here, 100 stay queued, and the next
    // flush runs those 100.
    EXPECT_EQ(ProcessorThread::FlushMainThreadJobs(0), 500u);
    EXPECT_EQ(ProcessorThread::GetMainThreadJobCount(), 100u);
    EXPECT_EQ(ProcessorThread::FlushMainThreadJobs(0), 100u);
    EXPECT_EQ(done, 600);

    ScopedCapture capture;
    ProcessorThread::PostJobToThread({GetCurrentThreadId(), [&] { ++done; }});
    ProcessorThread::PostJobToThread({GetCurrentThreadId(), [&] { ++done; }});
    // DrainMainThreadJob runs one queued job per call and returns false once the queue is empty.
    // Only the first of these three calls logs a "Trying to flushing" line, so the count stays at
    // one.
    EXPECT_TRUE(ProcessorThread::DrainMainThreadJob());
    EXPECT_EQ(capture.Matching("Trying to flushing").size(), 1u);
    EXPECT_TRUE(ProcessorThread::DrainMainThreadJob());
    EXPECT_FALSE(ProcessorThread::DrainMainThreadJob());
    EXPECT_EQ(capture.Matching("Trying to flushing").size(), 1u);
    EXPECT_EQ(done, 602);
}
