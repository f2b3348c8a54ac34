#include "nrv/LogAppender.h"

#include <chrono>

#include "nrv/Assert.h"
#include "nrv/Thread.h"

#include "LoggerImpl.h"

namespace nrv
{

namespace
{
// Whether a byte continues a UTF-8 sequence; a cut must not fall before one.
bool IsContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}
} // namespace

bool BuildLogLine(const LogEntry& entry, std::string& line)
{
    line.clear();
    if (entry.m_Debuglevel < 0 || entry.m_Debuglevel >= e_DebugLevelCount)
        return false;
    line += g_InfoLevelDisplay[entry.m_Debuglevel].m_Name;
    line += ": ";
    if (entry.m_Category != e_Root)
    {
        line += GetCodeNameEntry(entry.m_Category).m_Name;
        line += " - ";
    }
    else
        line += "[NOCATEGORYPLEASEFIXMENOW] ";

    const std::string& message = entry.m_Message;
    const bool endsInNewline = !message.empty() && message.back() == '\n';
    const size_t limit = e_LogLineBufferSize - 1; // the terminating zero of the buffer
    if (line.size() + message.size() + (endsInNewline ? 0 : 2) <= limit)
    {
        line += message;
        if (!endsInNewline)
            line += "\r\n";
        return true;
    }
    size_t cut = limit - line.size() - 3 - 2; // "..." and "\r\n"
    while (cut > 0 && IsContinuationByte(message[cut]))
        --cut;
    line.append(message, 0, cut);
    line += "...\r\n";
    return true;
}

void WriteLogBatch(LogContext& context, LogContext::Impl& impl, LogEntry* batch)
{
    if (batch == nullptr)
        return;
    std::string line;
    line.reserve(e_LogLineBufferSize);
    uint32_t badLevels = 0;
    {
        std::lock_guard<std::mutex> lock(impl.m_AppenderMutex);
        for (LogEntry* entry = batch; entry != nullptr;)
        {
            if (BuildLogLine(*entry, line))
            {
                for (const auto& appender : impl.m_Appenders)
                {
                    if (appender->m_Enabled)
                        appender->Write(*entry, line, context);
                }
            }
            else
                ++badLevels;
            LogEntry* next = entry->m_Next;
            delete entry;
            entry = next;
        }
        for (const auto& appender : impl.m_Appenders)
            appender->EndBatch();
        if (impl.m_FlushAfterBatch)
        {
            for (const auto& appender : impl.m_Appenders)
                appender->Flush();
        }
    }
    // Reported once the appender lock is released: the report itself logs.
    for (uint32_t i = 0; i < badLevels; ++i)
        AssertFailed("currentEntry->m_Debuglevel < ARRAY_SIZE(g_InfoLevelDisplay)", __FILE__, __LINE__);
}

void RunLoggerOutputThread(LogContext& context, LogContext::Impl& impl)
{
    SetCurrentThreadName("Logger Output Thread");
    std::unique_lock<std::mutex> lock(impl.m_QueueMutex);
    for (;;)
    {
        const bool stopping = impl.m_Stop;
        LogEntry* batch = impl.m_Head;
        impl.m_Head = impl.m_Tail = nullptr;
        const uint64_t taken = impl.m_QueuedCount;
        impl.m_WakeRequested = false;
        lock.unlock();

        WriteLogBatch(context, impl, batch);

        lock.lock();
        impl.m_WrittenCount = taken;
        impl.m_Written.notify_all();
        if (stopping)
            break;
        // Asleep while there is nothing to write. The first entry wakes the thread, which then collects for
        // 100 ms so that a burst becomes one write; a stop or a waiting reader starts the pass at once.
        impl.m_Wake.wait(lock, [&] { return impl.m_Stop || impl.m_WakeRequested || impl.m_Head != nullptr; });
        impl.m_Wake.wait_for(lock, std::chrono::milliseconds(100),
                             [&] { return impl.m_Stop || impl.m_WakeRequested; });
    }
}

} // namespace nrv
