#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace os
{

// Processor times of all processors together since boot, in 100-ns ticks. Shaped like the system-times call
// of the other platform: the kernel time includes the idle time, so the busy part of an interval is (kernel +
// user) - idle.
struct SystemTimes
{
    uint64_t m_Idle = 0;   // idle and waiting for I/O
    uint64_t m_Kernel = 0; // system, interrupts and the idle time
    uint64_t m_User = 0;   // user and nice time
};

bool GetSystemTimes(SystemTimes& times);
// The first "cpu " line of /proc/stat turned into the above; ticksPerSecond is the kernel's USER_HZ.
bool ParseCpuLine(std::string_view procStat, uint64_t ticksPerSecond, SystemTimes& times);

struct PhysicalMemory
{
    uint64_t m_TotalBytes = 0;
    uint64_t m_AvailableBytes = 0;
};

bool GetPhysicalMemory(PhysicalMemory& memory);
bool ParseMemInfo(std::string_view memInfo, PhysicalMemory& memory);

// Whole seconds since the machine started, suspended time included.
uint64_t GetSystemUptimeSeconds();

// "Debian GNU/Linux 12 (bookworm) (Kernel 6.1.0-18-amd64)": the distribution's name from os-release and the
// kernel release.
std::string GetOsVersionText();
// The display name an os-release text gives: PRETTY_NAME, else NAME and VERSION, else empty.
std::string ParseOsReleaseName(std::string_view osRelease);

} // namespace os
