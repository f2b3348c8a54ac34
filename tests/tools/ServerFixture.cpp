#include "ServerFixture.h"

#include <csignal>

namespace standin::test
{
std::string InstallerPath()
{
    // A path fixed at compile time by the build.
    return STANDIN_INSTALL_PATH;
}

std::string SteamCmdPath()
{
    return STANDIN_STEAMCMD_PATH;
}

void InstalledServer::SetUp()
{
    AdoptOrphans();
    m_Folder = MakeTempFolder();
    ASSERT_FALSE(m_Folder.empty());
    m_Root = m_Folder + "root/";
    ASSERT_EQ(RunToEnd({InstallerPath(), m_Root}), 0);
    m_GamePort = FreeUdpPortPair();
    m_QueryPort = FreeUdpPort();
    m_RconPort = FreeTcpPort();
    ASSERT_NE(m_GamePort, 0);
    // The server also takes m_GamePort + 1 as its raw UDP port, so the query port must not land on
    // it.
    ASSERT_NE(m_QueryPort, m_GamePort + 1);
    WriteConfig(false);
    // A short log interval lets tests that wait for periodic log lines finish quickly.
    WriteKnobs("close_delay_ms=50\nlog_interval_ms=100\n");
}

void InstalledServer::TearDown()
{
    // Runs before the folder is removed, so the server is no longer writing into it.
    KillAndReap(m_Pid);
    RemoveTree(m_Folder);
}

std::string InstalledServer::ConfigPath(const std::string& file) const
{
    return m_Root + "VorlundSandbox/Saved/Config/WindowsServer/" + file;
}

std::string InstalledServer::LogText() const
{
    return ReadText(m_Root + "VorlundSandbox/Saved/Logs/VorlundSandbox.log");
}

bool InstalledServer::WaitForLog(const std::string& text, int timeoutMs) const
{
    return WaitForText(m_Root + "VorlundSandbox/Saved/Logs/VorlundSandbox.log", text, timeoutMs);
}

void InstalledServer::WriteConfig(bool rconEnabled, const std::string& rconPassword)
{
    // Lines end in CRLF, and the password is written unquoted.
    WriteText(ConfigPath("Engine.ini"), "[URL]\r\nPort=" + std::to_string(m_GamePort) +
                                            "\r\n[OnlineSubsystemSteam]\r\nGameServerQueryPort=" +
                                            std::to_string(m_QueryPort) + "\r\n");
    WriteText(ConfigPath("Game.ini"),
              std::string("[RconPlugin]\r\nRconEnabled=") + (rconEnabled ? "True" : "False") +
                  "\r\nRconPort=" + std::to_string(m_RconPort) + "\r\nRconPassword=" + rconPassword + "\r\n");
}

void InstalledServer::WriteKnobs(const std::string& lines)
{
    WriteText(m_Root + "standin.conf", lines);
}

pid_t InstalledServer::StartServer(const std::vector<std::string>& env, bool waitUntilUp)
{
    m_Pid = Spawn(
        {Path("VorlundSandbox/Binaries/Win64/VorlundSandboxServer-Win64-Test.exe"), "-MULTIHOME=127.0.0.1"},
        env);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that return
    // void.
    EXPECT_GT(m_Pid, 0);
    if (waitUntilUp)
    {
        // On failure, the log so far is printed with the message.
        EXPECT_TRUE(WaitForLog("LogInit: Server is up")) << LogText();
    }
    return m_Pid;
}

bool InstalledServer::StopServer(int signal, int* status)
{
    kill(m_Pid, signal);
    // m_Pid is cleared only when the server ended within kWaitMs, so TearDown still kills one that
    // did not.
    bool ended = WaitForExit(m_Pid, kWaitMs, status);
    if (ended)
        m_Pid = 0;
    return ended;
}
} // namespace standin::test
