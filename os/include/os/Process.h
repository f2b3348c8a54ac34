#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace os
{

// Called once per process with its id and the full path of its executable; the path is empty when it cannot
// be read (kernel threads, zombies, other users' processes). Return false to stop the walk. The path
// reference is only valid during the call.
using ProcessCallback = std::function<bool(uint32_t pid, const std::string& imagePath)>;

// Walks every process of the machine; false when the process list cannot be read.
bool EnumerateProcesses(const ProcessCallback& callback);

// Walks only the processes whose ids lie after `after` up to `upTo`, in the order the kernel hands ids out:
// past the largest id it starts again from the smallest. False when the list cannot be read from a given id
// on (the callback may have seen some processes): the caller then walks every process.
bool EnumerateProcessesAfter(uint32_t after, uint32_t upTo, const ProcessCallback& callback);

// The executable path of one process, or empty.
std::string GetProcessImagePath(uint32_t pid);

// For a process that is a shell or another interpreter running a script, the script's absolute path (from its
// command line); empty otherwise. The kernel reports the interpreter as the image of a "#!" script.
std::string GetScriptPath(uint32_t pid, std::string_view imagePath);

// The id the kernel gave the most recent process or thread (last field of /proc/loadavg), 0 when unknown.
// While it stays the same, no process was created: a walk over the processes would find the same ones.
uint32_t GetLastCreatedPid();
uint32_t ParseLastCreatedPid(std::string_view loadavg);

// Times of a process in whole seconds.
struct ProcessTimes
{
    uint64_t m_UptimeSeconds = 0; // since the process was created
    uint64_t m_CpuSeconds = 0;    // user plus system time
    uint64_t m_StartTicks = 0;    // clock ticks after boot: with the process id, it names one process
};

bool GetProcessTimes(uint32_t pid, ProcessTimes& times);

// Memory counters of a process in bytes.
struct ProcessMemory
{
    uint64_t m_ResidentBytes = 0;     // current resident set (the working set)
    uint64_t m_PeakResidentBytes = 0; // peak resident set
    uint64_t m_PrivateBytes = 0;      // private data and stack (the committed private memory)
    uint64_t m_VirtualBytes = 0;      // address space in use
    uint64_t m_PeakVirtualBytes = 0;  // its peak
    uint64_t m_SwapBytes = 0;         // swapped out
    uint64_t m_PageFaults = 0;        // minor plus major faults so far
};

bool GetProcessMemory(uint32_t pid, ProcessMemory& memory);
// The memory lines of a /proc/PID/status text; false when it has no resident set ("VmRSS"), as for kernel
// threads and zombies. The page faults are left at 0 (they live in /proc/PID/stat).
bool ParseProcessStatus(std::string_view status, ProcessMemory& memory);
bool GetOwnProcessMemory(ProcessMemory& memory);

// Asks a process to end with SIGTERM, only when this user may signal it. False (and nothing sent) otherwise.
bool RequestClose(uint32_t pid);

// Ends a process with SIGKILL, under the same rule; for one that ignored RequestClose.
bool ForceEnd(uint32_t pid);

// True when the process exists and is not a zombie waiting to be reaped.
bool IsProcessAlive(uint32_t pid);

// The fields of /proc/PID/stat that the layer reads; the command name may hold blanks and parentheses.
struct ProcStat
{
    char m_State = '?';
    uint64_t m_MinorFaults = 0;
    uint64_t m_MajorFaults = 0;
    uint64_t m_UserTicks = 0;   // clock ticks
    uint64_t m_SystemTicks = 0; // clock ticks
    uint64_t m_StartTicks = 0;  // clock ticks after boot
};

bool ParseProcStat(std::string_view text, ProcStat& stat);

} // namespace os
