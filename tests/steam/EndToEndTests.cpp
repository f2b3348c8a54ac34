// A first start on a base folder without SteamCMD or server: the launcher writes the stand-in SteamCMD, which
// installs the stand-in server and two Workshop mods; then modlist.txt is written and the server loads the
// paks.
#include <signal.h>

#include <gtest/gtest.h>

#include "StandinSupport.h"
#include "SteamTestSupport.h"
#include "Tovrin.h"
#include "toolbox/HeadlessBackend.h"

std::span<const unsigned char> EmbeddedStandinSteamCmd();

using namespace steamtest;

namespace
{

class EndToEnd : public TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        m_Launcher.m_BaseFolder = m_Root;
        m_Launcher.FixInstallationLayout();
        // The operator's saved settings: two Workshop mods (an even id brings two paks).
        const std::string config = m_Launcher.m_SavedFolder + "Config/WindowsServer/";
        WriteText(config + "ServerSettings.ini", "[ServerSettings]\r\nTovrinModList=1001, 1002\r\n");
        // Free ports, and the server bound to loopback only.
        WriteText(
            config + "Engine.ini",
            "[URL]\r\nPort=" + std::to_string(standin::test::FreeUdpPortPair()) +
                "\r\n[OnlineSubsystemSteam]\r\nGameServerQueryPort=" +
                std::to_string(standin::test::FreeUdpPort()) +
                "\r\n[OnlineSubsystem]\r\nTovrinMultihomeEnabled=True\r\nTovrinMultihomeIP=127.0.0.1\r\n");
        // Long enough for the supervisor to see SteamCMD at work.
        WriteText(m_Root + "standin-steamcmd.conf", "run_ms=1500\n");
        m_Launcher.m_SteamCmdProgram = EmbeddedStandinSteamCmd();
        m_Launcher.m_ExitProcess = [](int) {};
        m_Launcher.m_StatusObserver = [this](const nrv::String& status) { m_Statuses.push_back(status); };
        m_Launcher.SetWindowBackend(&m_Window);
    }

    void TearDown() override
    {
        const std::string server = m_Launcher.m_ServerBinaryExe;
        if (uint32_t pid = m_Launcher.FindProcessByPath(server, nullptr))
            kill(static_cast<pid_t>(pid), SIGKILL);
        WaitFor([&] { return !IsRunningFrom(server) && !IsRunningFrom(m_Launcher.m_SteamCmdExe); });
        TempFolderTest::TearDown();
    }

    // Supervisor ticks a quarter of a second apart until the condition holds; at most 30 seconds.
    bool TickUntil(const std::function<bool()>& condition)
    {
        return WaitFor(
            [&]
            {
                m_Window.DispatchTimer(IDT_SUPERVISOR);
                return condition();
            },
            30000);
    }

    Tovrin m_Launcher;
    nrv::HeadlessBackend m_Window;
    std::vector<std::string> m_Statuses;
};

TEST_F(EndToEnd, FirstStartInstallsUpdatesWritesTheModListAndRunsTheServer)
{
    ASSERT_TRUE(m_Launcher.StartUp());
    m_Launcher.CreateMainWindow();
    ASSERT_FALSE(fs::exists(std::string(m_Launcher.m_SteamCmdExe)));
    ASSERT_EQ(m_Launcher.m_ModList, "1001, 1002");

    ASSERT_TRUE(m_Window.Click(IDC_START_STOP));
    ASSERT_TRUE(TickUntil([&] { return m_Launcher.m_ServerPid != 0; })) << m_Launcher.m_StatusText;

    const std::vector<unsigned char> written = [&]
    {
        const std::string text = ReadText(m_Launcher.m_SteamCmdExe);
        return std::vector<unsigned char>(text.begin(), text.end());
    }();
    const std::span<const unsigned char> embedded = EmbeddedStandinSteamCmd();
    EXPECT_TRUE(std::equal(written.begin(), written.end(), embedded.begin(), embedded.end()));
    // The state as the status bar shows it; the daily restart is off.
    EXPECT_NE(std::find(m_Statuses.begin(), m_Statuses.end(),
                        "SteamCMD is running updates (Auto restart disabled)"),
              m_Statuses.end());
    EXPECT_EQ(m_Statuses.back(), "Game server is running (Auto restart disabled)");

    const std::string workshop = m_Launcher.m_WorkshopFolder;
    const std::vector<std::string> paks{workshop + "1001/1001-Core.pak", workshop + "1002/1002-Assets.pak",
                                        workshop + "1002/1002-Core.pak"};
    EXPECT_EQ(ReadText(m_Launcher.m_ModListFile), paks[0] + "\r\n" + paks[1] + "\r\n" + paks[2] + "\r\n");
    const auto loadedAll = [&]
    {
        const std::string log = ReadText(m_Launcher.m_GameLogFile);
        return std::all_of(paks.begin(), paks.end(),
                           [&](const std::string& pak)
                           { return log.find("Mounted pak '" + pak + "'") != std::string::npos; });
    };
    EXPECT_TRUE(WaitFor(loadedAll)) << ReadText(m_Launcher.m_GameLogFile);
    EXPECT_EQ(ReadText(m_Launcher.m_GameLogFile).find("Binding to all addresses"), std::string::npos);
}

} // namespace
