#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "nrv/String.h"
#include "nrv/Thread.h"

namespace nrv
{

// A thread that runs queued jobs one at a time, plus the process-wide routing of jobs to threads by id. The
// main thread joins the routing (RegisterMainThread) and runs its jobs with FlushMainThreadJobs.
class ProcessorThread : public Thread
{
public:
    using Job = std::function<void()>;
    // A job and the thread that is to run it.
    struct ThreadJob
    {
        uint64_t m_ThreadId = 0;
        Job m_Work;
    };

    static constexpr size_t e_MaxMainThreadJobsPerFlush = 500;

    explicit ProcessorThread(String name = String(), Job onStart = nullptr);
    ~ProcessorThread() override;

    // Between jobs; yields by default.
    virtual void Idle();

    void PostJob(Job job);
    size_t GetQueuedJobCount() const;
    // The thread's id once its body has started; 0 before.
    uint64_t GetThreadId() const { return m_ThreadId.load(); }

    // Queues the job on the thread with its id: a processor thread's queue or, for the main thread, the main
    // queue. False (logged) when no such thread is known.
    static bool PostJobToThread(ThreadJob job);
    // Runs up to 500 main-thread jobs, stopping early once more than budgetMs have passed (0: no limit).
    static size_t FlushMainThreadJobs(uint32_t budgetMs);
    // Runs one main-thread job; logs when the queue still holds more.
    static bool DrainMainThreadJob();
    static void RegisterMainThread();
    static size_t GetMainThreadJobCount();

protected:
    // Last thing the body does before it leaves the thread map.
    virtual void OnThreadEnd() {}

private:
    uint32_t Body();
    bool RunOneJob();

    String m_Name;
    Job m_OnStart;
    mutable std::mutex m_QueueMutex;
    std::deque<Job> m_Queue;
    std::atomic<uint64_t> m_ThreadId{0};
};

} // namespace nrv
