#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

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

// The processor load in percent over the interval between two samples: the busy share of the processor time
// that passed. 0 when there is no earlier sample (its idle time is 0) or no time passed. Counters that went
// backwards (the kernel's I/O-wait count may) count as no time, and the result stays within 0 to 100.
float ComputeCpuLoad(const SystemTimes& previous, const SystemTimes& current);

// The processor load since the previous reading; the first reading gives 0. Any thread may ask.
class CpuLoadMeter
{
public:
    using Source = std::function<bool(SystemTimes&)>;
    explicit CpuLoadMeter(Source source = GetSystemTimes) : m_Source(std::move(source)) {}
    // A failed read answers 0 and keeps the previous sample.
    float GetLoad();

private:
    std::mutex m_Mutex;
    Source m_Source;
    SystemTimes m_Previous;
};

// The process-wide meter on /proc/stat.
float GetCpuLoad();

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
// The text above from its sources: the two os-release texts (either may be empty) and the kernel's system
// name and release (empty when unknown). Never empty.
std::string ComposeOsVersionText(std::string_view etcOsRelease, std::string_view libOsRelease,
                                 std::string_view systemName, std::string_view kernelRelease);
// The display name an os-release text gives: PRETTY_NAME, else NAME and VERSION, else empty.
std::string ParseOsReleaseName(std::string_view osRelease);

} // namespace os
