/*
 * Runs the network diagnostics from the command line, printing results to standard output and
 * setup hints to standard error. Each command builds a Tovrin object, loads the installation's
 * saved settings into it and reuses its routines without a window. RunNetworkInfoCommand relies on
 * ShowNetworkInformation to fill the selected address from the adapter list. RunPortTestCommand
 * feeds the saved ports into RunPortTest and turns any failed port into exit code 1.
 */
#include "NetworkCommands.h"

#include <cstdio>
#include <string>

#include "DiagnosticsService.h"
#include "PortTest.h"
#include "Tovrin.h"
#include "nrv/EngineSettings.h"

namespace
{
// Texts from the network go to a terminal: control characters are shown, never sent.
std::string Printable(const std::string& text)
{
    std::string shown;
    for (unsigned char c : text)
    {
        char escape[8];
        if (c == '\n')
            shown += "\\n";
        else if (c == '\r')
            shown += "\\r";
        else if (c < 0x20 || c == 0x7F)
        {
            // Every other byte below 0x20, and 0x7F, becomes a two-digit hex escape, so byte 27
            // prints as "\x1B". Bytes from 0x80 up pass through unchanged.
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            shown += escape;
        }
        else
            shown += static_cast<char>(c);
    }
    return shown;
}

std::string OrNone(const String& text)
{
    return text.empty() ? "(none)" : Printable(text);
}

// The installation's saved settings, read as the launcher's start-up would, without its window or lock.
void LoadInstallation(Tovrin& launcher, int argc, char** argv)
{
    launcher.ApplyLauncherOptions(argc, argv);
    launcher.FixInstallationLayout();
    launcher.LoadSettings();
}

void ReportService(const String& url)
{
    if (url.empty())
        std::fprintf(stderr,
                     "No diagnostics web service is set: put WebServiceUrl=http://HOST[:PORT] into %s\n",
                     nrv::GetEngineSettingsPath().c_str());
}

// Any value other than accessible or not accessible, e_PortNotTested included, reads as "not
// tested".
const char* ResultText(int32_t result)
{
    switch (result)
    {
    case e_PortAccessible:
        return "accessible";
    case e_PortNotAccessible:
        return "not accessible";
    default:
        return "not tested";
    }
}
} // namespace

int RunNetworkInfoCommand(int argc, char** argv)
{
    Tovrin launcher;
    // ShowNetworkInformation below takes m_LocalIp from the entry at m_SelectedAdapter in this
    // list, so the list must be filled before that call.
    launcher.m_Adapters = launcher.m_ListAdapters();
    LoadInstallation(launcher, argc, argv);
    const String url = GetWebServiceUrl();
    ReportService(url);
    // With no service set, this returns the unknown-address text at once instead of making a
    // request.
    launcher.m_ExternalIp = FetchExternalIp(url);
    launcher.ShowNetworkInformation();
    if (launcher.m_Adapters.empty())
        std::printf("No network adapter with an IPv4 address\n");
    for (const NetworkAdapter& adapter : launcher.m_Adapters)
    {
        std::printf("%s\n", Printable(adapter.m_Description).c_str());
        for (const String& address : adapter.m_Addresses)
            std::printf("  address:     %s\n", address.c_str());
        std::printf("  MAC address: %s\n", OrNone(adapter.m_MacAddress).c_str());
        std::printf("  gateway:     %s\n", OrNone(adapter.m_Gateway).c_str());
        std::printf("  DHCP server: %s\n", OrNone(adapter.m_DhcpServer).c_str());
    }
    std::printf("Selected address: %s\n", OrNone(launcher.m_LocalIp).c_str());
    // The external address is the service's body taken unchanged, so it is escaped like the
    // adapter descriptions.
    std::printf("External address: %s\n", Printable(launcher.m_ExternalIp).c_str());
    return 0;
}

int RunPortTestCommand(int argc, char** argv)
{
    Tovrin launcher;
    LoadInstallation(launcher, argc, argv);
    const String url = GetWebServiceUrl();
    ReportService(url);
    PortTestPlan plan;
    // Without multihome the test binds "localhost", which BindAddressOf treats as all addresses.
    plan.m_BindAddress = launcher.m_MultihomeEnabled ? launcher.m_MultihomeIp : String("localhost");
    plan.m_GamePort = static_cast<int32_t>(launcher.m_GamePort);
    plan.m_RawUdpPort = static_cast<int32_t>(launcher.m_RawUdpPort);
    plan.m_QueryPort = static_cast<int32_t>(launcher.m_QueryPort);
    plan.m_RconEnabled = launcher.m_RconEnabled;
    plan.m_RconPort = static_cast<int32_t>(launcher.m_RconPort);
    const PortTestResults results = RunPortTest(plan, url);
    std::printf("game %d/udp: %s\n", plan.m_GamePort, ResultText(results.m_Game));
    std::printf("raw %d/udp: %s\n", plan.m_RawUdpPort, ResultText(results.m_RawUdp));
    std::printf("query %d/udp: %s\n", plan.m_QueryPort, ResultText(results.m_Query));
    std::printf("rcon %d/tcp: %s\n", plan.m_RconPort, ResultText(results.m_Rcon));
    // The final message is printed before the wait below, so it shows even while port-check
    // requests are still open.
    std::printf("%s\n", results.AnyFailed() ? c_PortTestFailedText : c_PortTestPassedText);
    std::fflush(stdout);
    // The service usually answers right after its probe; a request still open then is given up at the end.
    WaitForPortCheckRequests(3000);
    // Only a port found not accessible fails the command; RCon when disabled counts as not tested
    // and does not.
    return results.AnyFailed() ? 1 : 0;
}
