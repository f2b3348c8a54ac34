// Each tick knows which server and SteamCMD run, also when it skips the walk over all processes because no
// process was created since the last one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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

TEST(ProcessWalk, ASteamCmdStartedWhileTheServerRunsIsSeenAtTheNextTick)
{
    TempFolder base;
    TestLauncher test(base.Path());
    Tovrin& launcher = test.m_Launcher;
    launcher.FixInstallationLayout();
    InstallSleepServer(std::string(launcher.m_ServerRoot));
    os::ChildProcess server = os::ChildProcess::Start({std::string(launcher.m_ServerBinaryExe), "600"});
    ASSERT_TRUE(test.Start());
    ASSERT_TRUE(test.TickUntil([&] { return launcher.m_ServerPid == server.GetPid(); }));
    test.Tick();

    std::filesystem::copy_file("/bin/sleep", std::string(launcher.m_SteamCmdExe));
    os::ChildProcess steamCmd = os::ChildProcess::Start({std::string(launcher.m_SteamCmdExe), "600"});
    ASSERT_NE(steamCmd.GetPid(), 0u);
    test.Tick();
    EXPECT_EQ(launcher.m_SteamCmdPid, steamCmd.GetPid());
    EXPECT_EQ(launcher.m_StatusText, "SteamCMD is running updates");

    steamCmd.Kill();
    test.Tick();
    EXPECT_EQ(launcher.m_SteamCmdPid, 0u);
    EXPECT_EQ(launcher.m_ServerPid, server.GetPid());
    server.Kill();
}

} // namespace
