#pragma once

#include <cstdint>
#include <string>

#include "nrv/PrintfFormat.h"
#include "nrv/String.h"

namespace nrv
{

// Failed assertions are logged and reported; the caller goes on. Both return true.
bool AssertFailed(const char* condition, const char* file, int line);
bool AssertFailedText(const char* condition, const char* file, int line, const std::string& message);
template <typename... Args>
bool AssertFailedMessage(const char* condition, const char* file, int line, PrintfFormat<Args...> format,
                         const Args&... args)
{
    return AssertFailedText(condition, file, line, FormatPrintf(format.c_str(), args...));
}

// For states the program cannot go on from: logs like AssertFailed, writes out the log and aborts.
[[noreturn]] void AssertFatal(const char* condition, const char* file, int line,
                              const std::string& message = {});

// Whether a debugger traces this process.
bool IsDebuggerAttached();

// What the engine asks crash handling to report. Values of m_Type as the bug server knows them.
enum BugReportType : int32_t
{
    e_BugReportCrash = 0,
    e_BugReportAssertion = 1,
    e_BugReportDeadlock = 3,
    e_BugReportBug = 4,
};

struct BugReportRequest
{
    int32_t m_Type = e_BugReportBug;
    int32_t m_Line = -1;
    String m_File;
    String m_Title;
    String m_Description;
    String m_Email;
    uint64_t m_ThreadId = 0; // the thread whose stack to capture; 0 for the calling thread
};

// Crash handling installs the function that builds and sends reports; until then requests are dropped.
using BugReportHandler = void (*)(const BugReportRequest& request);
void SetBugReportHandler(BugReportHandler handler);
// The one call site every report goes through (assertions, the watchdog). Reentrant calls are dropped.
void RequestBugReport(const BugReportRequest& request);

// Called by Application::Initialize once logging runs: records the user name that reports carry and installs
// the crash handlers (nrv/CrashHandler.h).
void InstallCrashHandlers(const String& userName);
void SetBugReportUserName(const String& userName);
String GetBugReportUserName();

} // namespace nrv

#define NRV_ASSERT(cond)                                                                                     \
    do                                                                                                       \
    {                                                                                                        \
        if (!(cond))                                                                                         \
            ::nrv::AssertFailed(#cond, __FILE__, __LINE__);                                                  \
    } while (false)

#define NRV_ASSERT_MSG(cond, ...)                                                                            \
    do                                                                                                       \
    {                                                                                                        \
        if (!(cond))                                                                                         \
            ::nrv::AssertFailedMessage(#cond, __FILE__, __LINE__, __VA_ARGS__);                              \
    } while (false)

#define NRV_ASSERT_FATAL(cond)                                                                               \
    do                                                                                                       \
    {                                                                                                        \
        if (!(cond))                                                                                         \
            ::nrv::AssertFatal(#cond, __FILE__, __LINE__);                                                   \
    } while (false)
