#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <thread>

#include "nrv/String.h"

namespace nrv
{

// The operating system's id of the calling thread (gettid), as log lines and the watchdog print it.
uint64_t GetCurrentThreadId();

// Names the calling thread: its own name text and the kernel's name (cut to 15 bytes) that debuggers show.
void SetCurrentThreadName(const char* name);
const String& GetCurrentThreadName();

// Sleeps, first moving a watched thread's heartbeat past the sleep; 0 only yields.
void ThreadSleep(uint32_t milliseconds);
// Yields the processor, pulsing the heartbeat before and after.
void ThreadYield();

// A thread with a cooperative stop: the body polls IsStopRequested between rounds of work.
class Thread
{
public:
    enum Flags : uint32_t
    {
        e_Running = 1,
        e_StopRequested = 2,
    };

    Thread() = default;
    explicit Thread(std::function<uint32_t()> function) : m_function(std::move(function)) {}
    // Stops and joins a running thread. Derived classes stop it first, while their members still exist.
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // False, with an assertion, when the thread runs already or has no body.
    bool Start();
    // Asks the body to end and joins it; the body's exit value, 0 when nothing was started.
    uint32_t Stop();
    // Sets the stop bit without waiting.
    void RequestStop();

    bool IsRunning() const { return (m_Flags.load() & e_Running) != 0; }
    bool IsStopRequested() const { return (m_Flags.load() & e_StopRequested) != 0; }

protected:
    std::function<uint32_t()> m_function;

private:
    std::atomic<uint32_t> m_Flags{0};
    std::thread m_thread;
    std::future<uint32_t> m_Result;
};

} // namespace nrv
