// The real headless program with the stand-in server: the player count in its output when it changes, and in
// `tovrin ctl status`.
#include <gtest/gtest.h>

#include <signal.h>

#include "HeadlessLauncher.h"
#include "ServerFixture.h"
#include "StandinServer.h"
#include "Tovrin.h"

TEST(HeadlessPlayers, CountPrintedOnceAndShownByCtl)
{
    TempFolder top;
    const std::string base = (top.Path() / "base").string();
    Tovrin layout;
    layout.m_BaseFolder = base + "/";
    layout.FixInstallationLayout();
    const std::string root = layout.m_ServerRoot;
    ASSERT_TRUE(RunStandinInstaller(root));
    const StandinPorts ports = FindFreePorts();
    ASSERT_NE(ports.m_Game, 0);
    WriteShippedConfig(root, ports);
    WriteKnobs(root, "close_delay_ms=100\nquery_players=Ana,Bo,Cy\n");
    const std::string config = root + "VorlundSandbox/Saved/Config/WindowsServer/";
    WriteText(config + "ServerSettings.ini",
              ReadText(config + "ServerSettings.ini") + "TovrinSteamCMDDisabled=True\r\n");

    HeadlessLauncher launcher(top.Path());
    ASSERT_TRUE(launcher.Start(base));
    ASSERT_TRUE(launcher.WaitUntilServing());
    ASSERT_EQ(launcher.Ctl({"start"}).m_ExitCode, 0);
    const std::string output = (top.Path() / "launcher-output.txt").string();
    // The first query goes out when the server is first seen; should the server not have bound its port by
    // then, the next one follows 30 s later.
    EXPECT_TRUE(
        WaitUntil([&] { return ReadText(output).find("] Players: 3/20\n") != std::string::npos; }, 60000))
        << ReadText(output);
    const std::string status = launcher.Ctl({"status", "--json"}).m_Output;
    EXPECT_NE(status.find("\"answering\":true"), std::string::npos) << status;
    EXPECT_NE(status.find("\"players\":3,\"max_players\":20,\"server_name\":\"Shipped Name\""),
              std::string::npos)
        << status;
    EXPECT_NE(launcher.Ctl({"status"}).m_Output.find("Players: 3/20\n"), std::string::npos);
    launcher.Stop();
    EXPECT_EQ(CountOf(ReadText(output), "Players: 3/20"), 1u);
    if (uint32_t pid = layout.FindProcessByPath(layout.m_ServerBinaryExe, nullptr))
        kill(static_cast<pid_t>(pid), SIGKILL);
}
