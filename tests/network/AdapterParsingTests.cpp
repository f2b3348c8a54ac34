/*
 * Tests the readers of DHCP lease files, sysfs interface details, the kernel route table and MAC
 * addresses against fixture text. The parsers take text and return an address string, with an
 * empty string for no result. FindDhcpServer and DescribeInterface take a file-system root, so
 * FakeRoot builds a temporary tree with the expected paths and removes it on destruction.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "os/NetworkAdapters.h"

namespace fs = std::filesystem;

namespace
{
// A fake file-system root for the lease and sysfs readers.
class FakeRoot
{
public:
    FakeRoot()
    {
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array rather
        // than a literal pointer.
        char pattern[] = "/tmp/tovrin-root-XXXXXX";
        m_Path = mkdtemp(pattern);
    }
    ~FakeRoot() { fs::remove_all(m_Path); }
    void Write(const std::string& relative, const std::string& text) const
    {
        fs::create_directories((m_Path / relative).parent_path());
        // Binary mode writes the text byte for byte, with no newline translation.
        std::ofstream(m_Path / relative, std::ios::binary) << text;
    }
    void Link(const std::string& relative, const std::string& target) const
    {
        fs::create_directories((m_Path / relative).parent_path());
        // Builds a driver link the way sysfs does, pointing at the driver's directory.
        fs::create_directory_symlink(target, m_Path / relative);
    }
    std::string Path() const { return m_Path.string(); }

private:
    fs::path m_Path;
};

// Only SERVER_ADDRESS is the answer: ADDRESS and ROUTER are never returned, as the tests show.
const char* const c_NetworkdLease = "# This is private data. Do not parse.\n"
                                    "ADDRESS=192.168.1.20\n"
                                    "NETMASK=255.255.255.0\n"
                                    "ROUTER=192.168.1.1\n"
                                    "SERVER_ADDRESS=192.168.1.2\n"
                                    "T1=43200\n";

const char* const c_DhclientLeases = "default-duid \"\\000\\001\";\n"
                                     "lease {\n"
                                     "  interface \"eth0\";\n"
                                     "  fixed-address 10.0.0.5;\n"
                                     "  option routers 10.0.0.1;\n"
                                     "  option dhcp-server-identifier 10.0.0.253;\n"
                                     "  renew 3 2024/03/06 10:00:00;\n"
                                     "}\n"
                                     "lease {\n"
                                     "  interface \"wlan0\";\n"
                                     "  option dhcp-server-identifier 172.16.0.1;\n"
                                     "}\n"
                                     "lease {\n"
                                     "  interface \"eth0\";\n"
                                     "  option dhcp-server-identifier 10.0.0.254;\n"
                                     "}\n";
} // namespace

TEST(DhcpLeaseParsing, KeyValueLeaseGivesTheServerAddress)
{
    EXPECT_EQ(os::ParseKeyValueLease(c_NetworkdLease), "192.168.1.2");
    // CRLF line ends are accepted.
    EXPECT_EQ(os::ParseKeyValueLease("ADDRESS=10.1.1.1\r\nSERVER_ADDRESS=10.1.1.254\r\n"), "10.1.1.254");
    // An address without a SERVER_ADDRESS key gives no server.
    EXPECT_EQ(os::ParseKeyValueLease("ADDRESS=192.168.1.20\n"), "");
    EXPECT_EQ(os::ParseKeyValueLease("SERVER_ADDRESS=not-an-address\n"), "");
    EXPECT_EQ(os::ParseKeyValueLease(""), "");
}

// The newest lease of the interface counts; a lease naming no interface (a per-interface file) counts for
// any.
TEST(DhcpLeaseParsing, DhclientLeaseOfTheInterface)
{
    EXPECT_EQ(os::ParseDhclientLeases(c_DhclientLeases, "eth0"), "10.0.0.254");
    EXPECT_EQ(os::ParseDhclientLeases(c_DhclientLeases, "wlan0"), "172.16.0.1");
    EXPECT_EQ(os::ParseDhclientLeases(c_DhclientLeases, "eth1"), "");
    // The lease names no interface, so it counts for eth7 as well.
    EXPECT_EQ(os::ParseDhclientLeases("lease {\n option dhcp-server-identifier 10.9.9.9;\n}\n", "eth7"),
              "10.9.9.9");
    // Cut short before its closing brace, or with a bad address: no server.
    EXPECT_EQ(os::ParseDhclientLeases(
                  "lease {\n interface \"eth0\";\n option dhcp-server-identifier 1.2.3.4;\n", "eth0"),
              "");
    EXPECT_EQ(os::ParseDhclientLeases("lease {\n option dhcp-server-identifier 1.2.3;\n}\n", "eth0"), "");
}

// A damaged lease file: an address followed by a zero byte and garbage is no address at all.
TEST(DhcpLeaseParsing, AddressWithAZeroByteIsRefused)
{
    using namespace std::string_view_literals;
    // The sv literals keep the embedded zero byte and the text after it; a plain literal would end
    // at the \0.
    EXPECT_EQ(os::ParseKeyValueLease("SERVER_ADDRESS=192.168.1.1\0\x15OUTER=19\n"sv), "");
    EXPECT_EQ(os::ParseKeyValueLease("SERVER_ADDRESS=192.168.1.1\0\n"sv), "");
    EXPECT_EQ(
        os::ParseDhclientLeases("lease {\n option dhcp-server-identifier 10.0.0.1\0junk;\n}\n"sv, "eth0"),
        "");
}

TEST(DhcpLeaseParsing, LeaseFilesOfEachClientAreFound)
{
    FakeRoot root;
    root.Write("run/systemd/netif/leases/4", c_NetworkdLease);
    root.Write("var/lib/NetworkManager/internal-5f1c-wlan0.lease", "SERVER_ADDRESS=172.16.5.1\n");
    root.Write("var/lib/NetworkManager/dhclient-77aa-eth2.lease", c_DhclientLeases);
    root.Write("var/lib/dhcp/dhclient.eth0.leases", c_DhclientLeases);
    // The networkd file is named by interface index 4, so it is found whatever the interface name.
    EXPECT_EQ(os::FindDhcpServer(root.Path(), "eth1", 4), "192.168.1.2");
    // The NetworkManager internal lease is matched by the interface name ending its file name.
    EXPECT_EQ(os::FindDhcpServer(root.Path(), "wlan0", 9), "172.16.5.1");
    EXPECT_EQ(os::FindDhcpServer(root.Path(), "eth0", 2), "10.0.0.254");
    // Neither the index nor the name matches any file.
    EXPECT_EQ(os::FindDhcpServer(root.Path(), "eth9", 12), "");
    // An address set by hand has no lease at all.
    EXPECT_EQ(os::FindDhcpServer(root.Path() + "/missing", "eth0", 2), "");
}

TEST(AdapterDescription, DriverOrKindFromSysfs)
{
    FakeRoot root;
    // The bind file creates the driver directory that the link then points at.
    root.Write("bus/pci/drivers/e1000e/bind", "");
    root.Link("sys/class/net/eth0/device/driver", root.Path() + "/bus/pci/drivers/e1000e");
    root.Write("sys/class/net/br0/uevent", "DEVTYPE=bridge\nINTERFACE=br0\nIFINDEX=5\n");
    root.Write("sys/class/net/dummy0/uevent", "INTERFACE=dummy0\n");
    EXPECT_EQ(os::DescribeInterface(root.Path(), "eth0"), "eth0 (e1000e)");
    // With no driver link, the uevent DEVTYPE supplies the kind.
    EXPECT_EQ(os::DescribeInterface(root.Path(), "br0"), "br0 (bridge)");
    EXPECT_EQ(os::DescribeInterface(root.Path(), "dummy0"), "dummy0");
    EXPECT_EQ(os::DescribeInterface(root.Path(), "gone0"), "gone0");
}

// Only routes to 0.0.0.0 through a gateway count; the first one of the interface wins.
TEST(RouteTableParsing, FirstDefaultGatewayOfTheInterface)
{
    // The header and the garbage line are skipped. The first row has a zero gateway and lacks the
    // gateway flag, so it does not count. Of the two rows that remain, the earlier one wins, and
    // its hex gateway reads in reverse byte order.
    const char* routes = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
                         "eth0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\n"
                         "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\n"
                         "eth0\t00000000\t0201A8C0\t0003\t0\t0\t200\t00000000\n"
                         "garbage line\n";
    EXPECT_EQ(os::FindDefaultGateway(routes, "eth0"), "192.168.1.1");
    EXPECT_EQ(os::FindDefaultGateway("", "eth0"), "");
}

TEST(MacAddressFormat, UpperCasePairsJoinedByDashes)
{
    const uint8_t mac[] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0xfe};
    EXPECT_EQ(os::FormatMacAddress(mac, 6), "00-1A-2B-3C-4D-FE");
    // A length of zero gives an empty string.
    EXPECT_EQ(os::FormatMacAddress(mac, 0), "");
}
