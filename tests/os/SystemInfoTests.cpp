/*
 * Tests the system-information parsers by feeding them fixed text: /proc/stat CPU lines,
 * /proc/meminfo, os-release files and the route table. They also test the CPU load arithmetic and
 * the CpuLoadMeter that keeps the previous sample. The live readers (GetSystemTimes,
 * GetPhysicalMemory, GetOsVersionText, GetNetworkAdapters) are checked only for consistency, since
 * their values depend on the machine.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "TestSupport.h"

#include "os/NetworkAdapters.h"
#include "os/SystemInfo.h"

namespace
{

TEST(SystemTimes, CpuLineMapsToIdleKernelAndUser)
{
    // user nice system idle iowait irq softirq steal guest guest_nice, in 1/100 s
    const char* stat = "cpu  100 20 30 400 50 6 4 9 0 0\ncpu0 1 2 3 4 5 6 7 8 9 10\n";
    os::SystemTimes times;
    // With 100 ticks per second, one tick becomes 100 000 units. Idle is idle plus iowait (400 +
    // 50). Kernel is system, irq, softirq and idle. User is user plus nice (100 + 20). Steal and
    // the guest fields are counted nowhere.
    ASSERT_TRUE(os::ParseCpuLine(stat, 100, times));
    EXPECT_EQ(times.m_Idle, 450u * 100'000);
    EXPECT_EQ(times.m_Kernel, (30u + 6 + 4 + 450) * 100'000); // the idle time is part of the kernel time
    EXPECT_EQ(times.m_User, 120u * 100'000);
    // Only the aggregate "cpu " line is accepted; a per-core line, or a line with too few fields,
    // is rejected.
    EXPECT_FALSE(os::ParseCpuLine("cpu0 1 2 3 4 5 6 7\n", 100, times));
    EXPECT_FALSE(os::ParseCpuLine("cpu  1 2 3\n", 100, times));
}

// The load is the busy share of the passed time: total = Δkernel + Δuser, busy = total − Δidle. In
// "kernel 400 (idle 300) + user 200" the total is 600 and busy is 300, giving 50%. An all-zero
// previous sample means there is no earlier sample and gives 0, where it would otherwise give 50%.
TEST(CpuLoad, BusyShareOfThePassedTime)
{
    auto times = [](uint64_t idle, uint64_t kernel, uint64_t user) {
        return os::SystemTimes{idle, kernel, user};
    };
    struct Case
    {
        os::SystemTimes previous;
        os::SystemTimes current;
        float load;
        const char* what;
    } cases[] = {
        {times(0, 0, 0), times(500, 800, 200), 0.0f, "no earlier sample"},
        {times(100, 200, 100), times(100, 200, 100), 0.0f, "no time passed"},
        {times(100, 200, 100), times(600, 700, 100), 0.0f, "all idle"},
        {times(100, 200, 100), times(100, 300, 200), 100.0f, "all busy"},
        {times(100, 200, 100), times(400, 600, 300), 50.0f, "kernel 400 (idle 300) + user 200"},
        {times(100, 200, 100), times(175, 300, 100), 25.0f, "kernel time alone"},
        // The I/O-wait part of the idle count may step back; unsigned differences would give a huge load.
        {times(500, 800, 100), times(490, 790, 150), 100.0f, "idle counter went back"},
        {times(500, 800, 100), times(900, 700, 150), 0.0f, "idle grew more than the total"},
    };
    for (const Case& test : cases)
        EXPECT_FLOAT_EQ(os::ComputeCpuLoad(test.previous, test.current), test.load) << test.what;
}

TEST(CpuLoad, MeterStartsAtZeroAndKeepsItsSampleOverAFailedRead)
{
    // The four values hold only if each GetLoad reads exactly one line and the constructor reads
    // none. A fifth read would make stats.at throw.
    std::vector<const char*> stats = {"cpu  100 0 100 800 0 0 0 0 0 0\n",   // first: 0%
                                      "cpu  150 0 150 900 0 0 0 0 0 0\n",   // 100 busy of 200: 50%
                                      "garbage\n",                          // failed read: 0%, sample kept
                                      "cpu  250 0 150 1000 0 0 0 0 0 0\n"}; // 100 busy of 200 since the 2nd
    size_t next = 0;
    os::CpuLoadMeter meter([&](os::SystemTimes& times)
                           { return os::ParseCpuLine(stats.at(next++), 100, times); });
    EXPECT_FLOAT_EQ(meter.GetLoad(), 0.0f);
    // Compared with the first sample, user rose by 50 and kernel by 150 (50 system + 100 idle),
    // with idle up by 100. That is a total of 200 with 100 busy, so 50%.
    EXPECT_FLOAT_EQ(meter.GetLoad(), 50.0f);
    EXPECT_FLOAT_EQ(meter.GetLoad(), 0.0f);
    EXPECT_FLOAT_EQ(meter.GetLoad(), 50.0f);
    const float live = os::GetCpuLoad();
    EXPECT_GE(live, 0.0f);
    EXPECT_LE(live, 100.0f);
}

TEST(SystemTimes, LiveSampleIsConsistent)
{
    os::SystemTimes times;
    ASSERT_TRUE(os::GetSystemTimes(times));
    // Kernel time includes idle time, so it can never be less than idle.
    EXPECT_GE(times.m_Kernel, times.m_Idle);
    EXPECT_GT(times.m_Kernel + times.m_User, 0u);
}

TEST(PhysicalMemory, AvailableFromTheEstimateOrFromFreeAndCaches)
{
    os::PhysicalMemory memory;
    // MemAvailable is used when present; kB values are multiplied by 1024.
    ASSERT_TRUE(os::ParseMemInfo("MemTotal:  8000 kB\nMemFree:  1000 kB\nMemAvailable:  5000 kB\n", memory));
    EXPECT_EQ(memory.m_TotalBytes, 8000u * 1024);
    EXPECT_EQ(memory.m_AvailableBytes, 5000u * 1024);
    ASSERT_TRUE(os::ParseMemInfo("MemTotal: 8000 kB\nMemFree: 1000 kB\nBuffers: 200 kB\nCached: 300 kB\n"
                                 "SwapCached: 999 kB\n",
                                 memory));
    // Without MemAvailable, MemFree + Buffers + Cached = 1000 + 200 + 300 = 1500 kB; SwapCached is
    // not counted.
    EXPECT_EQ(memory.m_AvailableBytes, 1500u * 1024);
    // A text without MemTotal is rejected.
    EXPECT_FALSE(os::ParseMemInfo("MemFree: 1 kB\n", memory));
    ASSERT_TRUE(os::GetPhysicalMemory(memory));
    EXPECT_GE(memory.m_TotalBytes, memory.m_AvailableBytes);
}

// Values are unquoted as a shell would: double quotes allow backslash escapes, and single quotes
// keep their content as is. PRETTY_NAME wins over NAME; without it, NAME and VERSION are joined by
// a space. A key matches only at the start of a line, so "XPRETTY_NAME" and the commented line
// both give "".
TEST(OsVersion, NameFromOsReleaseAsTheShellWouldRead)
{
    struct Case
    {
        const char* text;
        const char* name;
    } cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Arch Linux'\n", "Arch Linux"},
        {"PRETTY_NAME=Gentoo\n", "Gentoo"},
        {"PRETTY_NAME=\"Say \\\"hi\\\" \\$5\"\n", "Say \"hi\" $5"},
        {"NAME=Fedora\nVERSION=\"39 (Server)\"\n", "Fedora 39 (Server)"},
        {"NAME=Fedora\n", "Fedora"},
        {"XPRETTY_NAME=no\n# PRETTY_NAME=no\n", ""},
    };
    for (const Case& test : cases)
        EXPECT_EQ(os::ParseOsReleaseName(test.text), test.name) << test.text;
}

TEST(OsVersion, NameAndKernelWithFallbacksNeverEmpty)
{
    const char* debian = "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n";
    // The arguments are two os-release texts, then the system name and the kernel release. The
    // first text wins over the second ("Local"), and the second is used only when the first yields
    // no name. The system name is the last fallback, and "Unknown system" is used when everything
    // is empty.
    EXPECT_EQ(os::ComposeOsVersionText(debian, "", "Linux", "6.1.0-18-amd64"),
              "Debian GNU/Linux 12 (bookworm) (Kernel 6.1.0-18-amd64)");
    EXPECT_EQ(os::ComposeOsVersionText("", debian, "Linux", "6.1.0-18-amd64"),
              "Debian GNU/Linux 12 (bookworm) (Kernel 6.1.0-18-amd64)");
    EXPECT_EQ(os::ComposeOsVersionText("PRETTY_NAME=Local\n", debian, "Linux", "6.1"), "Local (Kernel 6.1)");
    EXPECT_EQ(os::ComposeOsVersionText("", "", "Linux", "6.1.0-18-amd64"), "Linux (Kernel 6.1.0-18-amd64)");
    EXPECT_EQ(os::ComposeOsVersionText("", "", "", ""), "Unknown system");
}

TEST(OsVersion, RealFilesGiveTheDistributionAndTheRunningKernel)
{
    std::string text = os::GetOsVersionText();
    utsname system{};
    ASSERT_EQ(uname(&system), 0);
    // The suffix must carry the running kernel's release as uname reports it.
    EXPECT_TRUE(text.ends_with(std::string(" (Kernel ") + system.release + ")")) << text;
    std::string name = os::ParseOsReleaseName(ostest::ReadFile("/etc/os-release"));
    if (name.empty())
        name = os::ParseOsReleaseName(ostest::ReadFile("/usr/lib/os-release"));
    // If neither os-release file gives a name, only the kernel suffix is checked.
    if (!name.empty())
    {
        EXPECT_TRUE(text.starts_with(name + " (Kernel ")) << text;
    }
}

TEST(NetworkAdapters, MacAddressAsUpperCasePairs)
{
    const uint8_t mac[] = {0x00, 0x1a, 0x2b, 0xc3, 0x4d, 0xff};
    EXPECT_EQ(os::FormatMacAddress(mac, 6), "00-1A-2B-C3-4D-FF");
    // A length of 0 gives an empty text.
    EXPECT_EQ(os::FormatMacAddress(mac, 0), "");
}

TEST(NetworkAdapters, DefaultGatewayOfTheInterface)
{
    const char* routes = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
                         "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\n"
                         "eth1\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\n"
                         "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\n";
    // eth0 has two rows, and only the one whose destination is 00000000 carries a gateway. The
    // gateway is taken from that row, and an interface with no such row gives "".
    EXPECT_EQ(os::FindDefaultGateway(routes, "eth0"), "192.168.0.1");
    EXPECT_EQ(os::FindDefaultGateway(routes, "eth1"), "192.168.1.1");
    EXPECT_EQ(os::FindDefaultGateway(routes, "wlan0"), "");
}

TEST(NetworkAdapters, LoopbackIsListedAndMarkedAndNoAddressIsZero)
{
    bool loopbackSeen = false;
    for (const os::AdapterInfo& adapter : os::GetNetworkAdapters())
    {
        EXPECT_FALSE(adapter.m_Addresses.empty()) << adapter.m_Name;
        for (const std::string& address : adapter.m_Addresses)
            EXPECT_NE(address, "0.0.0.0");
        if (adapter.m_Loopback)
        {
            loopbackSeen = true;
            EXPECT_EQ(adapter.m_Addresses.front(), "127.0.0.1");
            EXPECT_EQ(adapter.m_MacAddress, "00-00-00-00-00-00");
        }
    }
    EXPECT_TRUE(loopbackSeen);
}

} // namespace
