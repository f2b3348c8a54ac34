// Stand-ins for the network diagnostics until they land in network/: no adapters, no external address, no
// tests run. The port indicators already show the results the form check resets.
#include "Tovrin.h"

void Tovrin::RefreshNetworkInformation() {}

void Tovrin::ShowNetworkInformation() {}

void Tovrin::ShowPortIndicators()
{
    SetIcon(IDC_GAME_PORT_RESULT, GetPortTestIcon(m_GamePortTest));
    SetIcon(IDC_RAW_UDP_PORT_RESULT, GetPortTestIcon(m_RawUdpPortTest));
    SetIcon(IDC_QUERY_PORT_RESULT, GetPortTestIcon(m_QueryPortTest));
    SetIcon(IDC_RCON_PORT_RESULT, GetPortTestIcon(m_RconPortTest));
}

void Tovrin::SelectAdapterByAddress(const String&) {}

int32_t Tovrin::OnNetworkCommand(int32_t id, int32_t code)
{
    return id == IDC_ADAPTERS && code != CBN_SELCHANGE ? 0 : 1;
}
