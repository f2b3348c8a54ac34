#include "NetworkAdapter.h"

#include "os/NetworkAdapters.h"

using nrv::String;

namespace
{
bool IsLoopbackAddress(const std::string& address)
{
    return address.rfind("127.", 0) == 0;
}
} // namespace

std::vector<NetworkAdapter> GetNetworkAdapters()
{
    std::vector<NetworkAdapter> adapters;
    for (const os::AdapterInfo& info : os::GetNetworkAdapters())
    {
        if (info.m_Loopback)
            continue;
        NetworkAdapter adapter;
        for (const std::string& address : info.m_Addresses)
        {
            if (address != "0.0.0.0" && !IsLoopbackAddress(address))
                adapter.m_Addresses.emplace_back(address);
        }
        if (adapter.m_Addresses.empty())
            continue;
        adapter.m_MacAddress = info.m_MacAddress;
        // An adapter with an empty description is shown under its system name instead.
        adapter.m_Description = info.m_Description.empty() ? info.m_Name : info.m_Description;
        adapter.m_Gateway = info.m_Gateway;
        adapter.m_DhcpServer = info.m_DhcpServer;
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

int32_t FindAddressIndex(const std::vector<NetworkAdapter>& adapters, const String& address)
{
    int32_t index = 0;
    for (const NetworkAdapter& adapter : adapters)
    {
        for (const String& candidate : adapter.m_Addresses)
        {
            if (candidate == address)
                return index;
            ++index;
        }
    }
    return -1;
}

const NetworkAdapter* FindAddressAt(const std::vector<NetworkAdapter>& adapters, int32_t index,
                                    String& address)
{
    if (index < 0)
        return nullptr;
    for (const NetworkAdapter& adapter : adapters)
    {
        if (static_cast<size_t>(index) < adapter.m_Addresses.size())
        {
            address = adapter.m_Addresses[static_cast<size_t>(index)];
            return &adapter;
        }
        // This steps down through the adapters by their address counts. With adapters of 2 and 3
        // addresses, index 3 becomes 1 at the second adapter and names its second address.
        index -= static_cast<int32_t>(adapter.m_Addresses.size());
    }
    return nullptr;
}

std::vector<String> ListAddressEntries(const std::vector<NetworkAdapter>& adapters)
{
    std::vector<String> entries;
    for (const NetworkAdapter& adapter : adapters)
    {
        for (const String& address : adapter.m_Addresses)
            entries.push_back(address + " on " + adapter.m_Description);
    }
    return entries;
}
