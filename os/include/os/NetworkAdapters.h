#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace os
{

// One network interface that has at least one usable IPv4 address.
struct AdapterInfo
{
    std::string m_Name;                   // interface name, e.g. "eth0"
    std::string m_Description;            // the name and, where sysfs tells it, the driver: "eth0 (e1000e)"
    std::vector<std::string> m_Addresses; // dotted IPv4 addresses in the system's order, never "0.0.0.0"
    std::string m_MacAddress; // "00-1A-2B-3C-4D-5E"; empty when the interface has no hardware address
    std::string m_Gateway;    // the interface's default gateway, or empty
    std::string m_DhcpServer; // from the DHCP client's lease file; empty when none is found
    bool m_Loopback = false;
};

// Interfaces in the system's order (by index). The loopback interface is listed too, marked as such.
std::vector<AdapterInfo> GetNetworkAdapters();

// Upper-case byte pairs joined by '-'.
std::string FormatMacAddress(const uint8_t* bytes, size_t length);

// The default gateway of an interface from the text of /proc/net/route, or empty.
std::string FindDefaultGateway(std::string_view routeTable, std::string_view interfaceName);

// The DHCP server of a lease in the key=value form of systemd-networkd and NetworkManager's own client
// ("SERVER_ADDRESS=192.168.1.1"), or empty.
std::string ParseKeyValueLease(std::string_view text);
// The DHCP server of the last lease of the interface in a dhclient lease file ("option dhcp-server-identifier
// 192.168.1.1;" inside "lease { ... }"), or empty. A lease that names no interface counts for any.
std::string ParseDhclientLeases(std::string_view text, std::string_view interfaceName);
// The DHCP server that configured the interface, from the lease files of systemd-networkd, NetworkManager or
// dhclient found under root ("/" on a real machine); empty when none is found.
std::string FindDhcpServer(const std::string& root, const std::string& interfaceName,
                           unsigned interfaceIndex);
// "name (driver)" from sysfs under root, or the name alone.
std::string DescribeInterface(const std::string& root, const std::string& interfaceName);

} // namespace os
