#include <string>

#include <gtest/gtest.h>

#include "os/NetworkAdapters.h"
#include "os/SystemInfo.h"

namespace
{

TEST(SystemTimes, CpuLineMapsToIdleKernelAndUser)
{
    // user nice system idle iowait irq softirq steal guest guest_nice, in 1/100 s
    const char* stat = "cpu  100 20 30 400 50 6 4 9 0 0\ncpu0 1 2 3 4 5 6 7 8 9 10\n";
    os::SystemTimes times;
    ASSERT_TRUE(os::ParseCpuLine(stat, 100, times));
    EXPECT_EQ(times.m_Idle, 450u * 100'000);
    EXPECT_EQ(times.m_Kernel, (30u + 6 + 4 + 450) * 100'000); // the idle time is part of the kernel time
    EXPECT_EQ(times.m_User, 120u * 100'000);
    EXPECT_FALSE(os::ParseCpuLine("cpu0 1 2 3 4 5 6 7\n", 100, times));
    EXPECT_FALSE(os::ParseCpuLine("cpu  1 2 3\n", 100, times));
}

TEST(SystemTimes, LiveSampleIsConsistent)
{
    os::SystemTimes times;
    ASSERT_TRUE(os::GetSystemTimes(times));
    EXPECT_GE(times.m_Kernel, times.m_Idle);
    EXPECT_GT(times.m_Kernel + times.m_User, 0u);
}

TEST(PhysicalMemory, AvailableFromTheEstimateOrFromFreeAndCaches)
{
    os::PhysicalMemory memory;
    ASSERT_TRUE(os::ParseMemInfo("MemTotal:  8000 kB\nMemFree:  1000 kB\nMemAvailable:  5000 kB\n", memory));
    EXPECT_EQ(memory.m_TotalBytes, 8000u * 1024);
    EXPECT_EQ(memory.m_AvailableBytes, 5000u * 1024);
    ASSERT_TRUE(os::ParseMemInfo("MemTotal: 8000 kB\nMemFree: 1000 kB\nBuffers: 200 kB\nCached: 300 kB\n"
                                 "SwapCached: 999 kB\n",
                                 memory));
    EXPECT_EQ(memory.m_AvailableBytes, 1500u * 1024);
    EXPECT_FALSE(os::ParseMemInfo("MemFree: 1 kB\n", memory));
    ASSERT_TRUE(os::GetPhysicalMemory(memory));
    EXPECT_GE(memory.m_TotalBytes, memory.m_AvailableBytes);
}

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
    EXPECT_NE(os::GetOsVersionText().find(" (Kernel "), std::string::npos);
}

TEST(NetworkAdapters, MacAddressAsUpperCasePairs)
{
    const uint8_t mac[] = {0x00, 0x1a, 0x2b, 0xc3, 0x4d, 0xff};
    EXPECT_EQ(os::FormatMacAddress(mac, 6), "00-1A-2B-C3-4D-FF");
    EXPECT_EQ(os::FormatMacAddress(mac, 0), "");
}

TEST(NetworkAdapters, DefaultGatewayOfTheInterface)
{
    const char* routes = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
                         "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\n"
                         "eth1\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\n"
                         "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\n";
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
