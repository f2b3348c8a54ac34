#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "nrv/PrintfFormat.h"
#include "nrv/String.h"
#include "nrv/Time.h"

namespace nrv
{

enum DebugLevel : int32_t
{
    e_Info0 = 0,
    e_Info1 = 1,
    e_Info2 = 2,
    e_CodeWarning = 3,
    e_DataWarning = 4,
    e_DataError = 5,
    e_CodeError = 6,
    e_Important = 7,
};

// Display name and Windows console text attribute of each level.
struct InfoLevelDisplay
{
    const char* m_Name;
    uint16_t m_ConsoleColour;
};
inline constexpr int32_t e_DebugLevelCount = 8;
extern const InfoLevelDisplay g_InfoLevelDisplay[e_DebugLevelCount];

// Indices into the code-name table; only the ones this program uses are named.
enum CodeNames : int32_t
{
    e_Root = 0,
    e_Core = 11,
    e_Initialization = 12,
    e_ErrorHandling = 13,
    e_Configuration = 21,
    e_WatchDog = 51,
    e_StdErr = 75,
    e_StdOut = 76,
    e_Main = 77,
    e_BugReport = 127,
    e_DeltaTimer = 193,
    e_IOFIle = 414,
    e_Server = 535,
    e_URLWrapper = 577,
    e_CrashReporter = 605,
    e_Tovrin = 606,
    e_Threads = 619,
    e_CodeNamesCount = 621,
};

struct CodeNameEntry
{
    const char* m_Name;
    int32_t m_DefaultLevel; // kept for the table's sake; the logger does not read it
    int32_t m_Parent;       // -1 for the root
};
// The entry of a category; the root's for an index outside the table.
const CodeNameEntry& GetCodeNameEntry(int32_t category);

// Bits of the log target set an application asks for.
enum LogTargets : uint32_t
{
    e_LogToConsole = 1,
    e_LogToFile = 2,
};

// One queued message, stamped on the caller's thread.
struct LogEntry
{
    Timestamp m_Time;
    std::string m_Message;
    LogEntry* m_Next = nullptr;
    DebugLevel m_Debuglevel = e_Info0;
    CodeNames m_Category = e_Root;
    uint64_t m_ThreadId = 0;
};

class LogAppender;

class LogContext
{
public:
    // The one context, created on first use.
    static LogContext& Get();

    bool IsEnabled(DebugLevel level, CodeNames category) const;

    // The format is checked against the arguments while compiling; a fault in a run-time format logs the
    // format text itself.
    template <typename... Args>
    void Log(DebugLevel level, CodeNames category, PrintfFormat<Args...> format, const Args&... args)
    {
        LogText(level, category, FormatPrintf(format.c_str(), args...));
    }

    // Queues an already formatted message.
    void LogText(DebugLevel level, CodeNames category, std::string text);

    // Sets up the output thread and the appenders for the targets (a LogTargets bit set). Cleaning up at exit
    // writes what is still queued before the log file closes. False when logging already runs.
    bool InitializeLogging(uint32_t targets, bool cleanUpAtExit);
    bool IsInitialized() const;
    // Writes every queued entry, stops the output thread and closes the appenders; logging may start again.
    void Shutdown();

    // Waits until everything queued before the call has reached the appenders. False on timeout or when no
    // output thread runs.
    bool WaitUntilWritten(uint32_t timeoutMs = 5000);

    // The level bits of one category; 0 inherits the parent's. Meant for start-up, before threads log.
    void SetLevelMask(CodeNames category, uint32_t mask);
    uint32_t GetLevelMask(CodeNames category) const;

    void AddAppender(std::unique_ptr<LogAppender> appender);
    std::unique_ptr<LogAppender> RemoveAppender(LogAppender* appender);
    // Path of the open log file; empty without a file appender.
    String GetCurrentLogFile() const;

    // The clock that stamps entries and dates log files; tests replace it to cross midnight at once.
    using Clock = Timestamp (*)();
    void SetClock(Clock clock);
    Timestamp Now() const;

    uint32_t GetServerGroupId() const;
    uint64_t GetMainThreadId() const;
    uint64_t GetQueuedCount() const;
    uint64_t GetWrittenCount() const;

    // Implemented by the logger; declared here so every component shares one calling pattern.
    struct Impl;

private:
    LogContext();
    Impl* m_Impl = nullptr;
};

// The process-wide calls, all forwarding to LogContext::Get().
bool InitializeLogging(uint32_t targets, bool cleanUpAtExit);
String GetCurrentLogFile();

// Writes straight to standard error, bypassing the queue: for code that must not wait on the logger.
void DebugOutputText(const std::string& text);
template <typename... Args> void DebugOutput(PrintfFormat<Args...> format, const Args&... args)
{
    DebugOutputText(FormatPrintf(format.c_str(), args...));
}

} // namespace nrv

// The calling pattern everywhere: ask IsEnabled, then Log.
#define NRV_LOG(level, category, ...)                                                                        \
    do                                                                                                       \
    {                                                                                                        \
        ::nrv::LogContext& nrvLogContext_ = ::nrv::LogContext::Get();                                        \
        if (nrvLogContext_.IsEnabled(level, category))                                                       \
            nrvLogContext_.Log(level, category, __VA_ARGS__);                                                \
    } while (false)
