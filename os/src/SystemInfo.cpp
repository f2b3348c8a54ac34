/*
 * Reads CPU time totals, memory figures, uptime and an operating-system name from the Linux /proc
 * files, the boot clock and the os-release files. Each Get function only reads its source and
 * passes the text to a Parse or Compose function that holds the logic, so those functions can be
 * fed prepared text. CPU load needs two samples: CpuLoadMeter keeps the previous SystemTimes under
 * a mutex, ComputeCpuLoad compares it with the new one, and GetCpuLoad shares one such meter
 * across the process.
 */
#include "os/SystemInfo.h"

#include <charconv>
#include <ctime>
#include <fstream>
#include <sstream>

#include <sys/utsname.h>
#include <unistd.h>

#include "os/CommandWords.h"

namespace os
{

namespace
{

// A missing or unreadable file yields an empty string, which the parsers below either reject or
// treat as having no values.
std::string ReadWholeFile(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Skips spaces and tabs, reads one unsigned decimal number and leaves rest just after it; fails at
// end of text, on a non-digit or when the number overflows 64 bits, and rest may then already have
// lost its leading blanks.
bool NextNumber(std::string_view& rest, uint64_t& value)
{
    size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return false;
    rest.remove_prefix(start);
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc{})
        return false;
    rest.remove_prefix(static_cast<size_t>(end - rest.data()));
    return true;
}

// The value of "Key: 1234 kB" in /proc/meminfo, in bytes.
bool MemInfoBytes(std::string_view memInfo, std::string_view key, uint64_t& bytes)
{
    size_t at = 0;
    while ((at = memInfo.find(key, at)) != std::string_view::npos)
    {
        // A match counts only at a line start and directly before a colon, so a search for Cached
        // skips the SwapCached line and finds the Cached: line.
        bool whole = (at == 0 || memInfo[at - 1] == '\n') && memInfo.substr(at + key.size()).starts_with(":");
        at += key.size();
        if (!whole)
            continue;
        // at + 1 steps over the colon; for "MemTotal:   16384 kB" the number is 16384, giving
        // 16777216 bytes.
        std::string_view rest = memInfo.substr(at + 1);
        uint64_t kilobytes = 0;
        if (!NextNumber(rest, kilobytes))
            return false;
        bytes = kilobytes * 1024;
        return true;
    }
    return false;
}

// The text after KEY= on its own line, unquoted as a shell would.
std::string OsReleaseValue(std::string_view text, std::string_view key)
{
    size_t at = 0;
    while (at < text.size())
    {
        size_t end = text.find('\n', at);
        std::string_view line = text.substr(at, end == std::string_view::npos ? text.npos : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        // Requires KEY followed at once by '=', so VERSION does not match a VERSION_ID= line and
        // NAME does not match PRETTY_NAME=; the first matching line wins, even when its value is
        // empty.
        if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != '=')
            continue;
        std::string value;
        // The words are joined with single spaces.
        for (const std::string& word : SplitCommandWords(line.substr(key.size() + 1)))
            value += (value.empty() ? "" : " ") + word;
        return value;
    }
    return {};
}

} // namespace

bool ParseCpuLine(std::string_view procStat, uint64_t ticksPerSecond, SystemTimes& times)
{
    if (!procStat.starts_with("cpu ") || ticksPerSecond == 0)
        return false;
    // Only the first line, the total over all CPUs, is read; the four characters skipped are "cpu
    // ".
    std::string_view rest = procStat.substr(4, procStat.find('\n') - 4);
    // user nice system idle iowait irq softirq [steal guest guest_nice]; guest time is already in user.
    uint64_t field[7] = {};
    for (uint64_t& value : field)
    {
        if (!NextNumber(rest, value))
            return false;
    }
    // Converts ticks to 100-nanosecond units: at 100 ticks per second one tick is 100000 units,
    // that is 10 ms.
    const uint64_t tick = 10'000'000 / ticksPerSecond;
    const uint64_t idle = field[3] + field[4];
    times.m_Idle = idle * tick;
    // Kernel time includes idle and iowait, so kernel plus user is the whole elapsed CPU time;
    // ComputeCpuLoad relies on this.
    times.m_Kernel = (field[2] + field[5] + field[6] + idle) * tick;
    times.m_User = (field[0] + field[1]) * tick;
    return true;
}

bool GetSystemTimes(SystemTimes& times)
{
    long hz = sysconf(_SC_CLK_TCK);
    // A failing or zero sysconf result falls back to 100 ticks per second.
    return ParseCpuLine(ReadWholeFile("/proc/stat"), hz > 0 ? static_cast<uint64_t>(hz) : 100, times);
}

float ComputeCpuLoad(const SystemTimes& previous, const SystemTimes& current)
{
    // Zero idle time in the previous sample is taken as no baseline yet, so the result is 0.
    if (previous.m_Idle == 0)
        return 0.0f;
    // Counters that went backwards count as no time passed rather than wrapping around.
    auto passed = [](uint64_t before, uint64_t after) { return after > before ? after - before : 0; };
    const uint64_t total =
        passed(previous.m_Kernel, current.m_Kernel) + passed(previous.m_User, current.m_User);
    const uint64_t idle = passed(previous.m_Idle, current.m_Idle);
    if (total == 0 || idle >= total)
        return 0.0f;
    // Example: kernel up 80, user up 50 and idle up 50 give a total of 130 and a load of 80 * 100
    // / 130, about 61.5.
    return static_cast<float>(total - idle) * 100.0f / static_cast<float>(total);
}

float CpuLoadMeter::GetLoad()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    SystemTimes now;
    // A missing or failing source keeps the previous sample, so the next good reading is compared
    // with it.
    if (!m_Source || !m_Source(now))
        return 0.0f;
    const float load = ComputeCpuLoad(m_Previous, now);
    m_Previous = now;
    return load;
}

float GetCpuLoad()
{
    // One meter for the whole process: each call's load covers the time since the last call from
    // any caller.
    static CpuLoadMeter s_Meter;
    return s_Meter.GetLoad();
}

bool ParseMemInfo(std::string_view memInfo, PhysicalMemory& memory)
{
    PhysicalMemory result;
    if (!MemInfoBytes(memInfo, "MemTotal", result.m_TotalBytes))
        return false;
    if (!MemInfoBytes(memInfo, "MemAvailable", result.m_AvailableBytes))
    {
        // Kernels before 3.14 have no estimate; free plus the caches is the usual stand-in.
        uint64_t free = 0, buffers = 0, cached = 0;
        MemInfoBytes(memInfo, "MemFree", free);
        MemInfoBytes(memInfo, "Buffers", buffers);
        MemInfoBytes(memInfo, "Cached", cached);
        // Fields that are missing count as zero.
        result.m_AvailableBytes = free + buffers + cached;
    }
    // memory is written only on success.
    memory = result;
    return true;
}

bool GetPhysicalMemory(PhysicalMemory& memory)
{
    return ParseMemInfo(ReadWholeFile("/proc/meminfo"), memory);
}

uint64_t GetSystemUptimeSeconds()
{
    timespec now{};
    // CLOCK_BOOTTIME includes time spent suspended; a failing clock gives 0.
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return 0;
    return static_cast<uint64_t>(now.tv_sec);
}

std::string ParseOsReleaseName(std::string_view osRelease)
{
    std::string name = OsReleaseValue(osRelease, "PRETTY_NAME");
    // PRETTY_NAME wins; otherwise the result is NAME with VERSION appended, NAME alone, or empty
    // when NAME is missing.
    if (!name.empty())
        return name;
    name = OsReleaseValue(osRelease, "NAME");
    std::string version = OsReleaseValue(osRelease, "VERSION");
    if (!name.empty() && !version.empty())
        name += " " + version;
    return name;
}

std::string ComposeOsVersionText(std::string_view etcOsRelease, std::string_view libOsRelease,
                                 std::string_view systemName, std::string_view kernelRelease)
{
    // os-release in /etc takes precedence; /usr/lib holds the vendor's copy.
    std::string name = ParseOsReleaseName(etcOsRelease);
    if (name.empty())
        name = ParseOsReleaseName(libOsRelease);
    // Example: no os-release name, system name Linux and release r give "Linux (Kernel r)".
    if (name.empty())
        name = systemName.empty() ? "Unknown system" : std::string(systemName);
    if (!kernelRelease.empty())
        name += " (Kernel " + std::string(kernelRelease) + ")";
    return name;
}

std::string GetOsVersionText()
{
    utsname system{};
    // When uname fails both strings are empty, giving "Unknown system" with no kernel part.
    const bool known = uname(&system) == 0;
    return ComposeOsVersionText(ReadWholeFile("/etc/os-release"), ReadWholeFile("/usr/lib/os-release"),
                                known ? system.sysname : "", known ? system.release : "");
}

} // namespace os
