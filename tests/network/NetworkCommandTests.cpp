/*
 * Runs the launcher as its own process with command-line switches and checks its printed text,
 * exit code and files. The fixture starts a diagnostics service, points the per-user engine
 * settings at it, and gives each test an installation base folder and a scratch folder.
 * SaveSettings writes the ports into the base folder's server config first. RunTovrin then runs
 * the command and reads its output back from the scratch folder.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NetworkTestSupport.h"
#include "PortTest.h"
#include "ServerFixture.h"
#include "StandinServer.h"
#include "TestLauncher.h"
#include "WebServiceProcess.h"
#include "os/Spawn.h"

namespace
{
struct CommandResult
{
    int m_ExitCode = -1;
    std::string m_Output;
};

// The launcher program itself, as an operator runs it.
CommandResult RunTovrin(const std::vector<std::string>& arguments, const std::filesystem::path& folder)
{
    std::vector<std::string> argv{std::string(TOVRIN_BIN_DIR) + "/tovrin"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::string output = (folder / "command-output.txt").string();
    // Removes the previous command's file, so a second run in the same scratch folder cannot pass
    // on the first one's text.
    std::filesystem::remove(output);
    // Waits at most 30000 ms; the output file named here is the one read back below.
    const os::RunResult run = os::RunAndWait(argv, 30000, {"", output});
    // EXPECT rather than ASSERT: a run that did not exit still returns, and the checks on its code
    // and text then show what it printed.
    EXPECT_EQ(run.m_Outcome, os::RunResult::e_Exited) << run.m_Message;
    return {run.m_ExitCode, ReadText(output)};
}

// Output goes to m_Scratch, so a test can check that a command writes nothing into m_Base.
class NetworkCommandTest : public ::testing::Test
{
protected:
    std::string ConfigFile(const char* name) const
    {
        return (m_Base.Path() / "VorlundDedicatedServer/VorlundSandbox/Saved/Config/WindowsServer" / name)
            .string();
    }
    // Saved settings with free ports; RCon on a free TCP port when asked.
    StandinPorts SaveSettings(bool rcon, int rconPort)
    {
        const StandinPorts ports = FindFreePorts();
        std::filesystem::create_directories(std::filesystem::path(ConfigFile("Engine.ini")).parent_path());
        // CRLF lines. No raw UDP port is saved, because the command takes the game port plus one.
        WriteText(ConfigFile("Engine.ini"), "[URL]\r\nPort=" + std::to_string(ports.m_Game) +
                                                "\r\n[OnlineSubsystemSteam]\r\nGameServerQueryPort=" +
                                                std::to_string(ports.m_Query) + "\r\n");
        // With rcon false, as in SaveSettings(false, 25575), the port is saved but never probed.
        WriteText(ConfigFile("Game.ini"), std::string("[RconPlugin]\r\nRconEnabled=") +
                                              (rcon ? "True" : "False") +
                                              "\r\nRconPort=" + std::to_string(rconPort) + "\r\n");
        return ports;
    }

    // Declaration order matters here. m_Settings reads m_Service's URL, so the service is built
    // first and destroyed last.
    WebServiceProcess m_Service;
    ScopedEngineSettings m_Settings{m_Service.Url()};
    TempFolder m_Base;
    TempFolder m_Scratch;
};
} // namespace

TEST_F(NetworkCommandTest, NetworkInfoPrintsAdaptersAndBothAddresses)
{
    const CommandResult result =
        RunTovrin({"--network-info", "-basefolder", m_Base.Path().string()}, m_Scratch.Path());
    EXPECT_EQ(result.m_ExitCode, 0);
    for (const NetworkAdapter& adapter : GetNetworkAdapters())
    {
        // Calling front() relies on every listed adapter having at least one address.
        EXPECT_NE(result.m_Output.find(adapter.m_Description + "\n"), std::string::npos) << result.m_Output;
        EXPECT_NE(result.m_Output.find("  address:     " + adapter.m_Addresses.front()), std::string::npos);
    }
    EXPECT_NE(result.m_Output.find("Selected address: "), std::string::npos) << result.m_Output;
    EXPECT_NE(result.m_Output.find("External address: 127.0.0.1\n"), std::string::npos) << result.m_Output;
    EXPECT_TRUE(std::filesystem::is_empty(m_Base.Path())) << "nothing is written into the base folder";
}

// A launcher running for the installation holds its lock; the command needs none and starts nothing.
TEST_F(NetworkCommandTest, TestPortsUsesTheSavedSettingsBesideARunningLauncher)
{
    const int rconPort = FreeTcpPort();
    const StandinPorts ports = SaveSettings(true, rconPort);
    TestLauncher running(m_Base.Path());
    ASSERT_TRUE(running.Start());
    const CommandResult result =
        RunTovrin({"--test-ports", "-basefolder", m_Base.Path().string()}, m_Scratch.Path());
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Output;
    // Exact text with one line per port, in the order game, raw, query, rcon. For example, a game
    // port of 40000 gives raw 40001.
    const std::string expected = "game " + std::to_string(ports.m_Game) + "/udp: accessible\n" + "raw " +
                                 std::to_string(ports.m_Game + 1) + "/udp: accessible\n" + "query " +
                                 std::to_string(ports.m_Query) + "/udp: accessible\n" + "rcon " +
                                 std::to_string(rconPort) + "/tcp: accessible\n" + c_PortTestPassedText +
                                 "\n";
    EXPECT_EQ(result.m_Output, expected);
}

TEST_F(NetworkCommandTest, TestPortsExitsWithOneWhenAPortFails)
{
    const StandinPorts ports = SaveSettings(false, 25575);
    // Held here, the game port cannot be bound by the command, so it is reported as not accessible
    // and one failure is enough for exit code 1.
    HeldUdpPort held(ports.m_Game);
    ASSERT_TRUE(held.IsBound());
    const CommandResult result =
        RunTovrin({"--test-ports", "-basefolder", m_Base.Path().string()}, m_Scratch.Path());
    EXPECT_EQ(result.m_ExitCode, 1);
    EXPECT_NE(result.m_Output.find("game " + std::to_string(ports.m_Game) + "/udp: not accessible\n"),
              std::string::npos)
        << result.m_Output;
    EXPECT_NE(result.m_Output.find("rcon 25575/tcp: not tested\n"), std::string::npos);
    EXPECT_NE(result.m_Output.find(std::string(c_PortTestFailedText) + "\n"), std::string::npos);
}

// Without a service the commands say where to set one and fail as a failed request does.
TEST_F(NetworkCommandTest, WithoutAServiceTheCommandsSaySo)
{
    // Settings without a WebServiceUrl for the rest of the test. On destruction it restores the
    // folder that m_Settings had set, since that was the value it saved.
    ScopedEngineSettings none("");
    SaveSettings(false, 25575);
    const CommandResult info =
        RunTovrin({"--network-info", "-basefolder", m_Base.Path().string()}, m_Scratch.Path());
    // Only the port test fails without a service; the info command still exits 0.
    EXPECT_EQ(info.m_ExitCode, 0);
    EXPECT_NE(info.m_Output.find("External address: ???.???.???.???\n"), std::string::npos) << info.m_Output;
    EXPECT_NE(info.m_Output.find("WebServiceUrl=http://HOST[:PORT] into " + none.Folder()),
              std::string::npos);
    const CommandResult ports =
        RunTovrin({"--test-ports", "-basefolder", m_Base.Path().string()}, m_Scratch.Path());
    EXPECT_EQ(ports.m_ExitCode, 1);
}
