// The readers of the kernel's and the DHCP clients' text files on arbitrary text: /proc/PID/stat,
// /proc/PID/status, /proc/PID/maps, /proc/net/route, lease files, /proc/stat, /proc/meminfo, os-release.
// Input: an interface name line, then the file's text (every reader gets the same text).

#include "FuzzLogging.h"
#include "FuzzSupport.h"
#include "os/NetworkAdapters.h"
#include "os/Process.h"
#include "os/ProcessDetails.h"
#include "os/SystemInfo.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    const std::string_view interfaceName = input.Line();
    const std::string_view text = input.Rest();

    os::ProcStat stat;
    if (os::ParseProcStat(text, stat))
        FUZZ_CHECK(stat.m_State != '?' || text.find('?') != std::string_view::npos);

    os::ProcessMemory memory;
    memory.m_PageFaults = 5;
    if (os::ParseProcessStatus(text, memory))
        FUZZ_CHECK(memory.m_PageFaults == 0);
    else
        FUZZ_CHECK(memory.m_PageFaults == 5); // untouched

    for (const std::string& file : os::ParseMappedFiles(text))
    {
        FUZZ_CHECK(!file.empty() && file.front() == '/');
        FUZZ_CHECK(file.find('\n') == std::string::npos);
    }

    const std::string gateway = os::FindDefaultGateway(text, interfaceName);
    FUZZ_CHECK(gateway.size() <= 15);
    const std::string keyValueServer = os::ParseKeyValueLease(text);
    FUZZ_CHECK(keyValueServer.size() <= 15);
    const std::string dhclientServer = os::ParseDhclientLeases(text, interfaceName);
    FUZZ_CHECK(dhclientServer.size() <= 15);

    os::SystemTimes times;
    (void)os::ParseCpuLine(text, 100, times);
    os::PhysicalMemory physical;
    (void)os::ParseMemInfo(text, physical);
    (void)os::ParseOsReleaseName(text);
    (void)os::ComposeOsVersionText(text, interfaceName, "Linux", "6.1.0");
    return 0;
}
