#include <fstream>
#include <iterator>

#include "ServerFixture.h"
#include "nrv/Paths.h"
#include "os/Process.h"
#include "SupervisorTest.h"
#include "TestLauncher.h"

namespace
{
class StartupScriptTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Tovrin& launcher = m_Test.m_Launcher;
        // The sleep server is installed under the server root before Start(), so the start-up
        // finds an installation.
        launcher.FixInstallationLayout();
        InstallSleepServer(std::string(launcher.m_ServerRoot));
        // Both checkboxes are set after the window exists, so every test starts with updates
        // skipped and the script enabled.
        ASSERT_TRUE(m_Test.Start());
        m_Test.m_Window.SetChecked(IDC_NO_AUTO_UPDATE, true);
        m_Test.m_Window.SetChecked(IDC_RUN_STARTUP_SCRIPT, true);
    }
    void TearDown() override { KillServer(m_Test.m_Launcher); }

    // Declared before m_Test so the folder exists when m_Test is built from its path, and it
    // outlives the launcher.
    TempFolder m_Base;
    TestLauncher m_Test{m_Base.Path()};
};

std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}
} // namespace

// The script runs first and is waited for while the supervisor stays busy; the mod list and the launch follow.
TEST_F(StartupScriptTest, ScriptRunsBeforeTheModListAndTheLaunch)
{
    Tovrin& launcher = m_Test.m_Launcher;
    const std::filesystem::path folder = m_Base.Path() / "my scripts";
    std::filesystem::create_directories(folder);
    const std::filesystem::path script = folder / "pre.sh";
    const std::filesystem::path marker = m_Base.Path() / "marker.txt";
    // The script writes each argument it receives followed by '|' into the marker file, then
    // sleeps 0.4 s. This keeps it alive across the next ticks, so the mod list can be checked
    // while it still runs.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$@\" >'" << marker.string() << "'\nsleep 0.4\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // The folder name contains a space, so the path is double-quoted. 'two words' must arrive as
    // one argument and $HOME must arrive literally, as the last check shows.
    m_Test.m_Window.SetControlText(IDC_STARTUP_SCRIPT, "\"" + script.string() + "\" -fast 'two words' $HOME");

    // The first step skips the update, the next starts the script.
    m_Test.m_Window.Click(IDC_START_STOP);
    m_Test.Tick();
    EXPECT_TRUE(launcher.m_ScriptRunning);
    m_Test.Tick();
    EXPECT_FALSE(nrv::FileExists(launcher.m_ModListFile)) << "the mod list waits for the script";
    // No server yet: the launch is held back until the script has ended.
    EXPECT_EQ(launcher.m_ServerPid, 0u);

    ASSERT_TRUE(m_Test.TickUntil([&] { return launcher.m_ServerPid != 0; }));
    EXPECT_FALSE(launcher.m_ScriptRunning);
    EXPECT_TRUE(nrv::FileExists(launcher.m_ModListFile));
    // Words split by quoting, nothing expanded.
    EXPECT_EQ(ReadAll(marker), "-fast|two words|$HOME|");
}

TEST_F(StartupScriptTest, ScriptThatCannotStartAbandonsTheStartAndBlocksAutoStart)
{
    Tovrin& launcher = m_Test.m_Launcher;
    // Auto-start is on here, to show that the failed script's manual-stop flag still prevents a
    // launch.
    launcher.m_StartIfNotRunning = true;
    m_Test.m_Window.SetControlText(IDC_STARTUP_SCRIPT, "/nonexistent/pre.sh -fast");
    m_Test.m_Window.Click(IDC_START_STOP);
    m_Test.Tick();

    EXPECT_FALSE(launcher.m_ScriptRunning);
    EXPECT_FALSE(launcher.m_StartPending);
    EXPECT_TRUE(launcher.m_ManuallyStopped);
    EXPECT_EQ(launcher.m_StatusText, "Failed starting the startup script");
    const auto& boxes = m_Test.m_Window.GetMessageBoxes().GetHistory();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().m_Text,
              "Failed starting the startup script '/nonexistent/pre.sh' with parameters '-fast'");
    for (int i = 0; i < 3; ++i)
        m_Test.Tick();
    EXPECT_EQ(launcher.m_ServerPid, 0u) << "no automatic start after a failed script";
}

// A script that brings the server up itself: once it has ended, a Stop stays a stop.
TEST_F(StartupScriptTest, StopAfterAScriptThatStartedTheServerDoesNotLaunchItAgain)
{
    Tovrin& launcher = m_Test.m_Launcher;
    const std::filesystem::path script = m_Base.Path() / "up.sh";
    // The script lasts a second after the server runs, so the supervisor sees the server before the script
    // ends.
    const std::string server = launcher.m_ServerBinaryExe;
    // The script launches the server binary in the background with argument 600. It then polls
    // /proc/$!/exe every 0.1 s, at most 100 times (about 10 s), until that process runs the server
    // binary, and finally sleeps 1 s.
    std::ofstream(script) << "#!/bin/sh\n'" << server << "' 600 >/dev/null 2>&1 &\n"
                          << "i=0\nwhile [ \"$(readlink /proc/$!/exe)\" != '" << server
                          << "' ] && [ $i -lt 100 ]; do\n"
                          << "    sleep 0.1; i=$((i + 1))\ndone\nsleep 1\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    m_Test.m_Window.SetControlText(IDC_STARTUP_SCRIPT, script.string());

    m_Test.m_Window.Click(IDC_START_STOP);
    ASSERT_TRUE(
        m_Test.TickUntil([&] { return !launcher.m_ScriptRunning && launcher.m_ServerPid != 0; }, 300));
    m_Test.m_Window.Click(IDC_START_STOP);
    EXPECT_TRUE(launcher.m_ShuttingDown);
    ASSERT_TRUE(m_Test.TickUntil([&] { return launcher.m_ServerPid == 0; }, 300));
    // Eight ticks 150 ms apart, about 1.2 s, give a queued start the chance to relaunch the server
    // if the stop had not cleared it.
    for (int i = 0; i < 8; ++i)
    {
        m_Test.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    EXPECT_EQ(launcher.m_ServerPid, 0u);
    EXPECT_FALSE(launcher.m_StartPending);
    EXPECT_FALSE(nrv::FileExists(launcher.m_ModListFile)) << "nothing of the start ran after the stop";
    EXPECT_EQ(launcher.m_StatusText, "Server is not running");
}

// A start that waits for its script ends by the operator's Start/Stop or by the script's time limit; the
// script is asked to close, and one that ignores the request is killed once the grace has passed.
TEST_F(StartupScriptTest, AScriptThatDoesNotEndIsEndedAndTheStartDropped)
{
    Tovrin& launcher = m_Test.m_Launcher;
    nrv::Timestamp now = nrv::Timestamp::Now();
    // The clock returns the captured `now`, so advancing `now` moves the launcher's time limit
    // forward without real waiting.
    launcher.m_Clock = [&] { return now; };
    const struct
    {
        const char* m_Name;
        const char* m_Script;
        bool m_TimeLimit; // else cancelled by Start/Stop
    } cases[] = {
        {"cancelled", "#!/bin/sh\n: >\"$0.ready\"\nsleep 600\n", false},
        {"cancelled, ignoring SIGTERM", "#!/bin/sh\ntrap '' TERM\n: >\"$0.ready\"\nsleep 600\n", false},
        {"past its time limit", "#!/bin/sh\n: >\"$0.ready\"\nsleep 600\n", true},
        {"past its time limit, ignoring SIGTERM", "#!/bin/sh\ntrap '' TERM\n: >\"$0.ready\"\nsleep 600\n",
         true},
    };
    const std::filesystem::path script = m_Base.Path() / "hang.sh";
    const std::filesystem::path ready = m_Base.Path() / "hang.sh.ready";
    m_Test.m_Window.SetControlText(IDC_STARTUP_SCRIPT, script.string());
    for (const auto& sample : cases)
    {
        SCOPED_TRACE(sample.m_Name);
        // Removed first, so a ready file left by the previous case cannot satisfy this case's
        // wait.
        std::filesystem::remove(ready);
        std::ofstream(script) << sample.m_Script;
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        m_Test.m_Window.SetChecked(IDC_RUN_STARTUP_SCRIPT, true);
        // Cleared so that the one-box check below counts only this case's boxes.
        m_Test.m_Window.GetMessageBoxes().ClearHistory();
        m_Test.m_Window.Click(IDC_START_STOP);
        ASSERT_TRUE(m_Test.TickUntil([&] { return launcher.m_StartupScriptProcess != nullptr; }, 300));
        // The pid is kept to check later that the process died, after the launcher has let go of
        // it.
        const uint32_t pid = launcher.m_StartupScriptProcess->GetPid();
        // The script says when it has set up its signals.
        ASSERT_TRUE(m_Test.TickUntil([&] { return std::filesystem::exists(ready); }, 300));
        EXPECT_EQ(launcher.m_StatusText, "Running the startup script …");
        // Start/Stop stays enabled while the script runs, which is what lets the operator cancel
        // it.
        EXPECT_TRUE(m_Test.m_Window.IsControlEnabled(IDC_START_STOP));

        if (sample.m_TimeLimit)
        {
            // Still running after 29 minutes, failed after 30: the limit lies in between.
            now = now + nrv::TimeSpan::FromSeconds(29 * 60);
            m_Test.Tick();
            EXPECT_TRUE(launcher.m_ScriptRunning);
            now = now + nrv::TimeSpan::FromSeconds(60);
            m_Test.Tick();
            EXPECT_EQ(launcher.m_StatusText, "Failed starting the startup script");
            const auto& boxes = m_Test.m_Window.GetMessageBoxes().GetHistory();
            ASSERT_EQ(boxes.size(), 1u);
            // The parameters are empty because the control holds the bare path.
            EXPECT_EQ(boxes[0].m_Text,
                      "Failed starting the startup script '" + script.string() + "' with parameters ''");
        }
        else
        {
            m_Test.m_Window.Click(IDC_START_STOP);
            EXPECT_TRUE(m_Test.m_Window.GetMessageBoxes().GetHistory().empty());
        }
        EXPECT_FALSE(launcher.IsStartPending());
        EXPECT_TRUE(launcher.m_ManuallyStopped);
        // Ten more seconds on the clock let the grace run out, so a script that traps SIGTERM is
        // killed on a later tick.
        now = now + nrv::TimeSpan::FromSeconds(10);
        EXPECT_TRUE(m_Test.TickUntil([&] { return !os::IsProcessAlive(pid); }, 300));
        for (int i = 0; i < 3; ++i)
            m_Test.Tick();
        EXPECT_EQ(launcher.m_ServerPid, 0u);
        EXPECT_FALSE(nrv::FileExists(launcher.m_ModListFile));
    }
}
