// What the launcher relies on from a game server, shown with the stand-in: installed by the installer,
// started through its start program, found by the process search, its version read, stopped by the close
// request, its log growing and its database intact after the close.
#include <sys/stat.h>

#include "StandinLauncherTest.h"

namespace
{
using StandinContractTest = StandinLauncherTest;

// The arguments the process was started with, one word per entry.
std::vector<std::string> CommandLineOf(uint32_t pid)
{
    const std::string text = ReadText("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> words;
    for (size_t start = 0; start < text.size();)
    {
        const size_t end = text.find('\0', start);
        words.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return words;
}
} // namespace

TEST_F(StandinContractTest, VersionIsReadFromTheInstalledLibraryBeforeAnyStart)
{
    Tovrin& launcher = m_Test.m_Launcher;
    EXPECT_TRUE(launcher.m_ServerExeFound);
    EXPECT_EQ(launcher.m_ServerPid, 0u);
    EXPECT_EQ(launcher.m_ServerRevision, c_Revision);
    EXPECT_EQ(launcher.m_ServerSnapshot, c_Snapshot);
    m_Test.Refresh();
    EXPECT_EQ(m_Test.m_Window.GetControlText(IDC_VERSION), std::string("Server ") + c_Revision + "/" +
                                                               c_Snapshot + " (" +
                                                               launcher.m_ServerBinaryExe + ")");
}

TEST_F(StandinContractTest, StartedThroughTheStartProgramAndFoundByTheProcessSearch)
{
    Tovrin& launcher = m_Test.m_Launcher;
    ASSERT_TRUE(StartAndWaitUntilUp()) << GameLog();

    EXPECT_EQ(launcher.m_RunningServerPath, launcher.m_ServerBinaryExe);
    EXPECT_EQ(launcher.m_StatusText, "Game server is running");
    EXPECT_EQ(m_LauncherLog.Count("**** Server is running ****"), 1u);
    EXPECT_EQ(CommandLineOf(launcher.m_ServerPid),
              (std::vector<std::string>{launcher.m_ServerBinaryExe, "-MULTIHOME=127.0.0.1"}));
    EXPECT_NE(GameLog().find("LogNet: Multihome address 127.0.0.1"), std::string::npos);

    // The start program hands over and ends; the server's console output file is its trace.
    EXPECT_TRUE(
        WaitUntil([&] { return launcher.FindProcessByPath(launcher.m_ServerLauncherExe, nullptr) == 0; }));
    struct stat console
    {
    };
    EXPECT_EQ(stat((launcher.m_SavedFolder + "Logs/console.txt").c_str(), &console), 0);

    // While it runs it holds its ports, so a port test on this machine could not bind them.
    for (int port : {m_Ports.m_Game, m_Ports.m_Game + 1, m_Ports.m_Query})
        EXPECT_EQ(UdpBindError(port), EADDRINUSE) << port;
}

TEST_F(StandinContractTest, LogGrowsWhileTheServerRuns)
{
    ASSERT_TRUE(StartAndWaitUntilUp()) << GameLog();
    const std::string first = GameLog();
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            const std::string now = GameLog();
            return now.size() > first.size() &&
                   CountOf(now, "LogServerStats: ") >= CountOf(first, "LogServerStats: ") + 2;
        }))
        << GameLog();
    // The earlier text stays in place: the log is appended to, never rewritten.
    EXPECT_EQ(GameLog().compare(0, first.size(), first), 0);
}

TEST_F(StandinContractTest, StopClosesTheServerGracefullyAndLeavesItsDatabaseIntact)
{
    Tovrin& launcher = m_Test.m_Launcher;
    ASSERT_TRUE(StartAndWaitUntilUp()) << GameLog();
    ASSERT_TRUE(WaitForGameLog("LogServerStats: "));

    m_Test.m_Window.Click(IDC_START_STOP);
    EXPECT_TRUE(launcher.m_ShuttingDown);
    EXPECT_TRUE(launcher.m_ManuallyStopped);
    ASSERT_TRUE(WaitForGameLog("LogExit: Shutdown requested (SIGTERM)"));
    // The server takes its delay to close; the launcher waits for it instead of calling it stopped.
    m_Test.Tick();
    EXPECT_EQ(launcher.m_StatusText, "Game server is shutting down");
    EXPECT_EQ(m_Test.m_Window.GetIcon(IDC_START_STOP), IDI_BUTTON_STOPPING);

    // Within the delay and a margin, the process is gone and the launcher shows it stopped, with no new
    // start.
    const int ticks = (c_CloseDelayMs + 5000) / 100;
    ASSERT_TRUE(m_Test.TickUntil([&] { return launcher.m_ServerPid == 0; }, ticks));
    m_Test.Tick();
    EXPECT_EQ(launcher.m_StatusText, "Server is not running");
    EXPECT_FALSE(launcher.m_ShuttingDown);
    EXPECT_EQ(m_LauncherLog.Count("**** Server is stopped ****"), 1u);
    EXPECT_NE(GameLog().find("LogExit: Exiting."), std::string::npos);

    const DatabaseReport database = InspectDatabase(launcher.m_SavedFolder + "game.db");
    EXPECT_EQ(database.m_Integrity, "ok");
    ASSERT_GE(database.m_EventKinds.size(), 3u);
    EXPECT_EQ(database.m_EventKinds.front(), "start");
    EXPECT_EQ(database.m_EventKinds[1], "tick");
    EXPECT_EQ(database.m_EventKinds.back(), "shutdown");
    EXPECT_EQ(database.m_LastDetail, "graceful");
    struct stat journal
    {
    };
    EXPECT_NE(stat((launcher.m_SavedFolder + "game.db-journal").c_str(), &journal), 0)
        << "no hot journal left";
}
