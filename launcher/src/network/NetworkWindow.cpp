// The window's network controls: the adapter list, the external address, "Select", the port test and its
// indicators.
#include <arpa/inet.h>

#include "DiagnosticsService.h"
#include "NetworkAdapter.h"
#include "PortTest.h"
#include "Tovrin.h"
#include "nrv/StringUtils.h"

namespace
{
// A result that is not tested, or any unknown value, shows the grey light.
int32_t IndicatorIcon(int32_t result)
{
    switch (result)
    {
    case e_PortAccessible:
        return IDI_LIGHT_GREEN;
    case e_PortNotAccessible:
        return IDI_LIGHT_RED;
    default:
        return IDI_LIGHT_GREY;
    }
}

bool IsIpv4Address(const String& text)
{
    // inet_pton with AF_INET accepts only the dotted four-part form, so host names, "localhost"
    // and empty text all fail.
    in_addr parsed{};
    return inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}
} // namespace

void Tovrin::RefreshNetworkInformation()
{
    m_Adapters = m_ListAdapters();
    const std::vector<String> entries = ListAddressEntries(m_Adapters);
    ComboReset(IDC_ADAPTERS);
    for (const String& entry : entries)
        ComboAddString(IDC_ADAPTERS, entry);
    // The previous selection is kept only while it still names an entry in the rebuilt combo;
    // otherwise it falls back to the first entry. An empty list leaves the combo with no
    // selection.
    if (m_SelectedAdapter < 0 || static_cast<size_t>(m_SelectedAdapter) >= entries.size())
        m_SelectedAdapter = 0;
    if (!entries.empty())
        ComboSetCurSel(IDC_ADAPTERS, m_SelectedAdapter);
    // This blocks the window until the request ends or its time-outs run out. With no service set,
    // it returns the unknown text at once.
    m_ExternalIp = FetchExternalIp(GetWebServiceUrl());
}

void Tovrin::ShowNetworkInformation()
{
    SetControlText(IDC_EXTERNAL_IP, "External IP: " + m_ExternalIp);
    String address;
    // When the index names no address, m_LocalIp and the MAC label keep whatever they held before.
    if (const NetworkAdapter* adapter = FindAddressAt(m_Adapters, m_SelectedAdapter, address))
    {
        m_LocalIp = address;
        m_MacAddress = adapter->m_MacAddress;
        SetControlText(IDC_MAC_ADDRESS, "Mac/Hardware Address: " + m_MacAddress);
    }
}

int32_t Tovrin::FindAddressIndex(const String& address) const
{
    return ::FindAddressIndex(m_Adapters, address);
}

void Tovrin::SelectAdapterByAddress(const String& address)
{
    // Text that is not an IPv4 address, or that no adapter holds, leaves both the stored selection
    // and the combo unchanged.
    if (!IsIpv4Address(address))
        return;
    const int32_t index = FindAddressIndex(address);
    if (index < 0)
        return;
    m_SelectedAdapter = index;
    ComboSetCurSel(IDC_ADAPTERS, index);
}

void Tovrin::OnAdapterSelected()
{
    // The combo's row number is also the flat address index, because its rows come from
    // ListAddressEntries in the same order.
    m_SelectedAdapter = ComboGetCurSel(IDC_ADAPTERS);
    ShowNetworkInformation();
}

// "Select" takes the chosen entry's address as the multihome address.
void Tovrin::OnSelectAdapterClicked()
{
    std::string entry = ComboGetLBText(IDC_ADAPTERS, ComboGetCurSel(IDC_ADAPTERS));
    // Entries read "ADDRESS on DESCRIPTION", so the address is the text before the first space.
    // The check below catches an entry that does not start that way, such as a read with no row
    // selected.
    const String address = nrv::StringUtils::SplitFirst(entry, ' ');
    if (!IsIpv4Address(address))
    {
        ShowMessageBox(
            MB_ICONERROR,
            "Something strange happened: The Adapter selector does not seem to have a valid IP address?");
        return;
    }
    SetChecked(IDC_MULTIHOME, true);
    SetControlText(IDC_MULTIHOME_IP, address);
    // As if the operator had typed it: the window checks its fields again.
    OnCommand(IDC_MULTIHOME_IP, EN_CHANGE);
}

void Tovrin::ShowPortIndicators()
{
    SetIcon(IDC_GAME_PORT_RESULT, IndicatorIcon(m_GamePortTest));
    SetIcon(IDC_RAW_UDP_PORT_RESULT, IndicatorIcon(m_RawUdpPortTest));
    SetIcon(IDC_QUERY_PORT_RESULT, IndicatorIcon(m_QueryPortTest));
    SetIcon(IDC_RCON_PORT_RESULT, IndicatorIcon(m_RconPortTest));
}

// The window's port test: the ports as the window shows them, saved or not.
void Tovrin::TestPortAccessibility()
{
    PortTestPlan plan;
    // Unchecked multihome binds "localhost", which BindAddressOf turns into all addresses.
    plan.m_BindAddress = IsChecked(IDC_MULTIHOME) ? GetControlText(IDC_MULTIHOME_IP) : String("localhost");
    plan.m_GamePort = nrv::StringUtils::ToInteger(GetControlText(IDC_GAME_PORT));
    plan.m_RawUdpPort = nrv::StringUtils::ToInteger(GetControlText(IDC_RAW_UDP_PORT));
    plan.m_QueryPort = nrv::StringUtils::ToInteger(GetControlText(IDC_QUERY_PORT));
    plan.m_RconEnabled = IsChecked(IDC_RCON_ENABLED);
    plan.m_RconPort = nrv::StringUtils::ToInteger(GetControlText(IDC_RCON_PORT));
    // The callback runs on this thread after each port's step, so the indicators change one by one
    // while the test blocks the window.
    const PortTestResults results = RunPortTest(plan, GetWebServiceUrl(),
                                                [this](const PortTestResults& step)
                                                {
                                                    m_GamePortTest = step.m_Game;
                                                    m_RawUdpPortTest = step.m_RawUdp;
                                                    m_QueryPortTest = step.m_Query;
                                                    m_RconPortTest = step.m_Rcon;
                                                    ShowPortIndicators();
                                                });
    if (results.AnyFailed())
        ShowMessageBox(MB_ICONWARNING, "%s", c_PortTestFailedText);
    else
        ShowMessageBox(MB_ICONINFORMATION, "%s", c_PortTestPassedText);
}

// The window's network controls: Select, the adapter combo, Refresh Information and the port test.
int32_t Tovrin::OnNetworkCommand(int32_t id, int32_t code)
{
    switch (id)
    {
    case IDC_SELECT_ADAPTER:
        OnSelectAdapterClicked();
        return 1;
    case IDC_ADAPTERS:
        // The combo reaches this handler with other notifications too; only a selection change is
        // handled, and returning 0 leaves the rest to the caller.
        if (code != CBN_SELCHANGE)
            return 0;
        OnAdapterSelected();
        return 1;
    case IDC_REFRESH_NETWORK:
        // Refresh fetches the adapters and the external address again, then shows them.
        RefreshNetworkInformation();
        ShowNetworkInformation();
        return 1;
    case IDC_TEST_PORTS:
        TestPortAccessibility();
        return 1;
    default:
        return 0;
    }
}
