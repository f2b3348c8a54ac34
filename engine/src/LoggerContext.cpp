/*
 * Runs a process-wide logging context: any thread queues entries, and one output thread hands them
 * to the appenders. LogText appends to a singly linked list guarded by m_QueueMutex. m_QueuedCount
 * and m_WrittenCount count entries queued and entries already passed on, and WaitUntilWritten
 * compares the two. InitializeLogging creates appenders and starts the thread; Shutdown stops it,
 * writes leftovers and destroys the appenders, after which logging can be started again. IsEnabled
 * uses a per-category level mask, falling back to parent categories while a mask is 0, and lets
 * every level through before initialization.
 */
#include "nrv/Log.h"

#include <chrono>
#include <clocale>
#include <cstdlib>

#include "nrv/Assert.h"
#include "nrv/LogAppender.h"
#include "nrv/Thread.h"

#include "LoggerImpl.h"

namespace nrv
{

namespace
{
void CleanUpLoggingAtExit()
{
    LogContext::Get().Shutdown();
}
} // namespace

LogContext::LogContext() : m_Impl(new Impl)
{
    // The root mask has bits 0 to 7 set. Any category whose chain of parents holds only zero masks
    // therefore inherits levels 0 through 7.
    m_Impl->m_Masks[e_Root].store(0xff);
    m_Impl->m_MainThreadId = GetCurrentThreadId();
}

LogContext& LogContext::Get()
{
    // Never destroyed: threads and static destructors may still log while the process ends.
    static LogContext* s_Context = new LogContext;
    return *s_Context;
}

// Walks up the parent chain until a nonzero mask is found and tests the level's bit in it.
// Example: a category with mask 0 whose parent has mask 0b101 allows levels 0 and 2. Levels from
// 32 up are refused because the mask has 32 bits. Before initialization the answer is always true,
// so early entries are queued rather than lost.
bool LogContext::IsEnabled(DebugLevel level, CodeNames category) const
{
    if (category < 0 || category >= e_CodeNamesCount)
    {
        AssertFailed("category < e_CodeNamesCount", __FILE__, __LINE__);
        return false;
    }
    if (!m_Impl->m_Initialized.load(std::memory_order_acquire))
        return true;
    if (level < 0 || level >= 32)
        return false;
    int32_t index = category;
    uint32_t mask = m_Impl->m_Masks[index].load(std::memory_order_relaxed);
    while (mask == 0)
    {
        index = GetCodeNameEntry(index).m_Parent;
        if (index < 0)
            return false;
        mask = m_Impl->m_Masks[index].load(std::memory_order_relaxed);
    }
    return (mask >> level) & 1u;
}

// The queue owns the entry from here on, and WriteLogBatch deletes it after writing. Only the
// entry that makes the list non-empty notifies m_Wake.
void LogContext::LogText(DebugLevel level, CodeNames category, std::string text)
{
    LogEntry* entry = new LogEntry;
    entry->m_Time = m_Impl->m_Clock.load()();
    entry->m_Message = std::move(text);
    entry->m_Debuglevel = level;
    entry->m_Category = category;
    entry->m_ThreadId = GetCurrentThreadId();

    {
        std::lock_guard<std::mutex> lock(m_Impl->m_QueueMutex);
        // Without an output thread nothing empties the queue; a program that never starts logging must not
        // grow.
        if (!m_Impl->m_Initialized.load() &&
            m_Impl->m_QueuedCount - m_Impl->m_WrittenCount >= Impl::e_MaxEntriesWithoutOutput)
        {
            delete entry;
            return;
        }
        ++m_Impl->m_QueuedCount;
        if (m_Impl->m_Tail != nullptr)
        {
            m_Impl->m_Tail->m_Next = entry;
            m_Impl->m_Tail = entry;
            return; // the output thread is already awake for the entries before
        }
        m_Impl->m_Head = m_Impl->m_Tail = entry;
    }
    m_Impl->m_Wake.notify_all();
}

// Returns false when the output thread is already running. The appenders are built before any lock
// is taken.
bool LogContext::InitializeLogging(uint32_t targets, bool cleanUpAtExit)
{
    std::lock_guard<std::mutex> life(m_Impl->m_LifeMutex);
    if (m_Impl->m_Thread.joinable())
        return false;

    // Numbers always print with '.', whatever the user's locale.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");

    std::vector<std::unique_ptr<LogAppender>> appenders;
    if (targets & e_LogToConsole)
        appenders.push_back(std::make_unique<StdoutAppender>());
    if (targets & e_LogToFile)
        appenders.push_back(std::make_unique<LogFileAppender>());

    // The two locks are taken one after the other, never nested, so no order between them matters.
    {
        std::lock_guard<std::mutex> appenderLock(m_Impl->m_AppenderMutex);
        for (auto& appender : appenders)
            m_Impl->m_Appenders.push_back(std::move(appender));
    }
    {
        std::lock_guard<std::mutex> lock(m_Impl->m_QueueMutex);
        m_Impl->m_FlushAfterBatch = true;
        if (cleanUpAtExit && !m_Impl->m_AtExitRegistered)
            m_Impl->m_AtExitRegistered = std::atexit(&CleanUpLoggingAtExit) == 0;
        m_Impl->m_Stop = false;
        m_Impl->m_Initialized.store(true, std::memory_order_release);
    }
    // The thread starts only after m_Initialized is set. Entries queued earlier, up to the cap,
    // form its first batch.
    m_Impl->m_Thread = std::thread([this] { RunLoggerOutputThread(*this, *m_Impl); });
    return true;
}

bool LogContext::IsInitialized() const
{
    return m_Impl->m_Initialized.load();
}

// Does nothing when no thread runs or when the output thread itself calls it, since a thread
// cannot join itself.
void LogContext::Shutdown()
{
    std::lock_guard<std::mutex> life(m_Impl->m_LifeMutex);
    if (!m_Impl->m_Thread.joinable() || m_Impl->m_Thread.get_id() == std::this_thread::get_id())
        return;
    {
        std::lock_guard<std::mutex> lock(m_Impl->m_QueueMutex);
        m_Impl->m_Stop = true;
    }
    m_Impl->m_Wake.notify_all();
    m_Impl->m_Thread.join();

    // The thread's last pass may have missed entries queued while it ended: write them here.
    LogEntry* rest = nullptr;
    uint64_t queued = 0;
    {
        std::lock_guard<std::mutex> lock(m_Impl->m_QueueMutex);
        rest = m_Impl->m_Head;
        m_Impl->m_Head = m_Impl->m_Tail = nullptr;
        queued = m_Impl->m_QueuedCount;
        // From here IsEnabled passes everything again and LogText applies the pre-start cap, as
        // before initialization.
        m_Impl->m_Initialized.store(false);
        m_Impl->m_Stop = false;
    }
    WriteLogBatch(*this, *m_Impl, rest);

    std::vector<std::unique_ptr<LogAppender>> appenders;
    {
        std::lock_guard<std::mutex> lock(m_Impl->m_AppenderMutex);
        appenders.swap(m_Impl->m_Appenders);
    }
    // The appenders are destroyed here with no lock held. Any logging their destructors do cannot
    // deadlock on these mutexes.
    appenders.clear();
    {
        std::lock_guard<std::mutex> lock(m_Impl->m_QueueMutex);
        // Uses the count taken with the leftovers, so every waiter whose target was at or below it
        // is released.
        m_Impl->m_WrittenCount = queued;
    }
    m_Impl->m_Written.notify_all();
}

// Takes the current queued count as a target and asks the output thread to skip its 100 ms
// gathering. It then waits until the written count reaches the target. Example: with 10 queued and
// 7 written, it waits for a pass that brings m_WrittenCount to at least 10. Returns false when
// logging is not running or the timeout expires.
bool LogContext::WaitUntilWritten(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_Impl->m_QueueMutex);
    if (!m_Impl->m_Initialized.load())
        return false;
    const uint64_t target = m_Impl->m_QueuedCount;
    m_Impl->m_WakeRequested = true;
    m_Impl->m_Wake.notify_all();
    return m_Impl->m_Written.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                      [&] { return m_Impl->m_WrittenCount >= target; });
}

// Out-of-range categories are ignored. A mask of 0 makes the category inherit from its parent.
void LogContext::SetLevelMask(CodeNames category, uint32_t mask)
{
    if (category >= 0 && category < e_CodeNamesCount)
        m_Impl->m_Masks[category].store(mask);
}

uint32_t LogContext::GetLevelMask(CodeNames category) const
{
    if (category < 0 || category >= e_CodeNamesCount)
        return 0;
    return m_Impl->m_Masks[category].load();
}

void LogContext::AddAppender(std::unique_ptr<LogAppender> appender)
{
    if (appender == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_Impl->m_AppenderMutex);
    m_Impl->m_Appenders.push_back(std::move(appender));
}

// Hands ownership back to the caller. The result is null when the pointer is not registered.
std::unique_ptr<LogAppender> LogContext::RemoveAppender(LogAppender* appender)
{
    std::lock_guard<std::mutex> lock(m_Impl->m_AppenderMutex);
    for (auto it = m_Impl->m_Appenders.begin(); it != m_Impl->m_Appenders.end(); ++it)
    {
        if (it->get() != appender)
            continue;
        std::unique_ptr<LogAppender> removed = std::move(*it);
        m_Impl->m_Appenders.erase(it);
        return removed;
    }
    return nullptr;
}

// Only the first file appender is considered, and an empty string is returned when its file is not
// open.
String LogContext::GetCurrentLogFile() const
{
    std::lock_guard<std::mutex> lock(m_Impl->m_AppenderMutex);
    for (const auto& appender : m_Impl->m_Appenders)
    {
        if (appender->GetType() != LogAppender::e_LogFile)
            continue;
        const auto* file = static_cast<const LogFileAppender*>(appender.get());
        return file->IsOpen() ? file->GetPath() : String();
    }
    return String();
}

// Passing null restores Timestamp::Now. The clock is read for each entry as it is queued.
void LogContext::SetClock(Clock clock)
{
    m_Impl->m_Clock.store(clock != nullptr ? clock : &Timestamp::Now);
}

Timestamp LogContext::Now() const
{
    return m_Impl->m_Clock.load()();
}

uint32_t LogContext::GetServerGroupId() const
{
    return m_Impl->m_ServerGroupId;
}

uint64_t LogContext::GetMainThreadId() const
{
    return m_Impl->m_MainThreadId;
}

uint64_t LogContext::GetQueuedCount() const
{
    std::lock_guard<std::mutex> lock(m_Impl->m_QueueMutex);
    return m_Impl->m_QueuedCount;
}

uint64_t LogContext::GetWrittenCount() const
{
    std::lock_guard<std::mutex> lock(m_Impl->m_QueueMutex);
    return m_Impl->m_WrittenCount;
}

bool InitializeLogging(uint32_t targets, bool cleanUpAtExit)
{
    return LogContext::Get().InitializeLogging(targets, cleanUpAtExit);
}

String GetCurrentLogFile()
{
    return LogContext::Get().GetCurrentLogFile();
}

} // namespace nrv
