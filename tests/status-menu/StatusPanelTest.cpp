// The status bar on the headless window: its parts, their order and looks, and what the headless program is
// told.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "StatusPanel.h"
#include "WindowLauncher.h"
#include "os/Process.h"
#include "os/Spawn.h"
#include "toolbox/PickerTime.h"

using nrv::StatusPart;
using nrv::TimeSpan;
using nrv::Timestamp;

namespace
{

// The tooltips and fixed texts the parts are compared with; e_SystemUptime is what the fixture's
// uptime of 3 days, 4 hours and 5 seconds becomes, with the zero minutes left out.
const char* const e_LoadTip = "Shows the global CPU usage of the system.";
const char* const e_SystemUptimeTip = "Shows how long the system has been running";
const char* const e_ServerUptimeTip = "Shows how long the server has been running";
const char* const e_StateTip = "Information about the server status";
const char* const e_SystemUptime = "System Uptime: 3 days, 4 hours, 5 seconds";
const char* const e_OsVersion = "Operating System: Debian GNU/Linux 12 (bookworm) (Kernel 6.1.0-18-amd64)";

// Each test gets its own scratch base folder and a launcher whose window already exists, so the
// status bar has had one update before the test body runs.
class StatusPanel : public ::testing::Test
{
protected:
    // Start runs StartUp and then CreateMainWindow; a failure stops the test before any part is
    // read.
    void SetUp() override { ASSERT_TRUE(m_Test.Start()); }

    // The server as the process scan would report it, without one running.
    void PretendServerRuns(bool memoryValid)
    {
        // A non-zero pid marks the server as running (the stopped cases set it to 0); the uptime
        // is 2 × 3600 + 5 × 60 + 3 = 7503 seconds, shown as 2 hours, 5 minutes, 3 seconds.
        m_Launcher.m_ServerPid = 4242;
        m_Launcher.m_ServerUptime = TimeSpan::FromSeconds(2 * 3600 + 5 * 60 + 3);
        m_Launcher.m_MemoryInfoValid = memoryValid;
        // 1536 MiB is 1.50 GiB and 1659 MiB is 1659 / 1024 = 1.62 GiB, which the memory part
        // prints as 1.50GB and 1.62GB.
        m_Launcher.m_ServerMemory.m_WorkingSetSize = 1536ull << 20;
        m_Launcher.m_ServerMemory.m_PeakWorkingSetSize = 1659ull << 20;
        m_Launcher.m_StatusText = "Game server is running";
        // An empty restart line leaves the state part with the status text alone.
        m_Launcher.m_RestartText.clear();
    }

    // Declared before m_Test so the folder exists when the launcher is built on its path, and is
    // removed only after the launcher is gone.
    ScratchFolder m_Base;
    WindowLauncher m_Test{m_Base.Path()};
    // A reference into m_Test, so tests set the launcher's fields directly between updates.
    Tovrin& m_Launcher = m_Test.m_Launcher;
};

TEST_F(StatusPanel, FirstUpdateWithTheServerStoppedShowsLoadUptimeSystemAndState)
{
    // The window's creation made the first update.
    EXPECT_EQ(m_Launcher.m_StatusUpdateCount, 1u);
    // With the server stopped the parts are load, uptime, OS version and state; on a count
    // mismatch the texts are printed.
    const std::vector<StatusPart>& parts = m_Test.Parts();
    ASSERT_EQ(parts.size(), 4u) << ::testing::PrintToString(m_Test.Texts());
    struct Expected
    {
        int32_t width;
        int32_t icon;
        const char* tooltip;
    } expected[] = {{130, IDI_MONITOR, e_LoadTip},
                    {300, IDI_CALENDAR, e_SystemUptimeTip},
                    {300, IDI_INFORMATION, "Shows the operating system version"},
                    {130, IDI_INFORMATION, e_StateTip}};
    for (size_t i = 0; i < parts.size(); ++i)
    {
        EXPECT_EQ(parts[i].m_Width, expected[i].width) << i;
        EXPECT_EQ(parts[i].m_Icon, expected[i].icon) << i;
        EXPECT_EQ(parts[i].m_Tooltip, expected[i].tooltip) << i;
    }
    // No server is installed in the fresh folder, and the daily restart is off.
    EXPECT_EQ(m_Test.Texts(),
              (std::vector<std::string>{"System Load: 0.0%", e_SystemUptime, e_OsVersion,
                                        m_Launcher.m_StatusText + " (Auto restart disabled)"}));
    // The state part appears only for a non-empty status, so this confirms the last expected text
    // was really built from one.
    EXPECT_FALSE(m_Launcher.m_StatusText.empty());

    // The next update shows the load since the first.
    m_Test.m_ProcStat.push_back("cpu  130 0 100 830 0 0 0 0 0 0\n");
    // From the first /proc/stat line to this one, user time rose from 100 to 130 and idle from 800
    // to 830, so 30 of 60 ticks were busy, the 50.0% expected; the first update had one sample
    // only and showed 0.0%.
    m_Launcher.UpdateStatusPanel();
    EXPECT_EQ(m_Test.Texts().front(), "System Load: 50.0%");
}

TEST_F(StatusPanel, ServerRunningShowsUptimeAndMemoryAndSwitchesUptimeEveryEightUpdates)
{
    PretendServerRuns(true);
    // Counting from zero puts the switch points on updates 8 and 16.
    m_Launcher.m_StatusUpdateCount = 0;
    for (uint32_t update = 0; update < 17; ++update)
    {
        m_Launcher.UpdateStatusPanel();
        const std::vector<StatusPart>& parts = m_Test.Parts();
        ASSERT_EQ(parts.size(), 4u) << update;
        // The server's uptime is shown for updates 8 to 15 counted from zero, the system's for 0
        // to 7 and again at 16: the part switches every eight updates.
        const bool server = update >= 8 && update < 16;
        EXPECT_EQ(parts[1].m_Text, server ? "Server Uptime: 2 hours, 5 minutes, 3 seconds" : e_SystemUptime)
            << update;
        EXPECT_EQ(parts[1].m_Tooltip, server ? e_ServerUptimeTip : e_SystemUptimeTip) << update;
        EXPECT_EQ(parts[1].m_Icon, IDI_CALENDAR);
        EXPECT_EQ(parts[1].m_Width, 300);
    }
    // Each UpdateStatusPanel call adds one to the count.
    EXPECT_EQ(m_Launcher.m_StatusUpdateCount, 17u);
    const StatusPart& memory = m_Test.Parts()[2];
    // With valid memory counters the third part is memory instead of the OS version; the sizes are
    // traced in PretendServerRuns.
    EXPECT_EQ(memory.m_Text, " Memory usage: 1.50GB (Peak:1.62GB)");
    EXPECT_EQ(memory.m_Icon, IDI_MONITOR);
    EXPECT_EQ(memory.m_Width, 240);
    EXPECT_EQ(memory.m_Tooltip, "Shows how much memory is being used");
    EXPECT_EQ(m_Test.Parts()[3].m_Text, "Game server is running");
}

TEST_F(StatusPanel, MemoryPartOnlyWithValidCounters)
{
    PretendServerRuns(false);
    m_Launcher.UpdateStatusPanel();
    // Without valid counters the memory part is dropped and the OS version part does not come
    // back, so a running server gives three parts: load, uptime, state.
    ASSERT_EQ(m_Test.Parts().size(), 3u);
    EXPECT_EQ(m_Test.Parts()[2].m_Text, "Game server is running");
}

TEST_F(StatusPanel, RestartLineInParenthesesOnceAndAnEmptyLineLeavesTheStatusAlone)
{
    PretendServerRuns(true);
    // The restart line goes in parentheses into the shown text only; m_StatusText stays as it was,
    // so a second update does not append it twice.
    m_Launcher.m_RestartText = "Restart in 5 hours, 1 minute, 2 seconds";
    for (int update = 0; update < 2; ++update)
    {
        m_Launcher.UpdateStatusPanel();
        EXPECT_EQ(m_Test.Parts().back().m_Text,
                  "Game server is running (Restart in 5 hours, 1 minute, 2 seconds)");
        EXPECT_EQ(m_Launcher.m_StatusText, "Game server is running");
    }
    // Clearing the restart line brings back the bare status, with no empty parentheses.
    m_Launcher.m_RestartText.clear();
    m_Launcher.UpdateStatusPanel();
    EXPECT_EQ(m_Test.Parts().back().m_Text, "Game server is running");
}

TEST_F(StatusPanel, WithoutAStatusTheLastPartBuiltIsTheLast)
{
    m_Launcher.m_ServerPid = 0;
    // An empty status leaves out the state part entirely, even with a restart line set.
    m_Launcher.m_StatusText.clear();
    m_Launcher.m_RestartText = "Auto restart disabled";
    m_Launcher.UpdateStatusPanel();
    EXPECT_EQ(m_Test.Texts(), (std::vector<std::string>{"System Load: 0.0%", e_SystemUptime, e_OsVersion}));
}

// The restart line as the 5-second refresh computes it on the injected clock, shown by the next update.
TEST_F(StatusPanel, ScheduledRestartFromTheClockReachesTheStatePart)
{
    PretendServerRuns(true);
    // TimeSpan ticks are a tenth of a microsecond here, since 4'000'000 of them make 0.4 s.
    Timestamp now = Timestamp::FromUnixSeconds(1'800'000'000) + TimeSpan{4'000'000}; // 0.4 s past a second
    // Every clock read the launcher makes in this test returns now, which the test moves by hand.
    m_Launcher.m_Clock = [&] { return now; };
    Timestamp local = now;
    ASSERT_TRUE(Timestamp::ToLocal(local));
    // Local seconds since midnight, so a restart can be set a chosen number of seconds ahead; the
    // modulo wraps a time past midnight into the next day.
    const uint64_t localOfDay = (local.m_Value / TimeSpan::e_Second) % 86400;
    const auto setRestart = [&](uint64_t inSeconds)
    {
        m_Launcher.SetChecked(IDC_RESTART_DAILY, true);
        m_Launcher.SetPickerValue(IDC_RESTART_TIME, nrv::PickerTimeOfDay((localOfDay + inSeconds) % 86400));
    };
    setRestart(5 * 3600 + 60 + 2);
    // Drops what the observer heard so far, so the final list holds only what follows.
    m_Test.m_Observed.clear();
    // ScheduleRestart computes the restart line; the update then shows it.
    m_Launcher.ScheduleRestart();
    m_Launcher.UpdateStatusPanel();
    EXPECT_EQ(m_Test.Parts().back().m_Text,
              "Game server is running (Restart in 5 hours, 1 minute, 2 seconds)");

    // The countdown runs on in the bar, but the headless program hears only of a new status or a moved
    // restart.
    now = now + TimeSpan::FromSeconds(5) + TimeSpan{7'000'000}; // and across a second's border
    // 5.7 s later the clock stands 0.1 s past the sixth whole second since the start, so the
    // countdown drops by 6: 5 h 1 min 2 s becomes 5 h 0 min 56 s, printed without the zero
    // minutes.
    m_Launcher.ScheduleRestart();
    m_Launcher.UpdateStatusPanel();
    EXPECT_EQ(m_Test.Parts().back().m_Text, "Game server is running (Restart in 5 hours, 56 seconds)");
    // Moving the restart 10 minutes later gives 5 h 11 min 2 s less the 6 seconds gone, 5 h 10 min
    // 56 s.
    setRestart(5 * 3600 + 60 + 2 + 10 * 60);
    m_Launcher.ScheduleRestart();
    m_Launcher.UpdateStatusPanel();
    // A new status with the same restart line is heard once; the repeated update after it changes
    // nothing and is not heard.
    m_Launcher.m_StatusText = "Game server is shutting down";
    m_Launcher.UpdateStatusPanel();
    m_Launcher.UpdateStatusPanel();
    // The countdown step alone was not reported, while the moved restart and the new status each
    // were.
    EXPECT_EQ(m_Test.m_Observed,
              (std::vector<std::string>{
                  "Game server is running (Restart in 5 hours, 1 minute, 2 seconds)",
                  "Game server is running (Restart in 5 hours, 10 minutes, 56 seconds)",
                  "Game server is shutting down (Restart in 5 hours, 10 minutes, 56 seconds)"}));
}

TEST_F(StatusPanel, ObserverHearsOfEachNewStatusAndRestartLine)
{
    m_Test.m_Observed.clear();
    m_Launcher.m_ServerPid = 0;
    m_Launcher.m_NextRestart = Timestamp{};
    // Only changes of the combined state text reach the observer: repeats are dropped and an empty
    // restart line gives the status with no parentheses, so six steps make four entries.
    const std::pair<const char*, const char*> steps[] = {
        {"Server is not running", "Auto restart disabled"},
        {"Server is not running", "Auto restart disabled"},
        {"SteamCMD is running updates", "Auto restart disabled"},
        {"SteamCMD is running updates", ""},
        {"SteamCMD is running updates", ""},
        {"Game server is running", "Skipping today's auto-restart"},
    };
    for (const auto& [status, restart] : steps)
    {
        m_Launcher.m_StatusText = status;
        m_Launcher.m_RestartText = restart;
        m_Launcher.UpdateStatusPanel();
    }
    EXPECT_EQ(m_Test.m_Observed,
              (std::vector<std::string>{"Server is not running (Auto restart disabled)",
                                        "SteamCMD is running updates (Auto restart disabled)",
                                        "SteamCMD is running updates",
                                        "Game server is running (Skipping today's auto-restart)"}));
}

// The supervisor's tick reads a real server process: its resident set and peak from /proc reach the bar.
TEST_F(StatusPanel, RunningServerProcessShowsItsOwnMemory)
{
    namespace fs = std::filesystem;
    // The launcher's process scan looks for this path, so a copy of sleep placed there is found as
    // the server.
    const fs::path server = std::string(m_Launcher.m_ServerBinaryExe);
    fs::create_directories(server.parent_path());
    fs::copy_file("/bin/sleep", server);
    // 600 seconds keeps it alive well past the ticks; it is killed once its figures are read.
    os::ChildProcess process = os::ChildProcess::Start({server.string(), "600"});
    ASSERT_TRUE(process.IsStarted());
    // The process may still be the forked test program for a moment; the tick repeats until sleep runs.
    for (int tick = 0; tick < 200 && m_Launcher.m_ServerPid != process.GetPid(); ++tick)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        // At most 200 ticks 25 ms apart, about 5 seconds, each firing the supervisor timer as the
        // window would.
        m_Test.m_Window.DispatchTimer(IDT_SUPERVISOR);
    }
    ASSERT_EQ(m_Launcher.m_ServerPid, process.GetPid());
    // The peak is read from /proc directly for comparison; the current resident size can change
    // between reads, so it is only checked to be non-zero.
    std::ifstream statusFile("/proc/" + std::to_string(process.GetPid()) + "/status");
    const std::string status((std::istreambuf_iterator<char>(statusFile)), std::istreambuf_iterator<char>());
    os::ProcessMemory memory;
    ASSERT_TRUE(os::ParseProcessStatus(status, memory));
    // Killed before the checks; no further tick runs, so the launcher's figures from the last tick
    // stay as they were.
    process.Kill();

    EXPECT_TRUE(m_Launcher.m_MemoryInfoValid);
    EXPECT_GT(m_Launcher.m_ServerMemory.m_WorkingSetSize, 0u);
    EXPECT_EQ(m_Launcher.m_ServerMemory.m_PeakWorkingSetSize, memory.m_PeakResidentBytes);
    ASSERT_EQ(m_Test.Parts().size(), 4u) << ::testing::PrintToString(m_Test.Texts());
    // The memory part is built from the same figures through FormatByteSize, so the check holds
    // whatever the sizes are.
    EXPECT_EQ(m_Test.Parts()[2].m_Text,
              " Memory usage: " + nrv::FormatByteSize(m_Launcher.m_ServerMemory.m_WorkingSetSize) +
                  " (Peak:" + nrv::FormatByteSize(memory.m_PeakResidentBytes) + ")");
    EXPECT_TRUE(m_Test.Parts()[3].m_Text.starts_with("Game server is running")) << m_Test.Parts()[3].m_Text;
}

TEST(StatusParts, BuiltFromFiguresAlone)
{
    // BuildStatusParts needs no window or launcher: the parts come from the figures alone.
    StatusFigures figures;
    // 7.26 is printed with one decimal as 7.3.
    figures.m_CpuLoad = 7.26f;
    figures.m_ServerRunning = true;
    // A count of 8 falls in the second block of eight, so the uptime part shows the server's.
    figures.m_UpdateCount = 8;
    figures.m_ServerUptime = TimeSpan::FromSeconds(59);
    figures.m_StatusText = "Game server is running";
    const std::vector<StatusPart> parts = BuildStatusParts(figures);
    // These figures give three parts: load, uptime and state.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].m_Text, "System Load: 7.3%");
    EXPECT_EQ(parts[1].m_Text, "Server Uptime: 59 seconds");
    // An empty restart line leaves the status bare; otherwise the line follows in parentheses.
    EXPECT_EQ(FormatStateText("a", ""), "a");
    EXPECT_EQ(FormatStateText("a", "b"), "a (b)");
}

// The players part follows the others while the server answers its queries; its tooltip names who is on.
TEST(StatusParts, PlayersPartLastWhileTheServerAnswers)
{
    StatusFigures figures;
    figures.m_ServerRunning = true;
    figures.m_StatusText = "Game server is running";
    figures.m_MaxPlayers = 30;
    figures.m_Players = 3;
    // An empty name keeps its place in the tooltip as (no name).
    figures.m_PlayerNames = {"Aldric", "", "Brynja"};
    std::vector<StatusPart> parts = BuildStatusParts(figures);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[2].m_Text, "Game server is running");
    EXPECT_EQ(parts[3].m_Text, "Players: 3/30");
    EXPECT_EQ(parts[3].m_Tooltip, "On the server: Aldric, (no name), Brynja");
    // With no names, zero players and a non-zero count get different tooltips.
    EXPECT_EQ(FormatPlayerNames(0, {}), "Nobody is on the server");
    EXPECT_EQ(FormatPlayerNames(2, {}), "The server did not list its players");
    // Without a player count the players part is left out and the state part is last again.
    figures.m_Players.reset();
    parts = BuildStatusParts(figures);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts.back().m_Text, "Game server is running");
}

} // namespace
