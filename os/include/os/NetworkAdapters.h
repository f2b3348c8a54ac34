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
    std::string m_Name;                   // interface name, e.g. "eth0"; also its description here
    std::vector<std::string> m_Addresses; // dotted IPv4 addresses in the system's order, never "0.0.0.0"
    std::string m_MacAddress; // "00-1A-2B-3C-4D-5E"; empty when the interface has no hardware address
    std::string m_Gateway;    // the interface's default gateway, or empty
    std::string m_DhcpServer; // not known on this platform: always empty
    bool m_Loopback = false;
};

// Interfaces in the system's order (by index). The loopback interface is listed too, marked as such.
std::vector<AdapterInfo> GetNetworkAdapters();

// Upper-case byte pairs joined by '-'.
std::string FormatMacAddress(const uint8_t* bytes, size_t length);

// The default gateway of an interface from the text of /proc/net/route, or empty.
std::string FindDefaultGateway(std::string_view routeTable, std::string_view interfaceName);

} // namespace os
