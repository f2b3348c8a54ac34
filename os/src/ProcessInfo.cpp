/*
 * Reads small /proc files into stack buffers owned by the caller and parses them as string views.
 * The stat file gives state, faults, CPU ticks and start time, status gives memory sizes, and
 * loadavg gives the last created pid. The parsers take text, so they can be used on fixed input,
 * while the Get functions read, parse and turn clock ticks into whole seconds. The views point
 * into the caller's buffer and are valid only while it lives. The same pid guards as elsewhere
 * protect the SIGTERM and SIGKILL senders.
 */
#include "os/Process.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include "nrv/Log.h"

namespace os
{

namespace
{

// Reads a small /proc file whole; false when it cannot be opened or is empty.
bool ReadProcFile(const char* path, char* buffer, size_t size, std::string_view& text)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t used = 0;
    // read may return fewer bytes than asked, so it loops until end of file, an error or a full
    // buffer. EINTR is retried, and anything past size is cut.
    while (used < size)
    {
        ssize_t got = read(fd, buffer + used, size - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        used += static_cast<size_t>(got);
    }
    close(fd);
    text = std::string_view(buffer, used);
    // An open failure and an empty file both give false. An error after some bytes still gives
    // true with the partial text.
    return used > 0;
}

bool ReadPidFile(uint32_t pid, const char* name, char* buffer, size_t size, std::string_view& text)
{
    if (pid == 0)
        return false;
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%u/%s", pid, name);
    return ReadProcFile(path, buffer, size, text);
}

// Splits off the next blank-separated field.
std::string_view NextField(std::string_view& rest)
{
    // Only blanks and tabs are skipped before a field, while a blank, tab or newline ends it. For
    // example, "  12 kB\n" gives "12" and leaves " kB\n".
    size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos)
    {
        rest = {};
        return {};
    }
    size_t end = rest.find_first_of(" \t\n", start);
    std::string_view field = rest.substr(start, end == std::string_view::npos ? rest.npos : end - start);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    return field;
}

bool ToNumber(std::string_view text, uint64_t& value)
{
    // The whole view must be digits. "12kB", "-1" and "" fail, and a value too large for 64 bits
    // fails with result_out_of_range.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
}

// The value of one "Key:   1234 kB" line of /proc/PID/status, in bytes.
bool StatusKilobytes(std::string_view status, std::string_view key, uint64_t& bytes)
{
    size_t at = 0;
    while ((at = status.find(key, at)) != std::string_view::npos)
    {
        // The key must start a line and be followed directly by ':'. Otherwise the search moves on
        // past that match.
        bool lineStart = at == 0 || status[at - 1] == '\n';
        at += key.size();
        if (!lineStart || at >= status.size() || status[at] != ':')
            continue;
        // When the last line has no newline, find returns npos and the substring runs to the end
        // of the text.
        std::string_view rest = status.substr(at + 1, status.find('\n', at) - at - 1);
        uint64_t kilobytes = 0;
        // The first matching line decides: if its number is bad, the result is false without
        // searching further.
        if (!ToNumber(NextField(rest), kilobytes))
            return false;
        // For example, "VmRSS:   1234 kB" gives 1234 * 1024 = 1263616 bytes.
        bytes = kilobytes * 1024;
        return true;
    }
    return false;
}

uint64_t TicksPerSecond()
{
    // This is computed once. If sysconf fails, 100 ticks per second is assumed.
    static const long s_Ticks = sysconf(_SC_CLK_TCK);
    return s_Ticks > 0 ? static_cast<uint64_t>(s_Ticks) : 100;
}

} // namespace

bool ParseProcStat(std::string_view text, ProcStat& stat)
{
    // The command name sits in parentheses and may itself hold ") ", so the last ')' ends it.
    size_t close = text.rfind(')');
    if (close == std::string_view::npos || text.find('(') > close)
        return false;
    // After the ')' the first field is the state, field 3, and the loop reads fields 4 to 22 into
    // fields[i - 4]. Minor faults, field 10, land in fields[6], and fields past 22 are ignored.
    std::string_view rest = text.substr(close + 1);
    uint64_t fields[20] = {}; // fields 4 to 22 of the line
    std::string_view state = NextField(rest);
    if (state.size() != 1)
        return false;
    for (int i = 4; i <= 22; ++i)
    {
        std::string_view field = NextField(rest);
        uint64_t value = 0;
        // Only the counters read below must be unsigned; others (priority, nice) may be negative.
        if (!ToNumber(field, value) && (i == 10 || i == 12 || i == 14 || i == 15 || i == 22))
            return false;
        // An unneeded field that is not a number is stored as 0.
        fields[i - 4] = value;
    }
    stat.m_State = state[0];
    stat.m_MinorFaults = fields[10 - 4];
    stat.m_MajorFaults = fields[12 - 4];
    stat.m_UserTicks = fields[14 - 4];
    stat.m_SystemTicks = fields[15 - 4];
    stat.m_StartTicks = fields[22 - 4];
    return true;
}

uint32_t ParseLastCreatedPid(std::string_view loadavg)
{
    // "0.76 1.00 1.52 2/345 27851": three load averages, running/total tasks, then the last pid.
    std::string_view rest = loadavg;
    std::string_view field;
    // This keeps the fifth field. A sixth field means the format differs, so the result is 0.
    for (int i = 0; i < 5; ++i)
        field = NextField(rest);
    uint64_t pid = 0;
    // 0 is returned for any failure: a missing, non-numeric or over-large pid.
    if (!NextField(rest).empty() || !ToNumber(field, pid) || pid > UINT32_MAX)
        return 0;
    return static_cast<uint32_t>(pid);
}

uint32_t GetLastCreatedPid()
{
    char buffer[128];
    std::string_view text;
    if (!ReadProcFile("/proc/loadavg", buffer, sizeof(buffer), text))
        return 0;
    return ParseLastCreatedPid(text);
}

bool GetProcessTimes(uint32_t pid, ProcessTimes& times)
{
    char buffer[1024];
    std::string_view text;
    ProcStat stat;
    if (!ReadPidFile(pid, "stat", buffer, sizeof(buffer), text) || !ParseProcStat(text, stat))
        return false;
    // The start time counts clock ticks since boot, suspend included: the boot-time clock is its match.
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return false;
    const uint64_t hz = TicksPerSecond();
    // At 100 ticks per second and a boot clock of 5000.25 s, this gives 500000 + 25 = 500025
    // ticks. tv_nsec * hz stays well inside 64 bits.
    const uint64_t nowTicks =
        static_cast<uint64_t>(now.tv_sec) * hz + static_cast<uint64_t>(now.tv_nsec) * hz / 1'000'000'000ULL;
    // A process started at tick 400025 has run (500025 - 400025) / 100 = 1000 s. A start tick
    // ahead of now, from rounding, gives 0.
    times.m_UptimeSeconds = nowTicks > stat.m_StartTicks ? (nowTicks - stat.m_StartTicks) / hz : 0;
    // Fractions are dropped, so 250 ticks of CPU time are 2 seconds.
    times.m_CpuSeconds = (stat.m_UserTicks + stat.m_SystemTicks) / hz;
    times.m_StartTicks = stat.m_StartTicks;
    return true;
}

bool ParseProcessStatus(std::string_view status, ProcessMemory& memory)
{
    // The values are built in a local and copied out only on success, so memory is untouched on
    // failure.
    ProcessMemory result;
    // Kernel threads and zombies have no address space and so no "VmRSS" line.
    if (!StatusKilobytes(status, "VmRSS", result.m_ResidentBytes))
        return false;
    // A missing optional line leaves that field at ProcessMemory's default.
    StatusKilobytes(status, "VmHWM", result.m_PeakResidentBytes);
    StatusKilobytes(status, "VmSize", result.m_VirtualBytes);
    StatusKilobytes(status, "VmPeak", result.m_PeakVirtualBytes);
    StatusKilobytes(status, "VmSwap", result.m_SwapBytes);
    uint64_t data = 0, stack = 0;
    StatusKilobytes(status, "VmData", data);
    StatusKilobytes(status, "VmStk", stack);
    // For example, VmData 2048 kB plus VmStk 132 kB gives 2232320 bytes.
    result.m_PrivateBytes = data + stack;
    memory = result;
    return true;
}

bool GetProcessMemory(uint32_t pid, ProcessMemory& memory)
{
    char buffer[8192];
    std::string_view status;
    ProcessMemory result;
    // The status values are already copied into result, so the buffer can be reused for the stat
    // text below.
    if (!ReadPidFile(pid, "status", buffer, sizeof(buffer), status) || !ParseProcessStatus(status, result))
        return false;
    ProcStat stat;
    std::string_view statText;
    if (ReadPidFile(pid, "stat", buffer, sizeof(buffer), statText) && ParseProcStat(statText, stat))
        result.m_PageFaults = stat.m_MinorFaults + stat.m_MajorFaults;
    memory = result;
    return true;
}

bool GetOwnProcessMemory(ProcessMemory& memory)
{
    return GetProcessMemory(static_cast<uint32_t>(getpid()), memory);
}

namespace
{
bool SendSignal(uint32_t pid, int signal, const char* name)
{
    // 0 would signal our own process group and values past INT_MAX turn negative: never pass those to kill().
    if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX))
        return false;
    const pid_t target = static_cast<pid_t>(pid);
    // Probing with signal 0 first keeps a process that is simply gone out of the log; only a
    // failed real send is logged.
    if (kill(target, 0) != 0)
        return false;
    if (kill(target, signal) != 0)
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Core, "Cannot send %s to process %u: %s", name, pid,
                std::strerror(errno));
        return false;
    }
    return true;
}
} // namespace

bool RequestClose(uint32_t pid)
{
    // SIGTERM can be caught or ignored by the target, so true does not mean it ends.
    return SendSignal(pid, SIGTERM, "SIGTERM");
}

bool ForceEnd(uint32_t pid)
{
    // SIGKILL cannot be caught.
    return SendSignal(pid, SIGKILL, "SIGKILL");
}

bool IsProcessAlive(uint32_t pid)
{
    char buffer[1024];
    std::string_view text;
    ProcStat stat;
    if (!ReadPidFile(pid, "stat", buffer, sizeof(buffer), text) || !ParseProcStat(text, stat))
        return false;
    // 'Z' (zombie) and 'X' (dead) count as ended. An unreadable or unparsable stat, as for a
    // vanished process or pid 0, also gives false.
    return stat.m_State != 'Z' && stat.m_State != 'X';
}

} // namespace os
