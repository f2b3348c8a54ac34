/*
 * Provides per-thread identity (kernel thread id and name), sleep and yield helpers that pulse the
 * watchdog, and Thread, a wrapper around std::thread. Start clears any stop request, marks the
 * thread running, and runs m_function on a new thread that hands its return value back through a
 * promise. RequestStop only sets a flag in the atomic m_Flags, which both threads share. Stop sets
 * that flag, joins, and returns the value.
 */
#include "nrv/Thread.h"

#include <chrono>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "nrv/Assert.h"
#include "nrv/CrashHandler.h"
#include "nrv/Watchdog.h"

namespace nrv
{

namespace
{
thread_local String t_ThreadName;
// Cached per thread; 0 means it has not been fetched yet.
thread_local uint64_t t_ThreadId = 0;

// The kernel keeps 15 bytes of a thread's name; cut at a character boundary.
std::string KernelThreadName(const char* name)
{
    std::string text(name);
    if (text.size() <= 15)
        return text;
    size_t cut = 15;
    // When the cut falls inside a multi-byte UTF-8 character, the loop backs up to that
    // character's first byte. For example, a two-byte character starting at byte 14 makes byte 15
    // a continuation byte, so the cut moves to 14 and drops the character whole.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80)
        --cut;
    return text.substr(0, cut);
}
} // namespace

uint64_t GetCurrentThreadId()
{
    // Only the first call on a thread makes the system call.
    if (t_ThreadId == 0)
        t_ThreadId = static_cast<uint64_t>(syscall(SYS_gettid));
    return t_ThreadId;
}

void SetCurrentThreadName(const char* name)
{
    if (name == nullptr)
        name = "";
    t_ThreadName = name;
    // The terminate handler is process-wide on this platform; the fatal-signal stack is per thread.
    PrepareThreadForCrashes();
    // pthread_setname_np rejects names longer than the kernel keeps, hence the cut; the full name
    // stays in t_ThreadName.
    pthread_setname_np(pthread_self(), KernelThreadName(name).c_str());
}

const String& GetCurrentThreadName()
{
    return t_ThreadName;
}

void ThreadSleep(uint32_t milliseconds)
{
    Watchdog::WatchdogThread::Pulse(milliseconds);
    if (milliseconds == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void ThreadYield()
{
    Watchdog::WatchdogThread::Pulse(0);
    std::this_thread::yield();
    Watchdog::WatchdogThread::Pulse(0);
}

Thread::~Thread()
{
    // Joining here means destroying a running Thread blocks until its function returns.
    Stop();
}

bool Thread::Start()
{
    // A started thread must be stopped, which resets m_thread, before it can be started again.
    if (m_thread.get_id() != std::thread::id())
    {
        AssertFailedMessage("m_thread.get_id() == std::thread::id()", __FILE__, __LINE__,
                            "Attempting to start a null or already running thread!");
        return false;
    }
    if (m_function == nullptr)
    {
        AssertFailedMessage("m_function != nullptr", __FILE__, __LINE__,
                            "Attempting to start a null or already running thread!");
        return false;
    }
    // Clears a stop request left from an earlier run, so the new run does not see it at once.
    m_Flags.fetch_and(~static_cast<uint32_t>(e_StopRequested));
    m_Flags.fetch_or(e_Running);
    std::promise<uint32_t> result;
    // The future is taken before the thread exists, and the promise is moved into the thread.
    m_Result = result.get_future();
    // An exception leaving the body ends the process through the terminate handler, as in any thread.
    m_thread = std::thread(
        [this](std::promise<uint32_t> exitValue)
        {
            const uint32_t value = m_function();
            // The flags are cleared before set_value, so a caller that receives the result also
            // sees the thread as no longer running.
            m_Flags.fetch_and(~static_cast<uint32_t>(e_Running | e_StopRequested));
            exitValue.set_value(value);
        },
        std::move(result));
    return true;
}

void Thread::RequestStop()
{
    m_Flags.fetch_or(e_StopRequested);
}

uint32_t Thread::Stop()
{
    // A thread that was never started, or is already stopped, gives 0 without a join.
    if (m_thread.get_id() == std::thread::id())
        return 0;
    RequestStop();
    m_thread.join();
    // An empty m_thread lets Start run again and makes the destructor's Stop return early.
    m_thread = std::thread();
    return m_Result.valid() ? m_Result.get() : 0;
}

} // namespace nrv
