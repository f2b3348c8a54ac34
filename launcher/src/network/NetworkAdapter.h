#pragma once

#include <cstdint>
#include <vector>

#include "nrv/String.h"

// One network adapter that has at least one usable IPv4 address.
struct NetworkAdapter
{
    std::vector<nrv::String> m_Addresses; // dotted IPv4, in the system's order; no "0.0.0.0", no loopback
    nrv::String m_MacAddress;             // "00-1A-2B-3C-4D-5E"
    nrv::String m_Description;            // what an operator recognises: "eth0 (e1000e)"
    nrv::String m_Gateway;                // the first default gateway, or empty
    nrv::String m_DhcpServer;             // empty unless DHCP configured the adapter
};

// The machine's adapters in the system's order. Loopback is left out: players never reach it.
std::vector<NetworkAdapter> GetNetworkAdapters();

// The flat index (over all addresses of all adapters, in order) of the first address equal to the text, or
// -1.
int32_t FindAddressIndex(const std::vector<NetworkAdapter>& adapters, const nrv::String& address);
// The address at a flat index and its adapter; null for an index that names none.
const NetworkAdapter* FindAddressAt(const std::vector<NetworkAdapter>& adapters, int32_t index,
                                    nrv::String& address);
// One entry per address, in flat order: "192.168.1.20 on eth0 (e1000e)".
std::vector<nrv::String> ListAddressEntries(const std::vector<NetworkAdapter>& adapters);
