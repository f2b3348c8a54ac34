// Each tick knows which server and SteamCMD run, also when it skips the walk over all processes because the
// server of the last walk still runs and nothing is under way; a busy machine does not make it walk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "ServerFixture.h"
#include "TestLauncher.h"
#include "os/Process.h"
#include "os/Spawn.h"

namespace
{

// A server proper that waits, without creating any process, until its FIFO is written to, and then becomes
// another program (exec): its process id stays, its program is no longer the server.
void InstallServerThatTurnsIntoSleep(const Tovrin& launcher)
{
    namespace fs = std::filesystem;
    const fs::path server = std::string(launcher.m_ServerBinaryExe);
    fs::create_directories(server.parent_path());
    std::ofstream(server) << "#!/bin/sh\nread line < \"$0.go\"\nexec sleep 600\n";
    fs::permissions(server, fs::perms::owner_all);
    ASSERT_EQ(mkfifo((server.string() + ".go").c_str(), 0600), 0);
}

void Release(const Tovrin& launcher)
{
    const int fd = open((std::string(launcher.m_ServerBinaryExe) + ".go").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "go\n", 3), 3);
    close(fd);
}

template <typename Condition> bool WaitUntilTrue(Condition condition)
{
    for (int i = 0; i < 500; ++i)
    {
        if (condition())
            return true;
        usleep(20000);
    }
    return false;
}

enum class ServerEnd
{
    e_ExecsAnotherProgram,
    e_IsKilled,
};

class KnownServerTest : public ::testing::TestWithParam<ServerEnd>
{
};

TEST_P(KnownServerTest, AServerThatIsNoLongerTheServerIsSeenAtTheNextTick)
{
    TempFolder base;
    TestLauncher test(base.Path());
    Tovrin& launcher = test.m_Launcher;
    launcher.FixInstallationLayout();
    InstallServerThatTurnsIntoSleep(launcher);
    ASSERT_FALSE(HasFatalFailure());
    os::ChildProcess server = os::ChildProcess::Start({std::string(launcher.m_ServerBinaryExe)});
    ASSERT_NE(server.GetPid(), 0u);
    ASSERT_TRUE(test.Start());
    ASSERT_TRUE(test.TickUntil([&] { return launcher.m_ServerPid == server.GetPid(); }));
    test.Tick();
    test.Tick();
    ASSERT_EQ(launcher.m_ServerPid, server.GetPid());

    if (GetParam() == ServerEnd::e_ExecsAnotherProgram)
    {
        Release(launcher);
        ASSERT_TRUE(
            WaitUntilTrue([&] { return os::GetProcessImagePath(server.GetPid()).ends_with("/sleep"); }));
    }
    else
        server.Kill();
    test.Tick();
    EXPECT_EQ(launcher.m_ServerPid, 0u);
    EXPECT_EQ(launcher.m_StatusText, "Server is not running");
    server.Kill();
}

INSTANTIATE_TEST_SUITE_P(ProcessWalk, KnownServerTest,
                         ::testing::Values(ServerEnd::e_ExecsAnotherProgram, ServerEnd::e_IsKilled));

// A host makes processes all the time (cron, shells, monitoring): one is made and ended before every tick.
void MakeAShortProcess()
{
    ASSERT_EQ(os::RunAndWait({"/bin/true"}, 10000).m_Outcome, os::RunResult::e_Exited);
}

// The server of the last walk is checked directly while nothing could change for the launcher; while a start
// or a SteamCMD run of its own is under way, every tick walks.
TEST(ProcessWalk, WhileTheServerRunsATickWalksOnlyWhenSomethingIsUnderWay)
{
    const struct
    {
        const char* m_Name;
        std::function<void(Tovrin&)> m_Begin;
        bool m_Walks;
    } cases[] = {
        {"nothing under way", [](Tovrin&) {}, false},
        {"a start under way", [](Tovrin& launcher) { launcher.m_StartPending = true; }, true},
        {"a SteamCMD run of the launcher's",
         [](Tovrin& launcher)
         {
             launcher.m_SteamCmdRun.m_Process =
                 std::make_unique<os::ChildProcess>(os::ChildProcess::Start({"/bin/sleep", "600"}));
         },
         true},
    };
    for (const auto& sample : cases)
    {
        SCOPED_TRACE(sample.m_Name);
        TempFolder base;
        TestLauncher test(base.Path());
        Tovrin& launcher = test.m_Launcher;
        launcher.FixInstallationLayout();
        InstallSleepServer(std::string(launcher.m_ServerRoot));
        os::ChildProcess server = os::ChildProcess::Start({std::string(launcher.m_ServerBinaryExe), "600"});
        ASSERT_TRUE(test.Start());
        ASSERT_TRUE(test.TickUntil([&] { return launcher.m_ServerPid == server.GetPid(); }));
        sample.m_Begin(launcher);
        const uint64_t walks = launcher.m_ProcessWalk.m_Count;
        for (int i = 0; i < 5; ++i)
        {
            MakeAShortProcess();
            test.Tick();
            EXPECT_EQ(launcher.m_ServerPid, server.GetPid());
        }
        EXPECT_EQ(launcher.m_ProcessWalk.m_Count - walks, sample.m_Walks ? 5u : 0u);
        EXPECT_TRUE(launcher.m_MemoryInfoValid);
        if (launcher.m_SteamCmdRun.m_Process)
            launcher.m_SteamCmdRun.m_Process->Kill();
        launcher.m_SteamCmdRun.m_Process.reset();
        server.Kill();
    }
}

// While the server runs, a SteamCMD started by hand is found by the look at the processes made since the last
// one, and one that an older process became by exec (no new process id) by the walk over all processes, each
// within its interval; while it runs every tick walks, so its end is seen at once.
TEST(ProcessWalk, ASteamCmdThatAppearsWhileTheServerRunsIsFoundWithinItsInterval)
{
    const struct
    {
        const char* m_Name;
        bool m_ByExec;
        std::chrono::seconds m_Interval;
    } cases[] = {
        {"started by hand", false, std::chrono::seconds(30)},
        {"an older process becomes it by exec", true, std::chrono::minutes(10)},
    };
    for (const auto& sample : cases)
    {
        SCOPED_TRACE(sample.m_Name);
        TempFolder base;
        TestLauncher test(base.Path());
        Tovrin& launcher = test.m_Launcher;
        launcher.FixInstallationLayout();
        auto now = std::chrono::steady_clock::now();
        launcher.m_WalkClock = [&now] { return now; };
        InstallSleepServer(std::string(launcher.m_ServerRoot));
        const std::string steamCmdPath = launcher.m_SteamCmdExe;
        std::filesystem::copy_file("/bin/sleep", steamCmdPath);
        // Waits, without making any process, until its FIFO is written to, then becomes SteamCMD.
        const std::string turner = (base.Path() / "turns-into-steamcmd").string();
        std::ofstream(turner) << "#!/bin/sh\nread line < \"$0.go\"\nexec \"" << steamCmdPath << "\" 600\n";
        std::filesystem::permissions(turner, std::filesystem::perms::owner_all);
        ASSERT_EQ(mkfifo((turner + ".go").c_str(), 0600), 0);
        os::ChildProcess older = os::ChildProcess::Start({turner});
        os::ChildProcess server = os::ChildProcess::Start({std::string(launcher.m_ServerBinaryExe), "600"});
        ASSERT_TRUE(test.Start());
        ASSERT_TRUE(test.TickUntil([&] { return launcher.m_ServerPid == server.GetPid(); }));

        os::ChildProcess byHand;
        uint32_t steamCmdPid = older.GetPid();
        if (sample.m_ByExec)
        {
            const int fd = open((turner + ".go").c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(write(fd, "go\n", 3), 3);
            close(fd);
            ASSERT_TRUE(WaitUntilTrue([&] { return os::GetProcessImagePath(steamCmdPid) == steamCmdPath; }));
        }
        else
        {
            byHand = os::ChildProcess::Start({steamCmdPath, "600"});
            steamCmdPid = byHand.GetPid();
            ASSERT_NE(steamCmdPid, 0u);
        }
        now += sample.m_Interval - std::chrono::seconds(1);
        test.Tick();
        EXPECT_EQ(launcher.m_SteamCmdPid, 0u);
        now += std::chrono::seconds(1);
        test.Tick();
        EXPECT_EQ(launcher.m_SteamCmdPid, steamCmdPid);
        EXPECT_EQ(launcher.m_StatusText, "SteamCMD is running updates");

        byHand.Kill();
        older.Kill();
        test.Tick();
        EXPECT_EQ(launcher.m_SteamCmdPid, 0u);
        EXPECT_EQ(launcher.m_ServerPid, server.GetPid());
        server.Kill();
    }
}

} // namespace
