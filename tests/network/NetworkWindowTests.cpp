#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NetworkTestSupport.h"
#include "PortTest.h"
#include "ServerFixture.h"
#include "StandinServer.h"
#include "SupervisorTest.h"
#include "TestLauncher.h"
#include "WebServiceProcess.h"

namespace
{
// Three address entries in all: the first adapter has two addresses and the second has one, with
// its two trailing strings empty.
const std::vector<NetworkAdapter> c_TwoAdapters = {
    {{"192.0.2.10", "192.0.2.11"}, "00-1A-2B-3C-4D-5E", "eth0 (e1000e)", "192.0.2.1", "192.0.2.1"},
    {{"198.51.100.7"}, "AA-BB-CC-DD-EE-01", "wlan0 (iwlwifi)", "", ""},
};

std::string Text(int value)
{
    return std::to_string(value);
}

// A launcher on the headless window whose engine settings point at a diagnostics service on loopback, with a
// fixed list of adapters.
class NetworkWindowTest : public ::testing::Test
{
protected:
    NetworkWindowTest()
    {
        // The lambda reads m_Adapters when it is called, not when it is set, so a test that
        // changes m_Adapters after construction gets the new list.
        m_Test.m_Launcher.m_ListAdapters = [this] { return m_Adapters; };
    }

    std::string ConfigFile(const char* name) const
    {
        return (m_Base.Path() / "VorlundDedicatedServer/VorlundSandbox/Saved/Config/WindowsServer" / name)
            .string();
    }
    void WriteEngineIni(const std::string& text) const
    {
        std::filesystem::create_directories(std::filesystem::path(ConfigFile("Engine.ini")).parent_path());
        // Binary mode keeps the caller's CRLF line ends unchanged.
        std::ofstream(ConfigFile("Engine.ini"), std::ios::binary) << text;
    }
    // Free ports into the window's port fields, as the operator would type them.
    void ShowFreePorts()
    {
        // Each port is drawn on its own: three UDP ports and a TCP port for RCon, which is probed
        // over TCP.
        m_Test.m_Window.SetControlText(IDC_GAME_PORT, Text(FreeUdpPort()));
        m_Test.m_Window.SetControlText(IDC_RAW_UDP_PORT, Text(FreeUdpPort()));
        m_Test.m_Window.SetControlText(IDC_QUERY_PORT, Text(FreeUdpPort()));
        m_Test.m_Window.SetControlText(IDC_RCON_PORT, Text(FreeTcpPort()));
    }
    std::vector<int32_t> PortIcons() const
    {
        std::vector<int32_t> icons;
        // Order is game, raw UDP, query, RCon, matching the expected vectors in the tests.
        for (int32_t id :
             {IDC_GAME_PORT_RESULT, IDC_RAW_UDP_PORT_RESULT, IDC_QUERY_PORT_RESULT, IDC_RCON_PORT_RESULT})
            icons.push_back(m_Test.m_Window.GetIcon(id));
        return icons;
    }
    // Null when no box has been shown yet, which is why tests assert non-null before reading it.
    const nrv::MessageBoxRecord* LastBox() { return Boxes().empty() ? nullptr : &Boxes().back(); }
    const std::vector<nrv::MessageBoxRecord>& Boxes()
    {
        return m_Test.m_Window.GetMessageBoxes().GetHistory();
    }

    // m_Service must precede m_Settings, which reads its URL, and m_Base must precede m_Test,
    // which takes its path.
    WebServiceProcess m_Service;
    ScopedEngineSettings m_Settings{m_Service.Url()};
    TempFolder m_Base;
    TestLauncher m_Test{m_Base.Path()};
    std::vector<NetworkAdapter> m_Adapters = c_TwoAdapters;
};
} // namespace

TEST_F(NetworkWindowTest, CreationListsEveryAddressAndShowsTheFirstAdapter)
{
    ASSERT_TRUE(m_Service.IsRunning());
    ASSERT_TRUE(m_Test.Start());
    Tovrin& launcher = m_Test.m_Launcher;
    // One combo entry per address, shown as "address on description": 2 + 1 = 3.
    ASSERT_EQ(m_Test.m_Window.ComboGetCount(IDC_ADAPTERS), 3);
    EXPECT_EQ(m_Test.m_Window.ComboGetLBText(IDC_ADAPTERS, 0), "192.0.2.10 on eth0 (e1000e)");
    EXPECT_EQ(m_Test.m_Window.ComboGetLBText(IDC_ADAPTERS, 1), "192.0.2.11 on eth0 (e1000e)");
    EXPECT_EQ(m_Test.m_Window.ComboGetLBText(IDC_ADAPTERS, 2), "198.51.100.7 on wlan0 (iwlwifi)");
    EXPECT_EQ(m_Test.m_Window.ComboGetCurSel(IDC_ADAPTERS), 0);
    // The loopback service answers 127.0.0.1. Entry 0 gives the first adapter's address and MAC,
    // and every icon is grey because no port has been tested yet.
    EXPECT_EQ(launcher.m_ExternalIp, "127.0.0.1");
    EXPECT_EQ(m_Test.m_Window.GetControlText(IDC_EXTERNAL_IP), "External IP: 127.0.0.1");
    EXPECT_EQ(launcher.m_LocalIp, "192.0.2.10");
    EXPECT_EQ(m_Test.m_Window.GetControlText(IDC_MAC_ADDRESS), "Mac/Hardware Address: 00-1A-2B-3C-4D-5E");
    EXPECT_EQ(PortIcons(),
              (std::vector<int32_t>{IDI_LIGHT_GREY, IDI_LIGHT_GREY, IDI_LIGHT_GREY, IDI_LIGHT_GREY}));
}

TEST_F(NetworkWindowTest, SavedMultihomeAddressSelectsItsAdapter)
{
    WriteEngineIni("[OnlineSubsystem]\r\nTovrinMultihomeEnabled=True\r\nTovrinMultihomeIP=198.51.100.7\r\n");
    ASSERT_TRUE(m_Test.Start());
    EXPECT_EQ(m_Test.m_Launcher.m_SelectedAdapter, 2);
    EXPECT_EQ(m_Test.m_Window.ComboGetCurSel(IDC_ADAPTERS), 2);
    m_Test.Refresh();
    EXPECT_EQ(m_Test.m_Launcher.m_LocalIp, "198.51.100.7");
    EXPECT_EQ(m_Test.m_Launcher.m_MacAddress, "AA-BB-CC-DD-EE-01");
    EXPECT_EQ(m_Test.m_Window.GetControlText(IDC_MAC_ADDRESS), "Mac/Hardware Address: AA-BB-CC-DD-EE-01");
}

TEST_F(NetworkWindowTest, TypedMultihomeAddressSelectsOnlyAKnownAddress)
{
    ASSERT_TRUE(m_Test.Start());
    m_Test.m_Window.TypeText(IDC_MULTIHOME_IP, "192.0.2.11");
    EXPECT_EQ(m_Test.m_Launcher.m_SelectedAdapter, 1);
    EXPECT_EQ(m_Test.m_Window.ComboGetCurSel(IDC_ADAPTERS), 1);
    // Only an exact match with a listed address moves the selection. An unknown address, a prefix,
    // a trailing space and an empty field all leave entry 1 selected.
    for (const char* other : {"10.9.9.9", "192.0.2", "198.51.100.7 ", ""})
    {
        m_Test.m_Window.TypeText(IDC_MULTIHOME_IP, other);
        EXPECT_EQ(m_Test.m_Launcher.m_SelectedAdapter, 1) << other;
    }
}

TEST_F(NetworkWindowTest, ChosenEntryShowsItsAdapterAndSelectTakesItsAddress)
{
    ASSERT_TRUE(m_Test.Start());
    m_Test.m_Window.SelectComboEntry(IDC_ADAPTERS, 2);
    EXPECT_EQ(m_Test.m_Launcher.m_SelectedAdapter, 2);
    EXPECT_EQ(m_Test.m_Launcher.m_LocalIp, "198.51.100.7");
    EXPECT_EQ(m_Test.m_Window.GetControlText(IDC_MAC_ADDRESS), "Mac/Hardware Address: AA-BB-CC-DD-EE-01");

    ASSERT_FALSE(m_Test.m_Window.IsChecked(IDC_MULTIHOME));
    // Select ticks Multihome and copies the chosen entry's address into its field, with no message
    // box.
    m_Test.m_Window.Click(IDC_SELECT_ADAPTER);
    EXPECT_TRUE(m_Test.m_Window.IsChecked(IDC_MULTIHOME));
    EXPECT_EQ(m_Test.m_Window.GetControlText(IDC_MULTIHOME_IP), "198.51.100.7");
    EXPECT_TRUE(Boxes().empty());
}

// No adapter with an address (a machine offline): nothing to select, and the addresses shown before stay.
TEST_F(NetworkWindowTest, SelectWithAnEmptyListShowsTheError)
{
    m_Adapters.clear();
    ASSERT_TRUE(m_Test.Start());
    // A local address set by hand survives a refresh that finds no adapters.
    m_Test.m_Launcher.m_LocalIp = "192.0.2.99";
    m_Test.Refresh();
    EXPECT_EQ(m_Test.m_Window.ComboGetCount(IDC_ADAPTERS), 0);
    EXPECT_EQ(m_Test.m_Launcher.m_LocalIp, "192.0.2.99");
    // With no entry to take, Select shows an error box and leaves Multihome and its field
    // unchanged.
    m_Test.m_Window.Click(IDC_SELECT_ADAPTER);
    ASSERT_NE(LastBox(), nullptr);
    EXPECT_EQ(LastBox()->m_Text,
              "Something strange happened: The Adapter selector does not seem to have a valid IP address?");
    EXPECT_EQ(LastBox()->m_Type, static_cast<uint32_t>(MB_ICONERROR));
    EXPECT_FALSE(m_Test.m_Window.IsChecked(IDC_MULTIHOME));
    EXPECT_EQ(m_Test.m_Window.GetControlText(IDC_MULTIHOME_IP), "");
}

// The selection survives a refresh as an index; an index beyond the new list falls back to the first entry.
TEST_F(NetworkWindowTest, RefreshInformationRefillsTheListAndAsksAgain)
{
    ASSERT_TRUE(m_Test.Start());
    // Index 2 is out of range for the new one-entry list, so the selection falls back to 0 and
    // takes its address.
    m_Test.m_Window.SelectComboEntry(IDC_ADAPTERS, 2);
    m_Adapters = {{{"203.0.113.40"}, "02-00-00-00-00-09", "eth1 (virtio_net)", "", ""}};
    m_Test.m_Window.Click(IDC_REFRESH_NETWORK);
    EXPECT_EQ(m_Test.m_Window.ComboGetCount(IDC_ADAPTERS), 1);
    EXPECT_EQ(m_Test.m_Launcher.m_SelectedAdapter, 0);
    EXPECT_EQ(m_Test.m_Launcher.m_LocalIp, "203.0.113.40");
    // Two address requests: one at start and one for the refresh.
    EXPECT_EQ(CountOf(m_Service.Output(), "GET /ip.php"), 2u);
}

TEST_F(NetworkWindowTest, PortTestButtonWithRconOffLeavesItsIconGrey)
{
    ASSERT_TRUE(m_Test.Start());
    ShowFreePorts();
    // With RCon off, only the three UDP probes run; the RCon icon stays grey and no TCP request is
    // made.
    m_Test.m_Window.SetChecked(IDC_RCON_ENABLED, false);
    m_Test.m_Window.Click(IDC_TEST_PORTS);
    EXPECT_EQ(PortIcons(),
              (std::vector<int32_t>{IDI_LIGHT_GREEN, IDI_LIGHT_GREEN, IDI_LIGHT_GREEN, IDI_LIGHT_GREY}));
    ASSERT_NE(LastBox(), nullptr);
    EXPECT_EQ(LastBox()->m_Text, c_PortTestPassedText);
    EXPECT_EQ(LastBox()->m_Type, static_cast<uint32_t>(MB_ICONINFORMATION));
    // The service writes its line once its probe has its answer, a moment after the test has ended.
    EXPECT_TRUE(WaitUntil([&] { return CountOf(m_Service.Output(), "GET /udp.php") == 3; }))
        << m_Service.Output();
    EXPECT_EQ(CountOf(m_Service.Output(), "GET /tcp.php"), 0u);

    m_Test.m_Window.SetChecked(IDC_RCON_ENABLED, true);
    m_Test.m_Window.Click(IDC_TEST_PORTS);
    EXPECT_EQ(m_Test.m_Launcher.m_RconPortTest, e_PortAccessible);
    EXPECT_EQ(m_Test.m_Window.GetIcon(IDC_RCON_PORT_RESULT), IDI_LIGHT_GREEN);
}

// With Multihome ticked, an address that is no IPv4 address binds every address, so the probe still arrives.
TEST_F(NetworkWindowTest, MultihomeWithMalformedAddressBindsAllAddresses)
{
    ASSERT_TRUE(m_Test.Start());
    ShowFreePorts();
    m_Test.m_Window.SetChecked(IDC_MULTIHOME, true);
    // Both an empty field and an octet above 255 leave the socket bound to every address, so the
    // probe still arrives.
    for (const char* address : {"", "999.0.0.1"})
    {
        m_Test.m_Window.SetControlText(IDC_MULTIHOME_IP, address);
        m_Test.m_Window.Click(IDC_TEST_PORTS);
        ASSERT_NE(LastBox(), nullptr);
        EXPECT_EQ(LastBox()->m_Text, c_PortTestPassedText) << address;
    }
}

TEST_F(NetworkWindowTest, NoServiceSetFailsAtOnceWithTheWarning)
{
    // Made before Start, so the launcher reads settings without a service URL. The 3 s bound shows
    // that nothing waits for a service.
    ScopedEngineSettings none("");
    Stopwatch clock;
    ASSERT_TRUE(m_Test.Start());
    EXPECT_EQ(m_Test.m_Window.GetControlText(IDC_EXTERNAL_IP), "External IP: ???.???.???.???");
    ShowFreePorts();
    m_Test.m_Window.Click(IDC_TEST_PORTS);
    EXPECT_LT(clock.Seconds(), 3.0);
    ASSERT_NE(LastBox(), nullptr);
    EXPECT_EQ(LastBox()->m_Text, c_PortTestFailedText);
    EXPECT_EQ(LastBox()->m_Type, static_cast<uint32_t>(MB_ICONWARNING));
    // The three UDP tests fail, and RCon stays grey because it is untested.
    EXPECT_EQ(PortIcons(),
              (std::vector<int32_t>{IDI_LIGHT_RED, IDI_LIGHT_RED, IDI_LIGHT_RED, IDI_LIGHT_GREY}));
}

// The real adapters of this machine: usable addresses only, loopback left out.
TEST(MachineAdapters, EveryListedAddressIsUsable)
{
    for (const NetworkAdapter& adapter : GetNetworkAdapters())
    {
        EXPECT_FALSE(adapter.m_Addresses.empty()) << adapter.m_Description;
        EXPECT_FALSE(adapter.m_Description.empty());
        for (const nrv::String& address : adapter.m_Addresses)
        {
            EXPECT_NE(address, "0.0.0.0");
            EXPECT_NE(address.rfind("127.", 0), 0u) << address;
            EXPECT_NE(BindAddressOf(address), 0u) << address;
        }
        if (!adapter.m_MacAddress.empty())
        {
            // A MAC in dashed pairs has 3n-1 characters. For example, 00-1A-2B-3C-4D-5E is 17
            // characters, and 17 % 3 is 2.
            EXPECT_EQ(adapter.m_MacAddress.size() % 3, 2u) << adapter.m_MacAddress;
        }
    }
}

// A running game server holds its UDP ports: each UDP test fails at once and the warning is shown.
class RunningServerPortTest : public NetworkWindowTest
{
protected:
    void SetUp() override
    {
        Tovrin& launcher = m_Test.m_Launcher;
        launcher.FixInstallationLayout();
        ASSERT_TRUE(RunStandinInstaller(launcher.m_ServerRoot));
        const StandinPorts ports = FindFreePorts();
        ASSERT_NE(ports.m_Game, 0);
        WriteShippedConfig(launcher.m_ServerRoot, ports);
        WriteKnobs(launcher.m_ServerRoot, "close_delay_ms=100\nlog_interval_ms=500\n");
        ASSERT_TRUE(m_Test.Start());
        m_Test.m_Window.SetChecked(IDC_NO_AUTO_UPDATE, true);
    }
    // Runs even when the test failed, so no server outlives the test.
    void TearDown() override { KillServer(m_Test.m_Launcher); }
};

TEST_F(RunningServerPortTest, EveryUdpTestFailsAtOnce)
{
    m_Test.m_Window.Click(IDC_START_STOP);
    // TickUntil drives the window until a server process id is recorded. The game log is then
    // polled for the up line, so the server's ports are held before testing.
    ASSERT_TRUE(m_Test.TickUntil([&] { return m_Test.m_Launcher.m_ServerPid != 0; }));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return ReadText(m_Test.m_Launcher.m_GameLogFile).find("LogInit: Server is up") !=
                   std::string::npos;
        }));
    ASSERT_TRUE(m_Test.m_Window.IsChecked(IDC_MULTIHOME)); // the shipped settings bind 127.0.0.1
    Stopwatch clock;
    m_Test.m_Window.Click(IDC_TEST_PORTS);
    // The server holds the UDP ports, so each bind fails at once and no probe is waited for. That
    // keeps the test under 1.5 s, and no UDP request reaches the service.
    EXPECT_LT(clock.Seconds(), 1.5);
    EXPECT_EQ(PortIcons(),
              (std::vector<int32_t>{IDI_LIGHT_RED, IDI_LIGHT_RED, IDI_LIGHT_RED, IDI_LIGHT_GREY}));
    ASSERT_NE(LastBox(), nullptr);
    EXPECT_EQ(LastBox()->m_Text, c_PortTestFailedText);
    EXPECT_EQ(CountOf(m_Service.Output(), "/udp.php"), 0u);
}
