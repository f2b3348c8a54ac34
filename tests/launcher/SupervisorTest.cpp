#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "ServerFixture.h"
#include "TestLauncher.h"
#include "os/Process.h"
#include "os/Spawn.h"

namespace
{
void KillServer(Tovrin& launcher)
{
    if (uint32_t pid = launcher.FindProcessByPath(launcher.m_ServerBinaryExe, nullptr))
        kill(static_cast<pid_t>(pid), SIGKILL);
}

class SupervisorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Test.m_Launcher.FixInstallationLayout();
        InstallSleepServer(std::string(m_Test.m_Launcher.m_ServerRoot));
        ASSERT_TRUE(m_Test.Start());
        // The updates are skipped: this server has no SteamCMD.
        m_Test.m_Window.SetChecked(IDC_NO_AUTO_UPDATE, true);
    }
    void TearDown() override { KillServer(m_Test.m_Launcher); }

    bool WaitRunning(bool running)
    {
        return m_Test.TickUntil([&] { return (m_Test.m_Launcher.m_ServerPid != 0) == running; });
    }

    TempFolder m_Base;
    TestLauncher m_Test{m_Base.Path()};
};
} // namespace

TEST_F(SupervisorTest, StartStopAndRestartDriveTheServerProcess)
{
    Tovrin& launcher = m_Test.m_Launcher;
    EXPECT_EQ(launcher.m_StatusText, "Server is not running");
    EXPECT_EQ(m_Test.m_Window.GetIcon(IDC_START_STOP), IDI_SWITCH_STOPPED);

    m_Test.m_Window.Click(IDC_START_STOP);
    ASSERT_TRUE(WaitRunning(true));
    EXPECT_EQ(launcher.m_StatusText, "Game server is running");
    EXPECT_EQ(m_Test.m_Window.GetIcon(IDC_START_STOP), IDI_SWITCH_RUNNING);
    EXPECT_TRUE(launcher.m_ServerRunningLogged);
    EXPECT_FALSE(launcher.m_StartPending);
    const uint32_t firstPid = launcher.m_ServerPid;

    // Restart: the old process is asked to close, a start is queued, and a new process takes its place.
    m_Test.m_Window.GetMessageBoxes().QueueAnswer(IDYES);
    m_Test.m_Window.Click(IDC_RESTART);
    EXPECT_TRUE(launcher.m_StartPending);
    EXPECT_FALSE(launcher.m_ManuallyStopped);
    ASSERT_TRUE(m_Test.TickUntil([&] { return launcher.m_ServerPid != 0 && launcher.m_ServerPid != firstPid; }));

    // Stop: the flags of a manual stop, then the stopped state with no automatic start.
    launcher.m_StartIfNotRunning = true;
    m_Test.m_Window.Click(IDC_START_STOP);
    EXPECT_TRUE(launcher.m_ShuttingDown);
    EXPECT_TRUE(launcher.m_ManuallyStopped);
    ASSERT_TRUE(WaitRunning(false));
    m_Test.Tick();
    EXPECT_FALSE(launcher.m_ShuttingDown);
    EXPECT_EQ(launcher.m_StatusText, "Server is not running");
    m_Test.Tick();
    EXPECT_EQ(launcher.m_ServerPid, 0u);
    EXPECT_FALSE(launcher.m_StartPending);
}

TEST_F(SupervisorTest, ServerThatDiesIsStartedAgainOnlyWhenAutoStartIsOn)
{
    Tovrin& launcher = m_Test.m_Launcher;
    m_Test.m_Window.Click(IDC_START_STOP);
    ASSERT_TRUE(WaitRunning(true));

    KillServer(launcher);
    ASSERT_TRUE(WaitRunning(false));
    for (int i = 0; i < 3; ++i)
        m_Test.Tick();
    EXPECT_EQ(launcher.m_ServerPid, 0u) << "no automatic start without the setting";

    launcher.m_StartIfNotRunning = true;
    EXPECT_TRUE(WaitRunning(true));
}

TEST_F(SupervisorTest, RestartWhileStoppedDoesNothing)
{
    m_Test.m_Window.Click(IDC_RESTART);
    EXPECT_TRUE(m_Test.m_Window.GetMessageBoxes().GetHistory().empty());
    EXPECT_FALSE(m_Test.m_Launcher.m_StartPending);
}

TEST(StartUpTest, ServerRunningFromAnotherFolderMakesStartUpRefuse)
{
    TempFolder base;
    TempFolder elsewhere;
    TestLauncher test(base.Path());
    test.m_Launcher.FixInstallationLayout();
    InstallSleepServer(std::string(test.m_Launcher.m_ServerRoot));

    // The same tail under another prefix: the process search matches it, start-up must not manage it.
    const std::string foreignRoot = elsewhere.Path().string() + test.m_Launcher.m_ServerRoot;
    InstallSleepServer(foreignRoot);
    const os::SpawnResult spawned = os::SpawnDetached(
        {foreignRoot + "VorlundSandbox/Binaries/Win64/VorlundSandboxServer-Win64-Test.exe", "600"});
    ASSERT_TRUE(spawned.m_Ok);

    bool started = true;
    for (int i = 0; i < 50 && started; ++i)
    {
        started = test.m_Launcher.FindProcessByPath(test.m_Launcher.m_ServerBinaryExe, nullptr) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(test.Start());
    const auto& boxes = test.m_Window.GetMessageBoxes().GetHistory();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].m_Text.find("A dedicated server is running from an unexpected location."), std::string::npos);
    EXPECT_EQ(boxes[0].m_Type, MB_ICONWARNING);
    kill(static_cast<pid_t>(test.m_Launcher.m_ServerPid), SIGKILL);
}

TEST(StartUpTest, SecondLauncherOnTheSameBaseFolderExitsWithCodeOne)
{
    TempFolder base;
    TempFolder other;
    TestLauncher first(base.Path());
    ASSERT_TRUE(first.Start());

    const std::string program = std::string(TOVRIN_BIN_DIR) + "/tovrin";
    const std::string output = (other.Path() / "second.txt").string();
    auto run = [&](const std::filesystem::path& folder) {
        return os::RunAndWait({program, "--headless", "-basefolder", folder.string()}, 20000, {"", output});
    };
    const os::RunResult refused = run(base.Path());
    EXPECT_EQ(refused.m_Outcome, os::RunResult::e_Exited);
    EXPECT_EQ(refused.m_ExitCode, 1);
    std::ifstream printed(output);
    const std::string text((std::istreambuf_iterator<char>(printed)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("There's already a Tovrin running for this Game Server Installation location."),
              std::string::npos);
}

TEST(StartUpTest, LaunchersForDifferentBaseFoldersRunSideBySideAndEndOnSigterm)
{
    TempFolder base;
    TempFolder other;
    TestLauncher first(base.Path());
    ASSERT_TRUE(first.Start());

    const std::string output = (other.Path() / "second.txt").string();
    os::ChildProcess second = os::ChildProcess::Start(
        {std::string(TOVRIN_BIN_DIR) + "/tovrin", "--headless", "-basefolder", (other.Path() / "b").string()},
        {"", output});
    ASSERT_TRUE(second.IsStarted());
    int exitCode = -1;
    EXPECT_FALSE(second.Wait(1500, exitCode)) << "the second launcher must keep running";
    kill(static_cast<pid_t>(second.GetPid()), SIGTERM);
    ASSERT_TRUE(second.Wait(10000, exitCode));
    EXPECT_EQ(exitCode, 0);
}
