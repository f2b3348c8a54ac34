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

std::string ReadWholeFile(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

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
        bool whole = (at == 0 || memInfo[at - 1] == '\n') && memInfo.substr(at + key.size()).starts_with(":");
        at += key.size();
        if (!whole)
            continue;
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
        if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != '=')
            continue;
        std::string value;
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
    std::string_view rest = procStat.substr(4, procStat.find('\n') - 4);
    // user nice system idle iowait irq softirq [steal guest guest_nice]; guest time is already in user.
    uint64_t field[7] = {};
    for (uint64_t& value : field)
    {
        if (!NextNumber(rest, value))
            return false;
    }
    const uint64_t tick = 10'000'000 / ticksPerSecond;
    const uint64_t idle = field[3] + field[4];
    times.m_Idle = idle * tick;
    times.m_Kernel = (field[2] + field[5] + field[6] + idle) * tick;
    times.m_User = (field[0] + field[1]) * tick;
    return true;
}

bool GetSystemTimes(SystemTimes& times)
{
    long hz = sysconf(_SC_CLK_TCK);
    return ParseCpuLine(ReadWholeFile("/proc/stat"), hz > 0 ? static_cast<uint64_t>(hz) : 100, times);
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
        result.m_AvailableBytes = free + buffers + cached;
    }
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
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return 0;
    return static_cast<uint64_t>(now.tv_sec);
}

std::string ParseOsReleaseName(std::string_view osRelease)
{
    std::string name = OsReleaseValue(osRelease, "PRETTY_NAME");
    if (!name.empty())
        return name;
    name = OsReleaseValue(osRelease, "NAME");
    std::string version = OsReleaseValue(osRelease, "VERSION");
    if (!name.empty() && !version.empty())
        name += " " + version;
    return name;
}

std::string GetOsVersionText()
{
    std::string name = ParseOsReleaseName(ReadWholeFile("/etc/os-release"));
    if (name.empty())
        name = ParseOsReleaseName(ReadWholeFile("/usr/lib/os-release"));
    utsname system{};
    const bool known = uname(&system) == 0;
    if (name.empty())
        name = known ? system.sysname : "Unknown system";
    if (known)
        name += std::string(" (Kernel ") + system.release + ")";
    return name;
}

} // namespace os
