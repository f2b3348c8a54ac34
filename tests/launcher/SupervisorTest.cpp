// The supervisor's start, stop and restart against a real server process. Each test binary that compiles this
// file instantiates the suite with the servers it runs against.
#include "SupervisorTest.h"

TEST_P(SupervisorTest, StartStopAndRestartDriveTheServerProcess)
{
    Tovrin& launcher = m_Test.m_Launcher;
    EXPECT_EQ(launcher.m_StatusText, "Server is not running");
    EXPECT_EQ(m_Test.m_Window.GetIcon(IDC_START_STOP), IDI_SWITCH_STOPPED);
    // The operator's stop ends the game server for a fleet; a restart does not.
    std::vector<std::string> stops;
    launcher.m_Events.Subscribe(
        [&](const LauncherEvent& event)
        {
            if (event.m_Type == LauncherEventType::e_ServerStopped)
                stops.push_back(event.GetDetail("reason"));
        });

    m_Test.m_Window.Click(IDC_START_STOP);
    ASSERT_TRUE(WaitRunning(true));
    EXPECT_EQ(launcher.m_StatusText, "Game server is running");
    EXPECT_EQ(m_Test.m_Window.GetIcon(IDC_START_STOP), IDI_SWITCH_RUNNING);
    EXPECT_TRUE(launcher.m_ServerRunningLogged);
    EXPECT_FALSE(launcher.m_StartPending);
    const uint32_t firstPid = launcher.m_ServerPid;

    // Restart, which the refresh enables while the server runs: the old process is asked to close, a start is
    // queued, and a new process takes its place.
    m_Test.Refresh();
    m_Test.m_Window.GetMessageBoxes().QueueAnswer(IDYES);
    EXPECT_TRUE(m_Test.m_Window.Click(IDC_RESTART));
    EXPECT_TRUE(launcher.m_StartPending);
    EXPECT_FALSE(launcher.m_ManuallyStopped);
    ASSERT_TRUE(
        m_Test.TickUntil([&] { return launcher.m_ServerPid != 0 && launcher.m_ServerPid != firstPid; }));
    EXPECT_EQ(stops, std::vector<std::string>{});

    // Stop: the flags of a manual stop, then the stopped state with no automatic start.
    launcher.m_StartIfNotRunning = true;
    m_Test.m_Window.Click(IDC_START_STOP);
    EXPECT_TRUE(launcher.m_ShuttingDown);
    EXPECT_TRUE(launcher.m_ManuallyStopped);
    ASSERT_TRUE(WaitRunning(false));
    m_Test.Tick();
    EXPECT_FALSE(launcher.m_ShuttingDown);
    EXPECT_EQ(launcher.m_StatusText, "Server is not running");
    EXPECT_EQ(stops, std::vector<std::string>{"operator"});
    m_Test.Tick();
    EXPECT_EQ(launcher.m_ServerPid, 0u);
    EXPECT_FALSE(launcher.m_StartPending);
}

TEST_P(SupervisorTest, ServerThatDiesIsStartedAgainOnlyWhenAutoStartIsOn)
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

TEST_P(SupervisorTest, RestartWhileStoppedDoesNothing)
{
    m_Test.m_Window.Click(IDC_RESTART);
    EXPECT_TRUE(m_Test.m_Window.GetMessageBoxes().GetHistory().empty());
    EXPECT_FALSE(m_Test.m_Launcher.m_StartPending);
}
