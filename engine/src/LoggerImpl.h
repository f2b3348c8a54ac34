#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "nrv/Log.h"
#include "nrv/LogAppender.h"

namespace nrv
{

struct LogContext::Impl
{
    static constexpr uint64_t e_MaxEntriesWithoutOutput = 100'000;

    // No code holds m_QueueMutex and m_AppenderMutex at once: appenders and assertions may log while writing.
    std::mutex m_QueueMutex;
    std::condition_variable m_Wake;    // work for the output thread: a first entry, a stop or a flush
    std::condition_variable m_Written; // a pass has ended
    LogEntry* m_Head = nullptr;
    LogEntry* m_Tail = nullptr;
    uint64_t m_QueuedCount = 0;
    uint64_t m_WrittenCount = 0;
    bool m_FlushAfterBatch = false;
    bool m_Stop = false;
    bool m_WakeRequested = false;
    bool m_AtExitRegistered = false;
    bool m_DebuggerEcho = false;
    std::atomic<bool> m_Initialized{false};

    mutable std::mutex m_AppenderMutex;
    std::vector<std::unique_ptr<LogAppender>> m_Appenders;

    std::mutex m_LifeMutex; // serialises start and shutdown
    std::thread m_Thread;

    std::array<std::atomic<uint32_t>, e_CodeNamesCount> m_Masks{};
    std::atomic<Clock> m_Clock{&Timestamp::Now};
    uint32_t m_ServerGroupId = 0;
    uint64_t m_MainThreadId = 0;
};

// The output thread's body and one pass of it (also run by Shutdown after the thread has ended).
void RunLoggerOutputThread(LogContext& context, LogContext::Impl& impl);
void WriteLogBatch(LogContext& context, LogContext::Impl& impl, LogEntry* batch);

} // namespace nrv
