#pragma once

#include <cstdint>

#include "nrv/Assert.h"
#include "nrv/String.h"

namespace nrv
{

// InstallCrashHandlers (declared with the assertions) records what reports need, reserves their memory and
// handles the fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) and std::terminate: a crash logs,
// writes a minidump, reports and ends the process with the signal.

// Gives the calling thread its own stack for fatal-signal handlers, so a stack overflow can still be
// reported. SetCurrentThreadName calls it; the stack is released when the thread ends.
void PrepareThreadForCrashes();

// Builds, keeps (as an .xml file next to its minidump) and sends one report; the send result: 0 accepted,
// 1 no answer in time, 2 bad answer, 3 refused or failed, 4 no connection, 5 host unknown. Reports from
// several threads are sent one after the other.
int SubmitBugReport(const BugReportRequest& request);

// The terminate handler: logs "Something called std::terminate()" and then reports and ends as a crash.
[[noreturn]] void HandleTerminate();

// Ends the process at once with the code after half a second, the log written out first.
[[noreturn]] void ForceExit(int exitCode);

// Bounds of one connection try (5 s) and of waiting for the bug server's answer (60 s); tests shorten them.
void SetBugReportBounds(uint32_t connectTimeoutMs, uint32_t readTimeoutMs);
// Where minidumps and kept reports go instead of the executable's folder; empty restores that. For tests.
void SetBugReportFolder(const String& folder);
// Paths of the last report's files; empty when none was written.
String GetLastMinidumpPath();
String GetLastReportPath();
// Reports as if no stack could be captured: for tests.
void DisableStackCapture();

} // namespace nrv
