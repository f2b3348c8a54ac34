// The Windows build of the stand-in server run by the launcher through Wine, on the headless window: started,
// found with its pid, uptime and memory, its version read by the helper, a broadcast over the remote console,
// a daily restart on an injected clock (warnings, orderly close, backup, start again) and the operator's
// Stop. Skipped when Wine or the Windows programs are missing.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "ServerHealth.h"
#include "StandinSupport.h"
#include "TestLauncher.h"
#include "WineRunner.h"
#include "os/Spawn.h"

using nrv::TimeSpan;
using nrv::Timestamp;
using standin::test::ReadText;
namespace fs = std::filesystem;

namespace
{
// 2024-03-05 00:00:00 UTC; local time is fixed at UTC+2 for the whole binary.
constexpr int64_t e_Day = 1'709'596'800;
// Matches TZ=TST-2 from SetUpTestSuite, since POSIX TZ offsets are inverted: TST-2 is two hours
// ahead of UTC.
constexpr int64_t e_ZoneOffset = 2 * 3600;
constexpr const char* e_Bin = TOVRIN_BIN_DIR "/";

// Splits PATH at colons and checks each non-empty entry for an executable named wine; empty
// entries are skipped.
bool WineIsInstalled()
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    size_t start = 0;
    // The <= bound lets the entry after the last colon be checked; start then passes the size and
    // the loop ends.
    while (start <= folders.size())
    {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        if (end > start && access((folders.substr(start, end - start) + "/wine").c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

Timestamp LocalTime(int h, int m, int s)
{
    // Converts local wall time on e_Day to UTC: 03:59:30 local is e_Day plus 14370 s, minus 7200
    // s, which is 01:59:30 UTC.
    return Timestamp::FromUnixSeconds(e_Day + h * 3600 + m * 60 + s - e_ZoneOffset);
}
Timestamp Picker(int h, int m, int s)
{
    // A time-of-day value on a fixed day ten days after the epoch; Picker(0, 0, 5) is five seconds
    // after that midnight.
    return Timestamp::FromUnixSeconds(10 * 86'400 + h * 3600 + m * 60 + s);
}

// Returns the last non-empty line without its line break. For "a\nb\r\n\r\n", end is the index of
// b and start the newline before it, giving "b". Text with only line breaks gives an empty string.
std::string LastLine(const std::string& text)
{
    size_t end = text.find_last_not_of("\r\n");
    if (end == std::string::npos)
        return {};
    size_t start = text.find_last_of('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end + 1 - (start == std::string::npos ? 0 : start + 1));
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class WineServerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Set once before any test in the suite so local time is UTC+2, as e_ZoneOffset assumes;
        // tzset makes the C library reread TZ.
        setenv("TZ", "TST-2", 1);
        tzset();
    }

    void SetUp() override
    {
        if (!WineIsInstalled())
            GTEST_SKIP() << "wine is not installed";
        for (const char* program : {"standin-start-win.exe", "standin-server-win.exe",
                                    "standin-nerivane-win.dll", WineRunner::e_VersionHelper})
            if (!fs::exists(std::string(e_Bin) + program))
                GTEST_SKIP() << program << " was not built (no MinGW-w64 cross compiler)";
        // The launcher's clock returns m_Now, so the test moves time by changing that field.
        m_Launcher.m_Clock = [this] { return m_Now; };
        m_Launcher.m_WineHelperFolder = e_Bin;
        m_Launcher.FixInstallationLayout();
        InstallWindowsStandin();
    }

    void TearDown() override
    {
        // Kills any server still running after a failed test, found by its executable path.
        if (uint32_t pid = m_Launcher.FindProcessByPath(m_Launcher.m_ServerBinaryExe, nullptr))
            kill(static_cast<pid_t>(pid), SIGKILL);
        // The prefix's own Wine processes end with its wineserver.
        if (m_Launcher.m_Wine)
        {
            os::SpawnOptions options;
            options.m_Environment = m_Launcher.m_Wine->Environment();
            // wineserver -k runs with the prefix's own environment so it targets this test's
            // prefix.
            os::RunAndWait({"wineserver", "-k"}, 20000, options);
        }
    }

    void InstallWindowsStandin()
    {
        const std::string win64 = m_Launcher.m_ServerRoot + "VorlundSandbox/Binaries/Win64/";
        fs::create_directories(win64);
        fs::copy_file(std::string(e_Bin) + "standin-start-win.exe",
                      std::string(m_Launcher.m_ServerLauncherExe));
        fs::copy_file(std::string(e_Bin) + "standin-server-win.exe",
                      std::string(m_Launcher.m_ServerBinaryExe));
        fs::copy_file(std::string(e_Bin) + "standin-nerivane-win.dll", std::string(m_Launcher.m_EngineDll));
        // The revision and snapshot written here are the values the test later expects the
        // launcher to show.
        standin::test::WriteText(win64 + "Nerivane.version", "Revision=60017\nSnapshot=Wine-1.0\n");
        // A short close delay and log interval keep the orderly shutdown within the test's wait
        // limits.
        standin::test::WriteText(m_Launcher.m_ServerRoot + "standin.conf",
                                 "close_delay_ms=300\nlog_interval_ms=200\n");
    }

    // What the launcher shows, for a failure's message.
    std::string Describe()
    {
        // Collects the status line, every message box shown and the server log into a failure
        // message.
        std::string text = "status: " + m_Launcher.m_StatusText;
        for (const auto& box : m_Test.m_Window.GetMessageBoxes().GetHistory())
            text += "\nmessage box: " + box.m_Text;
        return text + "\nserver log:\n" + ReadText(m_Launcher.m_GameLogFile);
    }

    struct Folder
    {
        // m_Base is declared before m_Test, so the folder exists before the launcher is built on
        // it and is removed only after the launcher is destroyed.
        std::string m_Path = standin::test::MakeTempFolder();
        ~Folder() { standin::test::RemoveTree(m_Path); }
    } m_Base;
    // Drops the path's last character, the trailing separator, before handing the folder to
    // TestLauncher.
    TestLauncher m_Test{m_Base.m_Path.substr(0, m_Base.m_Path.size() - 1)};
    Tovrin& m_Launcher = m_Test.m_Launcher;
    // Starts thirty seconds before the 04:00 daily restart set below.
    Timestamp m_Now = LocalTime(3, 59, 30);
};

TEST_F(WineServerTest, StartFindVersionBroadcastRestartBackUpAndStop)
{
    ASSERT_TRUE(m_Test.Start());
    const int gamePort = standin::test::FreeUdpPortPair();
    const int queryPort = standin::test::FreeUdpPort();
    const int rconPort = standin::test::FreeTcpPort();
    nrv::HeadlessBackend& window = m_Test.m_Window;
    window.SetChecked(IDC_NO_AUTO_UPDATE, true); // no SteamCMD here
    // The restart's clock stands still while the server starts: the queries follow one another directly.
    m_Launcher.m_Health->m_QueryInterval = TimeSpan{};
    window.SetControlText(IDC_GAME_PORT, std::to_string(gamePort));
    window.SetControlText(IDC_QUERY_PORT, std::to_string(queryPort));
    window.SetChecked(IDC_MULTIHOME, true);
    window.SetControlText(IDC_MULTIHOME_IP, "127.0.0.1");
    window.SetChecked(IDC_RCON_ENABLED, true);
    window.SetControlText(IDC_RCON_PORT, std::to_string(rconPort));
    window.SetControlText(IDC_RCON_PASSWORD, "rcon-secret");
    window.SetControlText(IDC_WARNING_MESSAGE_1, "Restart in 5 seconds");
    window.SetPickerValue(IDC_WARNING_DELAY_1, Picker(0, 0, 5));
    const std::string backupRoot = m_Launcher.m_BaseFolder + "Backups/";
    window.SetChecked(IDC_BACKUP_ON_SHUTDOWN, true);
    window.SetControlText(IDC_BACKUP_FOLDER, backupRoot);
    window.SetChecked(IDC_RESTART_DAILY, true);
    window.SetPickerValue(IDC_RESTART_TIME, Picker(4, 0, 0));
    window.SetPickerValue(IDC_MINIMUM_UPTIME, Picker(0, 0, 0));
    // Saved before the start so the launched server gets these ports, RCON settings and multihome
    // address.
    ASSERT_TRUE(m_Launcher.SaveSettings());

    // First use builds the prefix, and the status line says so; the start waits for it.
    window.Click(IDC_START_STOP);
    bool sawPreparation = false;
    // The preparing message is latched inside the predicate because the status line changes before
    // the loop ends, so a single check afterwards could miss it.
    ASSERT_TRUE(m_Test.TickUntil(
        [&]
        {
            sawPreparation =
                sawPreparation || m_Launcher.m_StatusText.find("Wine is preparing") != std::string::npos;
            return m_Launcher.m_ServerPid != 0;
        },
        1200, 250))
        << Describe();
    EXPECT_TRUE(sawPreparation);
    // The prefix is built inside the launcher's base folder.
    EXPECT_TRUE(fs::is_directory(m_Launcher.m_BaseFolder + "WinePrefix/drive_c/windows"));
    const uint32_t firstServer = m_Launcher.m_ServerPid;
    // Found by the Windows path Wine shows, mapped back to the very file the launcher watches.
    EXPECT_EQ(m_Launcher.m_RunningServerPath, std::string(m_Launcher.m_ServerBinaryExe));
    ASSERT_TRUE(standin::test::WaitForText(m_Launcher.m_GameLogFile, "LogInit: Server is up", 60000))
        << Describe();
    EXPECT_NE(
        ReadText(m_Launcher.m_GameLogFile).find("VorlundSandboxServer-Win64-Test.exe\" -MULTIHOME=127.0.0.1"),
        std::string::npos);
    // Uptime and revision arrive in later ticks, so the test waits for both before checking the
    // version details.
    ASSERT_TRUE(m_Test.TickUntil(
        [&] { return m_Launcher.m_ServerUptime.ToSeconds() >= 1 && m_Launcher.m_ServerRevision == "60017"; },
        240, 250))
        << Describe();
    EXPECT_EQ(m_Launcher.m_ServerSnapshot, "Wine-1.0");
    EXPECT_TRUE(m_Launcher.m_MemoryInfoValid);
    EXPECT_GT(m_Launcher.m_ServerMemory.m_WorkingSetSize, 0u);
    EXPECT_EQ(window.GetControlText(IDC_VERSION),
              "Server 60017/Wine-1.0 (" + m_Launcher.m_ServerBinaryExe + ")");
    EXPECT_TRUE(m_Launcher.Broadcast("Hello through Wine"));
    // The Windows server answers the server query as the Linux one does.
    ASSERT_TRUE(m_Test.TickUntil([&] { return m_Launcher.m_Health->IsAnswering() == true; }, 160, 250))
        << Describe();
    // The server program reports two players, and the query returns their names in this order.
    EXPECT_EQ(m_Launcher.m_Health->GetPlayers(), 2);
    EXPECT_EQ(m_Launcher.m_Health->GetPlayerNames(), (std::vector<std::string>{"Aldric", "Brynja"}));

    // The daily restart at 04:00: the warning, then the close request.
    Timestamp restartedAt;
    // Each step advances the clock one second and ticks, refreshing the window every fifth step,
    // for at most 120 steps. The loop stops at the first tick that finds the launcher shutting
    // down.
    for (int step = 0; step < 120 && restartedAt.m_Value == 0; ++step)
    {
        if (step % 5 == 0)
            m_Test.Refresh();
        m_Now = m_Now + TimeSpan::FromSeconds(1);
        m_Test.Tick();
        if (m_Launcher.m_ShuttingDown)
            restartedAt = m_Now;
    }
    ASSERT_NE(restartedAt.m_Value, 0u) << Describe();
    // Time advances before each tick, so the close request may be seen one second after 04:00.
    EXPECT_LE(restartedAt, LocalTime(4, 0, 1));

    // Closed in order, backed up, and running again.
    ASSERT_TRUE(m_Test.TickUntil(
        [&] { return m_Launcher.m_ServerPid != 0 && m_Launcher.m_ServerPid != firstServer; }, 600, 250))
        << Describe();
    std::vector<std::string> backups;
    // Each backup sits two folders deep under the backup root, and exactly one is expected.
    for (const auto& day : fs::directory_iterator(backupRoot))
        for (const auto& time : fs::directory_iterator(day.path()))
            backups.push_back(time.path().string() + "/");
    ASSERT_EQ(backups.size(), 1u);
    const std::string firstLog = ReadText(backups[0] + "Logs/VorlundSandbox.log");
    // The last line shows the shutdown finished, and the CTRL_C_EVENT line shows the close request
    // reached the Windows process. Both broadcasts were logged before it.
    EXPECT_TRUE(EndsWith(LastLine(firstLog), "LogExit: Shutdown complete")) << firstLog;
    EXPECT_NE(firstLog.find("Shutdown requested (CTRL_C_EVENT)"), std::string::npos);
    EXPECT_NE(firstLog.find("LogRcon: Broadcast: Hello through Wine"), std::string::npos);
    EXPECT_NE(firstLog.find("LogRcon: Broadcast: Restart in 5 seconds"), std::string::npos);
    // The backed-up game.db holds both broadcasts in order and ends with a graceful shutdown, so
    // it was copied after the orderly close.
    const std::string saved = ReadText(backups[0] + "game.db");
    EXPECT_NE(saved.find("broadcast\tHello through Wine\r\nbroadcast\tRestart in 5 seconds\r\n"),
              std::string::npos);
    EXPECT_TRUE(EndsWith(saved, "shutdown\tgraceful\r\n")) << saved;

    // The operator's Stop closes the new server in order as well.
    ASSERT_TRUE(standin::test::WaitForText(m_Launcher.m_GameLogFile, "LogInit: Server is up", 60000))
        << Describe();
    window.Click(IDC_START_STOP);
    // The click sets the shutting-down state at once; the process exit follows in later ticks.
    EXPECT_TRUE(m_Launcher.m_ShuttingDown);
    ASSERT_TRUE(m_Test.TickUntil([&] { return m_Launcher.m_ServerPid == 0; }, 120, 250)) << Describe();
    EXPECT_TRUE(EndsWith(LastLine(ReadText(m_Launcher.m_GameLogFile)), "LogExit: Shutdown complete"));
    EXPECT_TRUE(m_Launcher.m_ManuallyStopped);

    // Started by hand by its bare name from its own folder, the server is found by the file Wine mapped, and
    // the operator's Stop closes it in order too.
    os::SpawnOptions byHand;
    // Run from the binary's own folder with a bare name, so the launcher has only the files mapped
    // into the process to find the path by.
    byHand.m_WorkingFolder = fs::path(std::string(m_Launcher.m_ServerBinaryExe)).parent_path().string();
    // The same environment as the launcher's runs, so the process lives in the same prefix.
    byHand.m_Environment = m_Launcher.m_Wine->Environment();
    ASSERT_TRUE(
        os::SpawnDetached({"wine", "VorlundSandboxServer-Win64-Test.exe", "-MULTIHOME=127.0.0.1"}, byHand)
            .m_Ok);
    ASSERT_TRUE(m_Test.TickUntil([&] { return m_Launcher.m_ServerPid != 0; }, 240, 250)) << Describe();
    EXPECT_EQ(m_Launcher.m_RunningServerPath, m_Launcher.m_ServerBinaryExe);
    ASSERT_TRUE(standin::test::WaitForText(m_Launcher.m_GameLogFile, "LogInit: Server is up", 60000))
        << Describe();
    window.Click(IDC_START_STOP);
    ASSERT_TRUE(m_Test.TickUntil([&] { return m_Launcher.m_ServerPid == 0; }, 120, 250)) << Describe();
    EXPECT_TRUE(EndsWith(LastLine(ReadText(m_Launcher.m_GameLogFile)), "LogExit: Shutdown complete"));
}

// Without Wine on the machine: a stand-in "wine" script records how it is called, so the launcher's contract
// with Wine (prefix, variables, command line, one start at a time, version helper) is checked everywhere.
class WineCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The layout sets the program paths and base folder used below.
        m_Launcher.FixInstallationLayout();
        m_Helpers = m_Launcher.m_BaseFolder + "helpers";
        fs::create_directories(m_Helpers);
        // An empty file: only its presence matters, since the script prints the helper's answer.
        standin::test::WriteText(m_Helpers + "/" + WineRunner::e_VersionHelper, "");
        // Files that only look like Windows programs: nothing runs them but the script.
        std::string pe(0x44, '\0');
        pe.replace(0, 2, "MZ");
        pe[0x3C] = 0x40;
        pe.replace(0x40, 4, std::string("PE\0\0", 4));
        for (const String* path :
             {&m_Launcher.m_ServerLauncherExe, &m_Launcher.m_ServerBinaryExe, &m_Launcher.m_EngineDll})
        {
            fs::create_directories(fs::path(std::string(*path)).parent_path());
            standin::test::WriteText(*path, pe);
        }
        // The space in the script's folder name checks that the path reaches the shell unsplit.
        m_Script = m_Launcher.m_BaseFolder + "fake wine/wine";
        fs::create_directories(fs::path(m_Script).parent_path());
        // The script appends one line per call: WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES and all
        // arguments, joined by |. wineboot creates drive_c and a Z: link to the root, making
        // dosdevices first if the link fails. The version helper prints two tab-separated pairs,
        // and any other call does nothing.
        standin::test::WriteText(
            m_Script,
            "#!/bin/sh\n"
            "printf '%s|%s|%s|%s\\n' \"$WINEPREFIX\" \"$WINEDEBUG\" \"$WINEDLLOVERRIDES\" \"$*\" "
            ">>\"$(dirname \"$0\")/calls.txt\"\n"
            "case \"$1\" in\n"
            "wineboot) mkdir -p \"$WINEPREFIX/drive_c\"; ln -s / \"$WINEPREFIX/dosdevices/z:\" 2>/dev/null ||"
            " { mkdir -p \"$WINEPREFIX/dosdevices\"; ln -s / \"$WINEPREFIX/dosdevices/z:\"; } ;;\n"
            "*tovrin-wine-version.exe) printf 'Revision\\t70001\\nSnapshot\\tFake\\n' ;;\n"
            "esac\n");
        // owner_all includes execute, so the launcher can run the script.
        fs::permissions(m_Script, fs::perms::owner_all);
    }

    std::vector<std::string> Calls() const
    {
        std::vector<std::string> lines;
        const std::string text = ReadText(fs::path(m_Script).parent_path().string() + "/calls.txt");
        // Splits the log at each newline; every line the script writes ends in one.
        for (size_t start = 0, end; start < text.size(); start = end + 1)
        {
            end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }

    struct Folder
    {
        std::string m_Path = standin::test::MakeTempFolder();
        ~Folder() { standin::test::RemoveTree(m_Path); }
    } m_Base;
    TestLauncher m_Test{m_Base.m_Path.substr(0, m_Base.m_Path.size() - 1)};
    Tovrin& m_Launcher = m_Test.m_Launcher;
    std::string m_Script;
    std::string m_Helpers;
};

TEST_F(WineCommandTest, PrefixVariablesCommandLineAndVersionHelper)
{
    // The runner uses the script as its wine program and the helpers folder for the version
    // helper.
    m_Launcher.m_Wine = std::make_unique<WineRunner>(m_Launcher.m_BaseFolder, m_Script, m_Helpers);
    ASSERT_TRUE(m_Test.Start());
    m_Test.m_Window.SetChecked(IDC_NO_AUTO_UPDATE, true);
    m_Test.m_Window.SetChecked(IDC_MULTIHOME, true);
    m_Test.m_Window.SetControlText(IDC_MULTIHOME_IP, "127.0.0.1");
    ASSERT_TRUE(m_Launcher.SaveSettings());
    m_Test.m_Window.Click(IDC_START_STOP);
    // Three calls are expected: prefix setup, version read and server launch.
    ASSERT_TRUE(
        m_Test.TickUntil([&] { return Calls().size() >= 3 && !m_Launcher.m_ServerRevision.empty(); }, 100));
    // Nothing appears, but the start counts as under way: no second launch.
    for (int i = 0; i < 5; ++i)
        m_Test.Tick();
    // No server process ever appears, yet the status stays on starting and no fourth call is made.
    EXPECT_EQ(m_Launcher.m_StatusText, "Game server is starting through Wine");

    const std::string prefix = m_Launcher.m_BaseFolder + "WinePrefix";
    // Every call carries WINEDEBUG=-all and the DLL overrides; the field after the last bar holds
    // the arguments.
    const std::string variables = prefix + "|-all|winemenubuilder.exe,mscoree,mshtml=d|";
    // The DLL lies outside the prefix's C: drive, so the helper gets it through Z: with
    // backslashes.
    std::string dll = "Z:" + std::string(m_Launcher.m_EngineDll);
    std::replace(dll.begin(), dll.end(), '/', '\\');
    const std::vector<std::string> expected = {
        variables + "wineboot --init",
        variables + m_Helpers + "/tovrin-wine-version.exe " + dll,
        variables + std::string(m_Launcher.m_ServerLauncherExe) + " -MULTIHOME=127.0.0.1",
    };
    // The version read and the launch may come in either order, after the prefix.
    const std::vector<std::string> calls = Calls();
    // The prefix is set up first, and the other two calls may come in either order.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], expected[0]);
    EXPECT_TRUE(std::is_permutation(calls.begin(), calls.end(), expected.begin(), expected.end()))
        << ::testing::PrintToString(calls);
    EXPECT_EQ(m_Launcher.m_ServerRevision, "70001");
    EXPECT_EQ(m_Launcher.m_ServerSnapshot, "Fake");
}

// A failed version read is tried again after the pause its log line names, whatever made it fail, and not
// before; once the helper answers, the version is known.
TEST_F(WineCommandTest, AFailedVersionReadIsTriedAgainAfterThePause)
{
    const std::string scriptFolder = fs::path(m_Script).parent_path().string();
    const std::string helper = m_Helpers + "/" + WineRunner::e_VersionHelper;
    // Each case makes the helper fail in its own way until the answers file appears.
    const struct
    {
        const char* m_Failure;  // what the helper does until it answers
        bool m_HelperMissing;   // the helper is not there before it answers
        int m_SecondsToFailure; // how long the failed read runs, on the runner's clock
        std::string m_Why;
    } cases[] = {
        {"exit 1", false, 0, "the helper failed"},
        {"exit 2", false, 0, "the library or its exports are missing"},
        {"exec sleep 600", false, 61, "the helper took too long"},
        {"exit 1", true, 0, "the helper " + helper + " is missing"},
    };
    int number = 0;
    for (const auto& sample : cases)
    {
        SCOPED_TRACE(sample.m_Why);
        LogCapture log;
        // A separate launcher folder per case keeps prefixes, logs and read counts apart.
        TestLauncher test{m_Base.m_Path + "launcher" + std::to_string(++number)};
        Tovrin& launcher = test.m_Launcher;
        launcher.FixInstallationLayout();
        for (const String* path : {&launcher.m_ServerBinaryExe, &launcher.m_EngineDll})
        {
            fs::create_directories(fs::path(std::string(*path)).parent_path());
            // The PE-shaped file from SetUp serves as both the server binary and the engine DLL.
            fs::copy_file(std::string(m_Launcher.m_EngineDll), std::string(*path));
        }
        const std::string reads = scriptFolder + "/reads" + std::to_string(number);
        const std::string answers = scriptFolder + "/answers" + std::to_string(number);
        // Only the missing-helper case removes it; every case writes it back below before the read
        // should succeed.
        if (sample.m_HelperMissing)
            fs::remove(helper);
        // Each helper call appends a line to the reads file, so the file counts attempts. Until
        // the answers file exists, the script runs the case's failure instead of printing the
        // version.
        standin::test::WriteText(m_Script, "#!/bin/sh\n"
                                           "case \"$1\" in\n"
                                           "wineboot) mkdir -p \"$WINEPREFIX/dosdevices\";"
                                           " ln -s / \"$WINEPREFIX/dosdevices/z:\" ;;\n"
                                           "*tovrin-wine-version.exe) echo >>'" +
                                               reads + "'; [ -e '" + answers + "' ] || " + sample.m_Failure +
                                               "\n printf 'Revision\\t70001\\nSnapshot\\tFake\\n' ;;\n"
                                               "esac\n");
        auto now = WineRunner::Clock::now();
        launcher.m_Wine = std::make_unique<WineRunner>(launcher.m_BaseFolder, m_Script, m_Helpers);
        // The runner's clock returns the captured now, so the test alone moves time for the
        // timeout and the pause.
        launcher.m_Wine->m_Clock = [&now] { return now; };
        ASSERT_TRUE(test.Start());
        const std::string failed = "Cannot read the server version through Wine: " + sample.m_Why;
        // With the helper missing, the script is never called and there is no read to wait for.
        // Otherwise time jumps by the case's running time, such as 61 s for the sleeping helper,
        // so that read times out.
        if (!sample.m_HelperMissing)
        {
            ASSERT_TRUE(test.TickUntil([&] { return fs::exists(reads); }, 100));
            now += std::chrono::seconds(sample.m_SecondsToFailure);
        }
        ASSERT_TRUE(test.TickUntil([&] { return log.Has(failed); }, 100))
            << ::testing::PrintToString(log.Messages());
        // Exactly one failure message, naming the 10 s pause.
        EXPECT_EQ(log.Matching(failed), std::vector<std::string>{failed + "; next try in 10 s"});

        // Within the pause nothing is read again.
        const std::string readsBefore = ReadText(reads);
        // Nine seconds is still inside the 10 s pause, so the reads file must not change over five
        // ticks.
        now += std::chrono::seconds(9);
        for (int i = 0; i < 5; ++i)
            test.Tick();
        EXPECT_EQ(ReadText(reads), readsBefore);
        EXPECT_EQ(launcher.m_ServerRevision, "");

        standin::test::WriteText(answers, "");
        standin::test::WriteText(helper, "");
        // 9 + 2 = 11 s since the failure passes the pause, and the helper now answers.
        now += std::chrono::seconds(2);
        EXPECT_TRUE(test.TickUntil([&] { return launcher.m_ServerRevision == "70001"; }, 100));
        // The successful read adds no second failure message.
        EXPECT_EQ(log.Count("Cannot read the server version through Wine: "), 1u);
    }
}

TEST_F(WineCommandTest, WithoutWineTheStartFailsOnceAndSaysSo)
{
    // The given wine path does not exist.
    m_Launcher.m_Wine =
        std::make_unique<WineRunner>(m_Launcher.m_BaseFolder, m_Launcher.m_BaseFolder + "no/wine", m_Helpers);
    ASSERT_TRUE(m_Test.Start());
    m_Test.m_Window.SetChecked(IDC_NO_AUTO_UPDATE, true);
    m_Test.m_Window.Click(IDC_START_STOP);
    // The wait's result is not checked here; the next line reports the status either way.
    m_Test.TickUntil([&] { return m_Launcher.m_StatusText == "Failed starting the server"; }, 20);
    EXPECT_EQ(m_Launcher.m_StatusText, "Failed starting the server");
    const auto& boxes = m_Test.m_Window.GetMessageBoxes().GetHistory();
    // A single message box shows the failed start was not retried.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].m_Text,
              "Failed starting the game server located at " + m_Launcher.m_ServerLauncherExe);
    // No prefix is created when wine cannot run.
    EXPECT_FALSE(fs::exists(m_Launcher.m_BaseFolder + "WinePrefix"));
}

} // namespace
