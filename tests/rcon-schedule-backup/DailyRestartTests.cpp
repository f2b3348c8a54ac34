// The daily restart through the launcher on the headless window: the schedule read from the window, and a
// whole restart day against the stand-in server and the stand-in SteamCMD, on an injected clock.
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "StandinSupport.h"
#include "TestLauncher.h"
#include "nrv/Paths.h"

using nrv::TimeSpan;
using nrv::Timestamp;

namespace
{
// 2024-03-05 00:00:00 UTC; local time is fixed at UTC+2 for the whole binary.
constexpr int64_t e_Day = 1'709'596'800;
constexpr int64_t e_ZoneOffset = 2 * 3600;

Timestamp LocalTime(int h, int m, int s)
{
    return Timestamp::FromUnixSeconds(e_Day + h * 3600 + m * 60 + s - e_ZoneOffset);
}
Timestamp Picker(int h, int m, int s)
{
    return Timestamp::FromUnixSeconds(10 * 86'400 + h * 3600 + m * 60 + s);
}

class DailyRestartTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        setenv("TZ", "TST-2", 1);
        tzset();
    }

    void SetUp() override
    {
        m_Launcher.m_Clock = [this] { return m_Now; };
        m_Launcher.FixInstallationLayout();
    }

    void TearDown() override
    {
        for (const String& program : {m_Launcher.m_ServerBinaryExe, m_Launcher.m_SteamCmdExe})
            if (uint32_t pid = m_Launcher.FindProcessByPath(program, nullptr))
                kill(static_cast<pid_t>(pid), SIGKILL);
    }

    // The window as the operator leaves it: a restart at 04:00 with no minimum uptime.
    void SetRestartControls()
    {
        m_Launcher.SetChecked(IDC_RESTART_DAILY, true);
        m_Launcher.SetPickerValue(IDC_RESTART_TIME, Picker(4, 0, 0));
        m_Launcher.SetPickerValue(IDC_MINIMUM_UPTIME, Picker(0, 0, 0));
    }

    // Removed after the test with everything in it.
    struct Folder
    {
        std::string m_Path = standin::test::MakeTempFolder();
        ~Folder() { standin::test::RemoveTree(m_Path); }
    } m_Base;
    TestLauncher m_Test{m_Base.m_Path.substr(0, m_Base.m_Path.size() - 1)}; // it adds the '/' itself

    // What the launcher shows, for a failure's message.
    std::string Describe()
    {
        std::string text = "status: " + m_Launcher.m_StatusText;
        for (const auto& box : m_Test.m_Window.GetMessageBoxes().GetHistory())
            text += "\nmessage box: " + box.m_Text;
        return text + "\nserver log:\n" + standin::test::ReadText(m_Launcher.m_GameLogFile);
    }
    Tovrin& m_Launcher = m_Test.m_Launcher;
    Timestamp m_Now = LocalTime(3, 0, 0);
};

TEST_F(DailyRestartTest, WindowValuesCountBeforeSavingExceptTheLeadTimes)
{
    ASSERT_TRUE(m_Test.Start());
    m_Launcher.m_ServerPid = 4242; // as if a server ran; no step runs in this test
    m_Launcher.m_ServerUptime = TimeSpan::FromSeconds(3 * 3600);
    m_Launcher.m_RestartDaily = true;
    m_Launcher.m_RestartTime = Picker(4, 0, 0);
    m_Launcher.m_WarningDelays = {Picker(0, 15, 0), Picker(0, 5, 0), Picker(0, 1, 0)};
    SetRestartControls();
    m_Now = LocalTime(3, 50, 0);

    // The box cleared without saving stops the schedule at once.
    m_Launcher.SetChecked(IDC_RESTART_DAILY, false);
    m_Launcher.ScheduleRestart();
    EXPECT_EQ(m_Launcher.m_RestartText, "Auto restart disabled");
    EXPECT_EQ(m_Launcher.m_NextRestart.m_Value, 0u);

    // An unsaved restart time counts; unsaved lead times do not.
    m_Launcher.SetChecked(IDC_RESTART_DAILY, true);
    m_Launcher.SetPickerValue(IDC_RESTART_TIME, Picker(4, 30, 0));
    m_Launcher.SetPickerValue(IDC_WARNING_DELAY_1, Picker(0, 40, 0));
    m_Launcher.ScheduleRestart();
    EXPECT_EQ(m_Launcher.m_RestartText, "Restart in 40 minutes, 0 seconds");
    EXPECT_EQ(m_Launcher.m_NextRestart, LocalTime(4, 30, 0));
    EXPECT_EQ(m_Launcher.m_WarningTimes[0], LocalTime(4, 15, 0));

    // The minimum uptime comes from its picker as well.
    m_Launcher.SetPickerValue(IDC_MINIMUM_UPTIME, Picker(4, 0, 0));
    m_Launcher.ScheduleRestart();
    EXPECT_EQ(m_Launcher.m_RestartText, "Skipping today's auto-restart");
    EXPECT_EQ(m_Launcher.m_NextRestart.m_Value, 0u);
}

// The operator's changes of the watched controls recompute the schedule at once, without waiting for a
// refresh.
TEST_F(DailyRestartTest, ChangingTheRestartControlsReschedulesAtOnce)
{
    ASSERT_TRUE(m_Test.Start());
    m_Launcher.m_ServerPid = 4242;
    m_Launcher.m_ServerUptime = TimeSpan::FromSeconds(3 * 3600);
    SetRestartControls();
    m_Now = LocalTime(3, 50, 0);
    m_Launcher.ScheduleRestart();
    ASSERT_EQ(m_Launcher.m_NextRestart, LocalTime(4, 0, 0));

    ASSERT_TRUE(m_Test.m_Window.EditPickerTime(IDC_RESTART_TIME, (4 * 3600 + 30 * 60) * 1000ULL));
    EXPECT_EQ(m_Launcher.m_NextRestart, LocalTime(4, 30, 0));
    ASSERT_TRUE(m_Test.m_Window.Click(IDC_RESTART_DAILY));
    EXPECT_EQ(m_Launcher.m_RestartText, "Auto restart disabled");
}

// Copies a built program to a path of the launcher's layout, runnable.
bool PlaceProgram(const std::string& built, const std::string& target)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(target).parent_path(), error);
    std::filesystem::copy_file(built, target, std::filesystem::copy_options::overwrite_existing, error);
    return !error && chmod(target.c_str(), 0755) == 0;
}

std::string QuickCheck(const std::string& database)
{
    sqlite3* db = nullptr;
    std::string answer;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return answer;
}

std::vector<std::string> BroadcastLines(const std::string& log)
{
    std::vector<std::string> lines;
    for (size_t at = log.find("Broadcast: "); at != std::string::npos; at = log.find("Broadcast: ", at + 1))
        lines.push_back(log.substr(at, log.find_first_of("\r\n", at) - at));
    return lines;
}

// Multihome on or off (the default: the server listens on every address, the console is reached on loopback).
class RestartDayTest : public DailyRestartTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(RestartDayTest, WarnsClosesBacksUpUpdatesAndStartsAgain)
{
    const std::string bin = TOVRIN_BIN_DIR "/";
    ASSERT_EQ(standin::test::RunToEnd({bin + "standin-install", m_Launcher.m_ServerRoot}), 0);
    standin::test::WriteText(m_Launcher.m_ServerRoot + "standin.conf",
                             "close_delay_ms=50\nlog_interval_ms=100\n");
    ASSERT_TRUE(PlaceProgram(bin + "standin-steamcmd", m_Launcher.m_SteamCmdExe));
    standin::test::WriteText(m_Launcher.m_BaseFolder + "standin-steamcmd.conf", "run_ms=200\n");
    ASSERT_TRUE(m_Test.Start());

    // Everything on loopback: with Multihome the server binds that address and the console is reached there.
    const int gamePort = standin::test::FreeUdpPortPair();
    const int queryPort = standin::test::FreeUdpPort();
    const int rconPort = standin::test::FreeTcpPort();
    nrv::HeadlessBackend& window = m_Test.m_Window;
    window.SetControlText(IDC_GAME_PORT, std::to_string(gamePort));
    window.SetControlText(IDC_QUERY_PORT, std::to_string(queryPort));
    if (GetParam())
    {
        window.SetChecked(IDC_MULTIHOME, true);
        window.SetControlText(IDC_MULTIHOME_IP, "127.0.0.1");
    }
    window.SetChecked(IDC_RCON_ENABLED, true);
    window.SetControlText(IDC_RCON_PORT, std::to_string(rconPort));
    window.SetControlText(IDC_RCON_PASSWORD, "rcon-secret");
    const char* warnings[] = {"Restart in 8 seconds", "Restart in 5 seconds", "Restart in 2 seconds"};
    const int32_t messageIds[] = {IDC_WARNING_MESSAGE_1, IDC_WARNING_MESSAGE_2, IDC_WARNING_MESSAGE_3};
    const int32_t delayIds[] = {IDC_WARNING_DELAY_1, IDC_WARNING_DELAY_2, IDC_WARNING_DELAY_3};
    const int leads[] = {8, 5, 2};
    for (int i = 0; i < 3; ++i)
    {
        window.SetControlText(messageIds[i], warnings[i]);
        window.SetPickerValue(delayIds[i], Picker(0, 0, leads[i]));
    }
    const std::string backupRoot = m_Launcher.m_BaseFolder + "Backups/";
    window.SetChecked(IDC_BACKUP_ON_SHUTDOWN, true);
    window.SetControlText(IDC_BACKUP_FOLDER, backupRoot);
    SetRestartControls();
    ASSERT_TRUE(m_Launcher.SaveSettings());

    m_Now = LocalTime(3, 59, 40);
    window.Click(IDC_START_STOP);
    ASSERT_TRUE(m_Test.TickUntil([&] { return m_Launcher.m_ServerPid != 0; }, 100)) << Describe();
    const uint32_t firstServer = m_Launcher.m_ServerPid;
    ASSERT_TRUE(standin::test::WaitForText(m_Launcher.m_GameLogFile, "LogInit: Server is up"));
    const std::string updatesBefore =
        standin::test::ReadText(m_Launcher.m_BaseFolder + "standin-steamcmd.log");

    // The launcher's two timers over the injected clock: a step a second, the schedule every fifth.
    Timestamp restartedAt;
    for (int step = 0; step < 200 && restartedAt.m_Value == 0; ++step)
    {
        if (step % 5 == 0)
            m_Test.Refresh();
        m_Now = m_Now + TimeSpan::FromSeconds(1);
        m_Test.Tick();
        if (m_Launcher.m_ShuttingDown)
            restartedAt = m_Now;
    }
    ASSERT_NE(restartedAt.m_Value, 0u);
    EXPECT_GT(restartedAt, LocalTime(4, 0, 0));
    EXPECT_LE(restartedAt, LocalTime(4, 0, 1));

    // Closed, backed up, updated and running again.
    ASSERT_TRUE(m_Test.TickUntil(
        [&] { return m_Launcher.m_ServerPid != 0 && m_Launcher.m_ServerPid != firstServer; }, 150));
    // 04:00:01 local is 02:00:01 UTC; the one time folder of that day holds the backup.
    std::vector<std::string> times;
    for (const auto& entry : std::filesystem::directory_iterator(backupRoot + "2024.03.05"))
        times.push_back(entry.path().string() + "/");
    ASSERT_EQ(times.size(), 1u);
    const std::string backup = times[0];
    EXPECT_EQ(backup, backupRoot + "2024.03.05/02.00.01/");
    EXPECT_EQ(QuickCheck(backup + "game.db"), "ok");
    EXPECT_EQ(BroadcastLines(standin::test::ReadText(backup + "Logs/VorlundSandbox.log")),
              (std::vector<std::string>{std::string("Broadcast: ") + warnings[0],
                                        std::string("Broadcast: ") + warnings[1],
                                        std::string("Broadcast: ") + warnings[2]}));
    const std::string updatesAfter =
        standin::test::ReadText(m_Launcher.m_BaseFolder + "standin-steamcmd.log");
    EXPECT_GT(updatesAfter.size(), updatesBefore.size());
    // The new server is scheduled for the next day.
    m_Test.Refresh();
    EXPECT_GT(m_Launcher.m_NextRestart, LocalTime(23, 0, 0));
}

INSTANTIATE_TEST_SUITE_P(Multihome, RestartDayTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? "MultihomeOn" : "MultihomeOff"; });

} // namespace
