/*
 * Worker threads that run queued jobs, plus a process-wide map from thread id to the worker
 * serving it, so that work can be sent back to a chosen thread. Body registers the worker, runs an
 * optional start job, then pulls one job at a time from its mutex-guarded queue and yields until a
 * stop is requested, and finally deregisters. The main thread registers with a null entry through
 * RegisterMainThread; jobs addressed to it go to a shared queue that the main thread must empty
 * itself with FlushMainThreadJobs or DrainMainThreadJob.
 */
#include "nrv/ProcessorThread.h"

#include <unordered_map>

#include "nrv/Log.h"
#include "nrv/Time.h"

namespace nrv
{

namespace
{
// FNV-1a over the four bytes of a thread id.
struct ThreadIdHash
{
    size_t operator()(uint64_t id) const
    {
        // Only the low 32 bits are hashed, so ids that differ only above them share a bucket;
        // lookups stay correct because the map compares full keys.
        const uint32_t value = static_cast<uint32_t>(id);
        uint64_t hash = 0xcbf29ce484222325ULL;
        for (int i = 0; i < 4; ++i)
        {
            hash ^= (value >> (8 * i)) & 0xffu;
            hash *= 0x100000001b3ULL;
        }
        return static_cast<size_t>(hash);
    }
};

// Thread id to the processor thread serving it; null marks the main thread.
struct ThreadMap
{
    std::mutex m_Mutex;
    std::unordered_map<uint64_t, ProcessorThread*, ThreadIdHash> m_Threads;
};

struct MainThreadQueue
{
    std::mutex m_Mutex;
    std::deque<ProcessorThread::Job> m_Jobs;
};

// Never destroyed: threads may post while the process ends.
ThreadMap& GetThreadMap()
{
    static ThreadMap* s_Map = new ThreadMap;
    return *s_Map;
}

MainThreadQueue& GetMainThreadQueue()
{
    static MainThreadQueue* s_Queue = new MainThreadQueue;
    return *s_Queue;
}

ProcessorThread::Job TakeMainThreadJob()
{
    MainThreadQueue& queue = GetMainThreadQueue();
    std::lock_guard<std::mutex> lock(queue.m_Mutex);
    if (queue.m_Jobs.empty())
        return nullptr;
    ProcessorThread::Job job = std::move(queue.m_Jobs.front());
    queue.m_Jobs.pop_front();
    return job;
}
} // namespace

ProcessorThread::ProcessorThread(String name, Job onStart)
    : m_Name(std::move(name)), m_OnStart(std::move(onStart))
{
    // The lambda captures this, so the object must outlive the thread running Body.
    m_function = [this] { return Body(); };
}

ProcessorThread::~ProcessorThread()
{
    Stop();
}

void ProcessorThread::Idle()
{
    ThreadYield();
}

void ProcessorThread::PostJob(Job job)
{
    if (!job)
        return;
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    m_Queue.push_back(std::move(job));
}

size_t ProcessorThread::GetQueuedJobCount() const
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    return m_Queue.size();
}

bool ProcessorThread::RunOneJob()
{
    Job job;
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        if (m_Queue.empty())
            return false;
        job = std::move(m_Queue.front());
        m_Queue.pop_front();
    }
    // The job runs outside the lock, so it may post to this same queue without deadlocking.
    if (job)
        job();
    return true;
}

uint32_t ProcessorThread::Body()
{
    SetCurrentThreadName(m_Name.empty() ? "ProcessorThread" : m_Name.c_str());
    const uint64_t id = GetCurrentThreadId();
    m_ThreadId.store(id);
    {
        ThreadMap& map = GetThreadMap();
        std::lock_guard<std::mutex> lock(map.m_Mutex);
        map.m_Threads[id] = this;
    }
    // The thread is already in the map here, so the start job can itself receive jobs through
    // PostJobToThread.
    if (m_OnStart)
        m_OnStart();
    while (!IsStopRequested())
    {
        // At most one job per yield: a backlog of N jobs takes N turns of the loop.
        RunOneJob();
        Idle();
    }
    OnThreadEnd();
    // Jobs posted from now on are refused and logged instead of reaching a queue nobody reads.
    ThreadMap& map = GetThreadMap();
    std::lock_guard<std::mutex> lock(map.m_Mutex);
    map.m_Threads.erase(id);
    return 0;
}

bool ProcessorThread::PostJobToThread(ThreadJob job)
{
    if (!job.m_Work)
        return false;
    {
        ThreadMap& map = GetThreadMap();
        // The map lock is held while posting, so Body cannot erase the worker between the lookup
        // and PostJob; the lock order is always map first, then a queue.
        std::lock_guard<std::mutex> lock(map.m_Mutex);
        auto found = map.m_Threads.find(job.m_ThreadId);
        if (found != map.m_Threads.end() && found->second != nullptr)
        {
            found->second->PostJob(std::move(job.m_Work));
            return true;
        }
        // A present but null entry is the main thread registered by RegisterMainThread.
        if (found != map.m_Threads.end())
        {
            MainThreadQueue& queue = GetMainThreadQueue();
            std::lock_guard<std::mutex> queueLock(queue.m_Mutex);
            queue.m_Jobs.push_back(std::move(job.m_Work));
            return true;
        }
    }
    NRV_LOG(e_CodeError, e_Threads, "Caller thread not found, it probable finished already.");
    return false;
}

size_t ProcessorThread::FlushMainThreadJobs(uint32_t budgetMs)
{
    const uint64_t start = GetMonotonicMilliseconds();
    size_t done = 0;
    while (done < e_MaxMainThreadJobsPerFlush)
    {
        Job job = TakeMainThreadJob();
        if (!job)
            break;
        job();
        ++done;
        // A budget of 0 leaves only the count cap. The time is checked after each job, so one long
        // job can overrun: with a budget of 5 ms and 3 ms jobs, 6 ms after the second job exceeds
        // 5 and stops at two.
        if (budgetMs != 0 && GetMonotonicMilliseconds() - start > budgetMs)
            break;
    }
    return done;
}

bool ProcessorThread::DrainMainThreadJob()
{
    Job job = TakeMainThreadJob();
    if (!job)
        return false;
    job();
    // It runs exactly one job and returns true even when the log line fires because more jobs
    // remain queued.
    if (GetMainThreadJobCount() != 0)
        NRV_LOG(e_CodeError, e_Threads,
                "Trying to flushing main thread job queue but it's getting bigger. Aborting.");
    return true;
}

void ProcessorThread::RegisterMainThread()
{
    ThreadMap& map = GetThreadMap();
    std::lock_guard<std::mutex> lock(map.m_Mutex);
    // Must run on the main thread before any job is addressed to it; otherwise PostJobToThread
    // finds no entry and refuses.
    map.m_Threads[GetCurrentThreadId()] = nullptr;
}

size_t ProcessorThread::GetMainThreadJobCount()
{
    MainThreadQueue& queue = GetMainThreadQueue();
    std::lock_guard<std::mutex> lock(queue.m_Mutex);
    // A snapshot only; other threads may post right after the lock is released.
    return queue.m_Jobs.size();
}

} // namespace nrv
