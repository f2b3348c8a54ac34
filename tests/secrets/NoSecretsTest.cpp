// The three passwords of the settings go to the INI files and, through them, to the server. A whole working
// day of the launcher against the stand-ins (update, start, broadcast, the daily restart with its warnings,
// backups, stop, a crash report) must leave none of them, nor a piece of one, in any file it wrote or on its
// output.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CrashTestSupport.h"
#include "StandinSupport.h"
#include "TestLauncher.h"
#include "WebServiceProcess.h"
#include "nrv/Log.h"

using nrv::TimeSpan;
using nrv::Timestamp;

namespace
{

struct Secret
{
    const char* m_Setting;
    int32_t m_Control;
    const char* m_Value;
};
// Distinctive enough that no other text holds a piece of them by chance.
const Secret c_Secrets[] = {
    {"ServerPassword", IDC_SERVER_PASSWORD, "Sv7qPwdKx2Lm9Zt"},
    {"AdminPassword", IDC_ADMIN_PASSWORD, "Ad4rPwdQj8Hn3Wc"},
    {"RconPassword", IDC_RCON_PASSWORD, "Rc6yPwdTb5Gv1Xs"},
};
// A web hook's address holds a token (Discord's is part of the path): as secret as a password.
constexpr const char* c_HookToken = "Hk5tOkEnWq2Zr8Lp";
// A log line that shows only the start or the end of a password still gives it away.
constexpr size_t c_PieceLength = 6;

// 2024-03-05 00:00:00 UTC; local time is UTC+2 for the whole binary.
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

// Standard output and error of this process go to files while it exists, as a terminal or a journal would
// receive them; children started meanwhile inherit them, as the launcher's do.
class OutputCapture
{
public:
    OutputCapture(const std::string& output, const std::string& errors)
    {
        std::fflush(stdout);
        std::fflush(stderr);
        m_SavedOutput = dup(STDOUT_FILENO);
        m_SavedErrors = dup(STDERR_FILENO);
        Redirect(output, STDOUT_FILENO);
        Redirect(errors, STDERR_FILENO);
    }
    ~OutputCapture()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(m_SavedOutput, STDOUT_FILENO);
        dup2(m_SavedErrors, STDERR_FILENO);
        close(m_SavedOutput);
        close(m_SavedErrors);
    }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

private:
    static void Redirect(const std::string& path, int target)
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0)
        {
            dup2(fd, target);
            close(fd);
        }
    }
    int m_SavedOutput = -1;
    int m_SavedErrors = -1;
};

// Where a password may rightly be: the INI files and their copies in the backups hold the settings, and a
// minidump holds the process's memory.
bool MayHoldPasswords(const std::filesystem::path& path)
{
    const std::string name = path.filename().string();
    const bool iniFile = path.parent_path().string().ends_with("/Config/WindowsServer") &&
                         (name == "Engine.ini" || name == "ServerSettings.ini" || name == "Game.ini");
    return iniFile || name == "Tovrin.ini" || path.extension() == ".dmp";
}

bool HoldsAPiece(const std::string& text, const std::string& value)
{
    for (size_t at = 0; at + c_PieceLength <= value.size(); ++at)
        if (text.find(value.substr(at, c_PieceLength)) != std::string::npos)
            return true;
    return false;
}

// "file: the password's setting" for every file below the root that holds a password or a piece of one.
std::vector<std::string> FindLeaks(const std::string& root, size_t& filesChecked)
{
    std::vector<std::string> leaks;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    {
        if (!entry.is_regular_file() || MayHoldPasswords(entry.path()))
            continue;
        ++filesChecked;
        const std::string text = standin::test::ReadText(entry.path().string());
        for (const Secret& secret : c_Secrets)
            if (HoldsAPiece(text, secret.m_Value))
                leaks.push_back(entry.path().string() + ": " + secret.m_Setting);
        if (HoldsAPiece(text, c_HookToken))
            leaks.push_back(entry.path().string() + ": a hook's Url");
    }
    return leaks;
}

bool PlaceProgram(const std::string& built, const std::string& target)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(target).parent_path(), error);
    std::filesystem::copy_file(built, target, std::filesystem::copy_options::overwrite_existing, error);
    return !error && chmod(target.c_str(), 0755) == 0;
}

class NoSecretsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        setenv("TZ", "TST-2", 1);
        tzset();
    }
    void SetUp() override
    {
        ASSERT_FALSE(m_Root.empty());
        // Engine settings (the bug server's address) come from here, for this process and the launcher's.
        setenv("XDG_CONFIG_HOME", (m_Root + "config").c_str(), 1);
    }
    void TearDown() override
    {
        for (const String& program : m_Programs)
            if (const pid_t pid = standin::test::FindProcessByExe(program, 0); pid > 0)
                kill(pid, SIGKILL);
        // The captured output holds the failure's messages: kept for a look.
        if (HasFailure())
            std::printf("Files of the failed test kept in %s\n", m_Root.c_str());
        else
            standin::test::RemoveTree(m_Root);
    }

    const std::string m_Root = standin::test::MakeTempFolder();
    std::vector<String> m_Programs; // what must not outlive the test
};

// The launcher's day on the headless window, over an injected clock: the same code as the program's, with
// its log file, its message boxes and status lines printed as "--headless" prints them.
void RunLauncherDay(const std::string& base, std::vector<String>& programs)
{
    TestLauncher test{base};
    Tovrin& launcher = test.m_Launcher;
    nrv::HeadlessBackend& window = test.m_Window;
    Timestamp now = LocalTime(3, 59, 40);
    launcher.m_Clock = [&now] { return now; };
    launcher.FixInstallationLayout();
    programs = {launcher.m_ServerBinaryExe, launcher.m_SteamCmdExe};

    const std::string bin = TOVRIN_BIN_DIR "/";
    ASSERT_EQ(standin::test::RunToEnd({bin + "standin-install", launcher.m_ServerRoot}), 0);
    standin::test::WriteText(launcher.m_ServerRoot + "standin.conf",
                             "close_delay_ms=50\nlog_interval_ms=100\n");
    ASSERT_TRUE(PlaceProgram(bin + "standin-steamcmd", launcher.m_SteamCmdExe));
    standin::test::WriteText(launcher.m_BaseFolder + "standin-steamcmd.conf", "run_ms=200\n");

    // The launcher's own log file, every level of every category switched on; written out and closed however
    // the day ends.
    nrv::LogContext& log = nrv::LogContext::Get();
    ASSERT_TRUE(log.InitializeLogging(nrv::e_LogToFile, false));
    struct LogCloser
    {
        ~LogCloser() { nrv::LogContext::Get().Shutdown(); }
    } closeLog;
    for (int32_t category = 0; category < nrv::e_CodeNamesCount; ++category)
        log.SetLevelMask(static_cast<nrv::CodeNames>(category), 0xff);
    window.GetMessageBoxes().SetEcho(
        [](const nrv::MessageBoxRecord& box)
        {
            std::printf("[message box] %s -> %d\n", box.m_Text.c_str(), box.m_Answer);
            std::fflush(stdout);
        });
    launcher.m_StatusObserver = [](const String& text)
    {
        std::printf("[status] %s\n", text.c_str());
        std::fflush(stdout);
    };
    ASSERT_TRUE(test.Start());

    // The operator types the settings and saves them.
    const int rconPort = standin::test::FreeTcpPort();
    window.TypeText(IDC_SERVER_NAME, "Secrets test server");
    window.TypeText(IDC_GAME_PORT, std::to_string(standin::test::FreeUdpPortPair()));
    window.TypeText(IDC_QUERY_PORT, std::to_string(standin::test::FreeUdpPort()));
    window.Click(IDC_RCON_ENABLED);
    window.TypeText(IDC_RCON_PORT, std::to_string(rconPort));
    for (const Secret& secret : c_Secrets)
        window.TypeText(secret.m_Control, secret.m_Value);
    const int32_t messageIds[] = {IDC_WARNING_MESSAGE_1, IDC_WARNING_MESSAGE_2, IDC_WARNING_MESSAGE_3};
    const int32_t delayIds[] = {IDC_WARNING_DELAY_1, IDC_WARNING_DELAY_2, IDC_WARNING_DELAY_3};
    for (int i = 0; i < 3; ++i)
    {
        window.TypeText(messageIds[i], "Restart in " + std::to_string(8 - 3 * i) + " seconds");
        window.SetPickerValue(delayIds[i], Picker(0, 0, 8 - 3 * i));
    }
    const std::string backupRoot = launcher.m_BaseFolder + "Backups/";
    window.Click(IDC_BACKUP_ON_SHUTDOWN);
    window.TypeText(IDC_BACKUP_FOLDER, backupRoot);
    window.Click(IDC_RESTART_DAILY);
    window.SetPickerValue(IDC_RESTART_TIME, Picker(4, 0, 0));
    window.SetPickerValue(IDC_MINIMUM_UPTIME, Picker(0, 0, 0));
    ASSERT_TRUE(window.Click(IDC_SAVE));
    ASSERT_EQ(launcher.m_RconPassword, c_Secrets[2].m_Value);
    for (int32_t copy :
         {IDC_COPY_SERVER_PASSWORD, IDC_COPY_ADMIN_PASSWORD, IDC_COPY_RCON_PASSWORD, IDC_COPY_SERVER_INFO})
        window.Click(copy);

    // Start: SteamCMD updates, then the server comes up.
    window.Click(IDC_START_STOP);
    ASSERT_TRUE(test.TickUntil([&] { return launcher.m_ServerPid != 0; }, 100)) << launcher.m_StatusText;
    const uint32_t firstServer = launcher.m_ServerPid;
    ASSERT_TRUE(standin::test::WaitForText(launcher.m_GameLogFile, "LogInit: Server is up"));

    // The operator's broadcast.
    test.Refresh();
    window.TypeText(IDC_BROADCAST_TEXT, "Hello from the operator");
    ASSERT_TRUE(window.Click(IDC_BROADCAST));
    ASSERT_TRUE(standin::test::WaitForText(launcher.m_GameLogFile, "Broadcast: Hello from the operator"));

    // The daily restart at 04:00 with its three warnings: a step a second, the schedule every fifth.
    bool restarted = false;
    for (int step = 0; step < 200 && !restarted; ++step)
    {
        if (step % 5 == 0)
            test.Refresh();
        now = now + TimeSpan::FromSeconds(1);
        test.Tick();
        restarted = launcher.m_ShuttingDown;
    }
    ASSERT_TRUE(restarted);
    ASSERT_TRUE(
        test.TickUntil([&] { return launcher.m_ServerPid != 0 && launcher.m_ServerPid != firstServer; }, 150))
        << launcher.m_StatusText;
    ASSERT_TRUE(standin::test::WaitForText(launcher.m_GameLogFile, "LogInit: Server is up"));

    // Stop a minute later, and the backup that follows it.
    now = now + TimeSpan::FromSeconds(60);
    window.Click(IDC_START_STOP);
    ASSERT_TRUE(test.TickUntil([&] { return launcher.m_ServerPid == 0 && !launcher.m_ShuttingDown; }, 150));
    test.Refresh();
}

TEST_F(NoSecretsTest, NoPasswordInAnyLogReportOrOutput)
{
    const std::string base = m_Root + "base";
    std::filesystem::create_directories(m_Root + "output");
    // Hooks of each kind get the day's events; one answers 404, so its disabling is logged too.
    std::filesystem::create_directories(m_Root + "hooks");
    WebServiceProcess receiver({"hook_store=" + m_Root + "hooks", "hook_reply_gone=404"});
    ASSERT_TRUE(receiver.IsRunning());
    std::string hooks;
    for (const char* name : {"chat", "ops", "gone"})
        hooks += std::string("[Hook ") + name + "]\nUrl=" + receiver.Url() + "/hooks/" + name + "/" + c_HookToken +
                 "\nKind=" + (name[0] == 'c' ? "discord" : name[0] == 'o' ? "slack" : "json") + "\n";
    standin::test::WriteText(base + "/Tovrin.ini", hooks);
    {
        OutputCapture output(m_Root + "output/day-stdout.txt", m_Root + "output/day-stderr.txt");
        RunLauncherDay(base, m_Programs);
    }
    ASSERT_FALSE(HasFatalFailure());

    // The program itself over the same installation: started with "--start" it updates and starts the server
    // until SIGTERM ends it; then it starts again, crashes and reports.
    crashtest::BugServer bugServer(m_Root + "store");
    ASSERT_TRUE(bugServer.IsRunning());
    crashtest::WriteText(m_Root + "config/Halvex/Nerivane/settings.ini",
                         "BugReportHost=" + bugServer.GetHost() + "\n");
    ASSERT_TRUE(PlaceProgram(TOVRIN_PATH, m_Root + "bin/tovrin"));
    const std::string startOutput = m_Root + "output/start-stdout.txt";
    const pid_t started =
        crashtest::Spawn({m_Root + "bin/tovrin", "--headless", "--start", "-basefolder", base},
                         {"QT_QPA_PLATFORM=offscreen"}, startOutput, m_Root + "output/start-stderr.txt");
    ASSERT_GT(started, 0);
    const bool up = crashtest::WaitUntil(
        [&]
        { return crashtest::ReadText(startOutput).find("] Game server is running") != std::string::npos; },
        crashtest::kWaitMs);
    const auto notifyTest = crashtest::RunToEnd({m_Root + "bin/tovrin", "ctl", "-basefolder", base, "notify-test"},
                                                {}, m_Root + "output/notify-stdout.txt",
                                                m_Root + "output/notify-stderr.txt");
    kill(started, SIGTERM);
    ASSERT_TRUE(crashtest::WaitForExit(started, crashtest::kWaitMs).has_value());
    ASSERT_TRUE(up) << crashtest::ReadText(startOutput);
    EXPECT_NE(crashtest::ReadText(m_Root + "output/notify-stderr.txt").find("gone (127.0.0.1:"), std::string::npos);
    const auto status =
        crashtest::RunToEnd({m_Root + "bin/tovrin", "--headless", "--crash-test", "-basefolder", base},
                            {"QT_QPA_PLATFORM=offscreen"}, m_Root + "output/crash-stdout.txt",
                            m_Root + "output/crash-stderr.txt");
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGSEGV) << *status;
    ASSERT_TRUE(bugServer.WaitForReport(1).has_value());

    // The day happened as planned, so the search below looked at what it meant to.
    const std::string logs = base + "/Logs";
    EXPECT_EQ(crashtest::ListFolder(logs, ".txt").size(), 3u) << "the day's log and the two runs'";
    EXPECT_FALSE(crashtest::ListFolder(logs, ".log").empty()) << "SteamCMD's output";
    EXPECT_EQ(crashtest::ListFolder(m_Root + "bin", ".xml").size(), 1u) << "the crash report";
    EXPECT_EQ(crashtest::ListFolder(m_Root + "bin", ".dmp").size(), 1u);
    // 04:00:01 local is 02:00:01 UTC: the restart's backup holds the first server's log with the warnings.
    const std::string gameLog =
        standin::test::ReadText(base + "/Backups/2024.03.05/02.00.01/Logs/VorlundSandbox.log");
    EXPECT_NE(gameLog.find("Broadcast: Hello from the operator"), std::string::npos);
    EXPECT_NE(gameLog.find("Broadcast: Restart in 2 seconds"), std::string::npos);
    EXPECT_NE(
        standin::test::ReadText(m_Root + "output/day-stdout.txt").find("[status] Game server is running"),
        std::string::npos);
    size_t backups = 0;
    for (const auto& day : std::filesystem::directory_iterator(base + "/Backups"))
        backups +=
            std::distance(std::filesystem::directory_iterator(day), std::filesystem::directory_iterator());
    EXPECT_EQ(backups, 2u) << "one after the restart, one after the stop";

    // The passwords did reach the files that hold them.
    const std::string config = base + "/VorlundDedicatedServer/VorlundSandbox/Saved/Config/WindowsServer/";
    EXPECT_NE(standin::test::ReadText(config + "Game.ini").find(c_Secrets[2].m_Value), std::string::npos);

    // The hooks got the day's messages: the search below looked at what they carried too.
    size_t bodies = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_Root + "hooks"))
        ++bodies;
    EXPECT_GT(bodies, 10u);
    EXPECT_FALSE(HoldsAPiece(receiver.Output(), c_HookToken)) << "the receiver prints only the hook's name";

    size_t filesChecked = 0;
    EXPECT_EQ(FindLeaks(m_Root, filesChecked), std::vector<std::string>{});
    EXPECT_GT(filesChecked, 10u);
}

} // namespace
