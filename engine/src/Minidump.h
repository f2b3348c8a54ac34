#pragma once

// Writes a minidump of this process in the Microsoft minidump format, as the Linux crash tools of the field
// (Breakpad's minidump_stackwalk, lldb) read it. Safe in a fatal-signal handler: static storage only.

#include <cstddef>
#include <cstdint>

#include <signal.h>
#include <ucontext.h>

namespace nrv::crash
{

struct DumpThread
{
    uint32_t m_ThreadId = 0;
    const ucontext_t* m_Context = nullptr;
};

struct DumpRequest
{
    // Where to write; rewritten to the name used when that one was taken.
    char* m_Path = nullptr;
    size_t m_PathCapacity = 0;
    // The thread that crashed or asked for the dump, with its context; the signal when there is one.
    DumpThread m_Current;
    const siginfo_t* m_Signal = nullptr;
    // The other threads, stopped while the dump is written.
    const DumpThread* m_Others = nullptr;
    uint32_t m_OtherCount = 0;
};

// Facts that do not change while the process runs (processor, kernel); called when the handlers are
// installed.
void PrepareMinidumpSystemInfo();
// False when the file cannot be created or written; a partly written file is removed. The file is always a
// new one (see CreateNewFile).
bool WriteMinidump(const DumpRequest& request);

} // namespace nrv::crash
