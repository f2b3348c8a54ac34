/*
 * Collects the machine's network interfaces from getifaddrs, merging each interface's IPv4
 * addresses and link-layer address into one AdapterInfo per name. It then keeps only interfaces
 * with at least one IPv4 address and adds to each its default gateway from the /proc/net/route
 * text, a description and, for non-loopback ones, a DHCP server. FormatMacAddress and
 * FindDefaultGateway work only on the bytes or text they are given, so they can be fed fixed
 * input. Adapters keep the order in which their names first appear in the getifaddrs list.
 */
#include "os/NetworkAdapters.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

namespace os
{

namespace
{

constexpr unsigned e_RouteGatewayFlag = 0x2; // RTF_GATEWAY

// getifaddrs yields one entry per interface and address family, so a linear search by name merges
// them. A new name is appended as an empty entry, which keeps first-seen order.
AdapterInfo& FindOrAdd(std::vector<AdapterInfo>& adapters, const char* name)
{
    for (AdapterInfo& adapter : adapters)
    {
        if (adapter.m_Name == name)
            return adapter;
    }
    adapters.emplace_back().m_Name = name;
    return adapters.back();
}

void AddEntry(std::vector<AdapterInfo>& adapters, const ifaddrs& entry)
{
    // The caller has already skipped entries whose ifa_addr is null, so the dereference is
    // guarded.
    const int family = entry.ifa_addr->sa_family;
    if (family != AF_INET && family != AF_PACKET)
        return;
    AdapterInfo& adapter = FindOrAdd(adapters, entry.ifa_name);
    // This is set again from every entry of the interface; all of its entries carry the same
    // interface flags.
    adapter.m_Loopback = (entry.ifa_flags & IFF_LOOPBACK) != 0;
    if (family == AF_PACKET)
    {
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry.ifa_addr);
        // sll_addr has room for 8 bytes, so the reported length is clamped to 8 before formatting.
        adapter.m_MacAddress = FormatMacAddress(link->sll_addr, std::min<size_t>(link->sll_halen, 8));
        return;
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry.ifa_addr);
    if (address->sin_addr.s_addr == htonl(INADDR_ANY) ||
        !inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)))
        return;
    adapter.m_Addresses.push_back(text);
}

} // namespace

std::string FormatMacAddress(const uint8_t* bytes, size_t length)
{
    std::string text;
    for (size_t i = 0; i < length; ++i)
    {
        char pair[4];
        // A pair of 4 bytes holds "-XX" plus the terminator. For example, bytes 0x00, 0x1A, 0x2B
        // give "00-1A-2B".
        std::snprintf(pair, sizeof(pair), i == 0 ? "%02X" : "-%02X", bytes[i]);
        text += pair;
    }
    return text;
}

std::string FindDefaultGateway(std::string_view routeTable, std::string_view interfaceName)
{
    std::istringstream lines{std::string(routeTable)};
    std::string line;
    std::getline(lines, line); // column titles
    while (std::getline(lines, line))
    {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags;
        // Lines with fewer than four fields, or for another interface, are skipped.
        if (!(fields >> name >> destination >> gateway >> flags) || name != interfaceName)
            continue;
        // Addresses are 32-bit numbers in the machine's byte order, printed in hexadecimal.
        if (destination != "00000000" || (std::strtoul(flags.c_str(), nullptr, 16) & e_RouteGatewayFlag) == 0)
            continue;
        // The hex text is the address as it lies in memory, so it can be handed to inet_ntop
        // unchanged. On a little-endian machine "0101A8C0" gives 192.168.1.1.
        in_addr address{static_cast<in_addr_t>(std::strtoul(gateway.c_str(), nullptr, 16))};
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &address, text, sizeof(text)))
            return text;
    }
    // Empty when the interface has no default route through a gateway.
    return {};
}

std::vector<AdapterInfo> GetNetworkAdapters()
{
    std::vector<AdapterInfo> adapters;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return adapters;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
    {
        if (entry->ifa_addr != nullptr && entry->ifa_name != nullptr)
            AddEntry(adapters, *entry);
    }
    freeifaddrs(list);

    // The route file is read once for all adapters. If it cannot be read, the text is empty and
    // every gateway comes out empty.
    std::ifstream routeFile("/proc/net/route");
    std::ostringstream routes;
    routes << routeFile.rdbuf();
    std::vector<AdapterInfo> usable;
    for (AdapterInfo& adapter : adapters)
    {
        if (adapter.m_Addresses.empty())
            continue; // an interface without an address (down, or IPv6 only) is no choice for the server
        adapter.m_Gateway = FindDefaultGateway(routes.str(), adapter.m_Name);
        adapter.m_Description = DescribeInterface("/", adapter.m_Name);
        // if_nametoindex gives 0 for an interface that is gone by now.
        if (!adapter.m_Loopback)
            adapter.m_DhcpServer =
                FindDhcpServer("/", adapter.m_Name, if_nametoindex(adapter.m_Name.c_str()));
        usable.push_back(std::move(adapter));
    }
    return usable;
}

} // namespace os
