/*
 * Assertion failures log a line, stop in an attached debugger and hand a BugReportRequest to the
 * handler set at run time. The fatal form then flushes the log and aborts. Reports run one at a
 * time per thread, and the report user name sits behind its own mutex.
 */
#include "nrv/Assert.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "nrv/Log.h"

namespace nrv
{

namespace
{
std::atomic<BugReportHandler> s_BugReportHandler{nullptr};
// Per thread, so one thread's report never blocks another thread's.
thread_local bool t_InBugReport = false;

// Function-local statics are built on first use, so calls made during static initialization find
// them ready.
std::mutex& UserNameMutex()
{
    static std::mutex s_Mutex;
    return s_Mutex;
}

String& BugReportUserName()
{
    static String s_UserName;
    return s_UserName;
}

void ReportAssertion(const char* condition, const char* file, int line, const std::string& message)
{
    // SIGTRAP stops a debugger at the failure before the report starts.
    if (IsDebuggerAttached())
        std::raise(SIGTRAP);
    BugReportRequest request;
    request.m_Type = e_BugReportAssertion;
    request.m_Line = line;
    request.m_File = file;
    request.m_Title = condition;
    request.m_Description = message;
    RequestBugReport(request);
}
} // namespace

bool AssertFailed(const char* condition, const char* file, int line)
{
    NRV_LOG(e_Important, e_Server, "%s(%d): ASSERTION FAILED: \"%s\"", file, line, condition);
    ReportAssertion(condition, file, line, std::string());
    return true;
}

bool AssertFailedText(const char* condition, const char* file, int line, const std::string& message)
{
    NRV_LOG(e_Important, e_Server, "%s(%d): ASSERTION FAILED: \"%s\" - %s", file, line, condition, message);
    ReportAssertion(condition, file, line, message);
    return true;
}

void AssertFatal(const char* condition, const char* file, int line, const std::string& message)
{
    // An empty message picks the plain form, so the log line has no trailing dash and text.
    if (message.empty())
        AssertFailed(condition, file, line);
    else
        AssertFailedText(condition, file, line, message);
    // The log file is the only trace of why the process ended: write it out before aborting.
    LogContext::Get().Shutdown();
    std::abort();
}

bool IsDebuggerAttached()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        // From "TracerPid:\t0", strtol skips the blanks after the 10-character prefix; a non-zero
        // id means a tracer is attached.
        if (line.rfind("TracerPid:", 0) == 0)
            return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
    }
    // A missing file or line counts as no debugger.
    return false;
}

void SetBugReportHandler(BugReportHandler handler)
{
    s_BugReportHandler.store(handler);
}

void RequestBugReport(const BugReportRequest& request)
{
    BugReportHandler handler = s_BugReportHandler.load();
    // An assertion raised while a report is being built must not start another one.
    if (handler == nullptr || t_InBugReport)
        return;
    t_InBugReport = true;
    handler(request);
    t_InBugReport = false;
}

void SetBugReportUserName(const String& userName)
{
    std::lock_guard<std::mutex> lock(UserNameMutex());
    BugReportUserName() = userName;
}

String GetBugReportUserName()
{
    std::lock_guard<std::mutex> lock(UserNameMutex());
    return BugReportUserName();
}

} // namespace nrv
