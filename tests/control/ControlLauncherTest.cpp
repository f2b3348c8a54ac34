// `tovrin ctl` against the real headless launcher and the stand-in server: each request acts as the window's
// button does, with the same log lines; refusals and missing launchers give their exit codes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "ControlChannel.h"
#include "ControlClient.h"
#include "HeadlessLauncher.h"
#include "ServerFixture.h"
#include "StandinServer.h"
#include "Tovrin.h"

namespace
{

namespace fs = std::filesystem;

int FreeTcpPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(local);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
        port = ntohs(local.sin_port);
    close(fd);
    return port;
}

// A process that has ended but is not collected yet (its parent may be an init that reaps late) counts as
// gone.
bool IsAlive(uint32_t pid)
{
    const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(") ");
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

uint32_t PidOf(const std::string& json)
{
    std::smatch match;
    if (!std::regex_search(json, match, std::regex("\"running\":true,\"pid\":([0-9]+)")))
        return 0;
    return static_cast<uint32_t>(std::stoul(match[1]));
}

std::string AllFiles(const fs::path& folder, const std::string& ending)
{
    std::string text;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
        if (entry.path().string().ends_with(ending))
            text += ReadText(entry.path().string());
    return text;
}

// Backups made: time folders under the day folders that hold a game.db.
size_t CountBackups(const fs::path& root)
{
    size_t count = 0;
    std::error_code ignored;
    for (const auto& day : fs::directory_iterator(root, ignored))
        for (const auto& time : fs::directory_iterator(day.path(), ignored))
            count += fs::exists(time.path() / "game.db") ? 1 : 0;
    return count;
}

// A stand-in installation with RCon, backups on shutdown, no SteamCMD runs, and warning texts that only a
// scheduled restart would send.
class ControlLauncherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_BaseFolder = (m_Top.Path() / "base").string();
        m_Backups = m_Top.Path() / "backups";
        fs::create_directories(m_BaseFolder);
        m_Layout.m_BaseFolder = m_BaseFolder + "/";
        m_Layout.FixInstallationLayout();
        const std::string root = m_Layout.m_ServerRoot;
        ASSERT_TRUE(RunStandinInstaller(root, "60017", "Contract-2.1"));
        const StandinPorts ports = FindFreePorts();
        ASSERT_NE(ports.m_Game, 0);
        WriteShippedConfig(root, ports);
        WriteKnobs(root, "close_delay_ms=300\nlog_interval_ms=500\n");
        const std::string config = root + "VorlundSandbox/Saved/Config/WindowsServer/";
        WriteText(config + "ServerSettings.ini",
                  ReadText(config + "ServerSettings.ini") +
                      "TovrinSteamCMDDisabled=True\r\nTovrinBackupEnabled=True\r\nTovrinBackupPath=" +
                      m_Backups.string() +
                      "\r\nTovrinAutoRestartWarningMessage1=Warning one\r\n"
                      "TovrinAutoRestartWarningMessage2=Warning two\r\n");
        WriteText(config + "Game.ini", ReadText(config + "Game.ini") +
                                           "[RconPlugin]\r\nRconEnabled=True\r\n"
                                           "RconPort=" +
                                           std::to_string(FreeTcpPort()) + "\r\nRconPassword=ctl-secret\r\n");
        ASSERT_TRUE(m_Launcher.Start(m_BaseFolder));
        ASSERT_TRUE(m_Launcher.WaitUntilServing());
    }

    void TearDown() override
    {
        m_Launcher.Stop();
        if (uint32_t pid = m_Layout.FindProcessByPath(m_Layout.m_ServerBinaryExe, nullptr))
            kill(static_cast<pid_t>(pid), SIGKILL);
    }

    std::string Status() { return m_Launcher.Ctl({"status", "--json"}).m_Output; }
    // Until the launcher reports a running server other than `previous`; its pid, 0 when none came.
    uint32_t WaitForServer(uint32_t previous = 0)
    {
        uint32_t pid = 0;
        WaitUntil([&] { return (pid = PidOf(Status())) != 0 && pid != previous; }, 30000);
        return pid != previous ? pid : 0;
    }
    std::string GameLogs() const { return AllFiles(m_Layout.m_SavedFolder + "Logs", ".log"); }
    std::string LauncherLog() const { return AllFiles(m_BaseFolder + "/Logs", ".txt"); }

    TempFolder m_Top;
    std::string m_BaseFolder;
    fs::path m_Backups;
    Tovrin m_Layout; // the installation's paths, and the process search for clean-up
    HeadlessLauncher m_Launcher{m_Top.Path()};
};

TEST_F(ControlLauncherTest, StartBroadcastRestartStopActAsTheButtons)
{
    EXPECT_NE(Status().find("{\"state\":\"Server is not running\",\"restart\":\"Auto restart disabled\","
                            "\"running\":false,\"pid\":null"),
              std::string::npos)
        << Status();
    const auto start = m_Launcher.Ctl({"start"});
    EXPECT_EQ(start.m_ExitCode, 0) << start.m_Output;
    const uint32_t first = WaitForServer();
    ASSERT_NE(first, 0u) << Status();
    EXPECT_TRUE(IsAlive(first));
    const std::string running = Status();
    EXPECT_NE(running.find("\"state\":\"Game server is running\""), std::string::npos) << running;
    EXPECT_NE(running.find("\"version\":\"60017/Contract-2.1\""), std::string::npos) << running;
    const auto again = m_Launcher.Ctl({"start"});
    EXPECT_EQ(again.m_ExitCode, 1);
    EXPECT_EQ(again.m_Output, "The game server is already running\n");
    const auto text = m_Launcher.Ctl({"status"});
    EXPECT_NE(text.m_Output.find("State: Game server is running\n"), std::string::npos) << text.m_Output;
    EXPECT_NE(text.m_Output.find("Server PID: " + std::to_string(first) + "\n"), std::string::npos);

    ASSERT_TRUE(WaitUntil([&] { return GameLogs().find("LogInit: Server is up") != std::string::npos; }));
    const auto broadcast = m_Launcher.Ctl({"broadcast", "Maintenance", "at  noon"});
    EXPECT_EQ(broadcast.m_ExitCode, 0) << broadcast.m_Output;
    EXPECT_NE(GameLogs().find("LogRcon: Broadcast: Maintenance at  noon"), std::string::npos);

    const auto restart = m_Launcher.Ctl({"restart"});
    EXPECT_EQ(restart.m_ExitCode, 0) << restart.m_Output;
    const uint32_t second = WaitForServer(first);
    ASSERT_NE(second, 0u) << Status();
    EXPECT_EQ(CountBackups(m_Backups), 1u) << "the shutdown of a restart is backed up when the box is ticked";

    const auto stop = m_Launcher.Ctl({"stop"});
    EXPECT_EQ(stop.m_ExitCode, 0) << stop.m_Output;
    ASSERT_TRUE(WaitUntil(
        [&] { return Status().find("\"state\":\"Server is not running\"") != std::string::npos; }, 30000))
        << Status();
    EXPECT_FALSE(IsAlive(second));
    EXPECT_TRUE(WaitUntil([&] { return CountBackups(m_Backups) == 2; }));
    // No automatic start after the operator's stop, and no warning ever went out: those belong to a scheduled
    // restart.
    EXPECT_EQ(GameLogs().find("Broadcast: Warning"), std::string::npos);
    const std::string log = LauncherLog();
    for (const char* line : {"Starting the game server", "Restarting the game server",
                             "Shutting down the game server", "Control request 'broadcast' from uid"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(log.find("ctl-secret"), std::string::npos);

    // Refused while stopped: exit 1 and a reason, nothing changes.
    for (const auto& [words, reason] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"stop"}, "The game server is not running\n"},
             {{"restart"}, "The game server is not running\n"},
             {{"broadcast", "anyone?"}, "The game server did not answer the broadcast\n"},
             {{"bogus"}, "Unknown request 'bogus'"},
             {{"start", "now"}, "start takes no argument"}})
    {
        const auto refused = m_Launcher.Ctl(words);
        EXPECT_EQ(refused.m_ExitCode, 1) << words[0];
        EXPECT_TRUE(refused.m_Output.starts_with(reason)) << refused.m_Output;
    }
    EXPECT_NE(Status().find("\"state\":\"Server is not running\""), std::string::npos);

    const auto backup = m_Launcher.Ctl({"backup"});
    EXPECT_EQ(backup.m_ExitCode, 0) << backup.m_Output;
    EXPECT_EQ(backup.m_Output, "Backup made in " + m_Backups.string() + "\n");
    const auto reload = m_Launcher.Ctl({"reload"});
    EXPECT_EQ(reload.m_ExitCode, 0) << reload.m_Output;
}

// A backup is made only while the server is stopped; a start under way is not stopped.
TEST_F(ControlLauncherTest, BackupIsRefusedWhileTheServerRuns)
{
    ASSERT_EQ(m_Launcher.Ctl({"start"}).m_ExitCode, 0);
    ASSERT_NE(WaitForServer(), 0u);
    const auto backup = m_Launcher.Ctl({"backup"});
    EXPECT_EQ(backup.m_ExitCode, 1);
    EXPECT_EQ(backup.m_Output, "A backup is made only while the game server is stopped\n");
    EXPECT_EQ(CountBackups(m_Backups), 0u);
}

// An empty base folder: the launcher runs with no server installed.
class ControlReachTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_BaseFolder = (m_Top.Path() / "base").string();
        fs::create_directories(m_BaseFolder);
    }

    TempFolder m_Top;
    std::string m_BaseFolder;
    HeadlessLauncher m_Launcher{m_Top.Path()};
};

TEST_F(ControlReachTest, NoLauncherForTheInstallationExitsTwo)
{
    const std::string socket = m_BaseFolder + "/" + c_ControlSocketName;
    for (const std::string& base : {(m_Top.Path() / "missing").string(), m_BaseFolder})
    {
        const auto none = m_Launcher.RunCtl(base, {"status"});
        EXPECT_EQ(none.m_ExitCode, 2) << base;
        EXPECT_TRUE(none.m_Output.starts_with("No launcher runs for the installation in ")) << none.m_Output;
    }
    // The socket a killed launcher left behind.
    {
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        close(stale);
    }
    EXPECT_EQ(m_Launcher.RunCtl(m_BaseFolder, {"status"}).m_ExitCode, 2);

    ASSERT_TRUE(m_Launcher.Start(m_BaseFolder));
    ASSERT_TRUE(m_Launcher.WaitUntilServing()) << "the stale socket is replaced";
    // The same installation named another way reaches the same launcher.
    const auto dotted = m_Launcher.RunCtl(m_Top.Path().string() + "/./base//", {"status"});
    EXPECT_EQ(dotted.m_ExitCode, 0) << dotted.m_Output;
    EXPECT_EQ(dotted.m_Output, "State: The game server executable could not be located\n"
                               "Restart: Auto restart disabled\n");
    EXPECT_EQ(m_Launcher.Stop(), 0);
    EXPECT_FALSE(fs::exists(socket)) << "a launcher that ends cleanly removes its socket";
    EXPECT_EQ(m_Launcher.RunCtl(m_BaseFolder, {"status"}).m_ExitCode, 2);
}

// Run as nobody, the client cannot reach a launcher of root: the socket is its owner's alone.
TEST_F(ControlReachTest, ClientOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the client as another user";
    fs::permissions(m_Top.Path(), fs::perms(0755));
    fs::permissions(m_BaseFolder, fs::perms(0755));
    ASSERT_TRUE(m_Launcher.Start(m_BaseFolder));
    ASSERT_TRUE(m_Launcher.WaitUntilServing());

    const std::string program = HeadlessLauncher::Program();
    std::vector<const char*> argv{program.c_str(),      "ctl",   "-basefolder",
                                  m_BaseFolder.c_str(), "start", nullptr};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        execv(argv[0], const_cast<char* const*>(argv.data()));
        _exit(11);
    }
    int status = 0;
    ASSERT_TRUE(WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, 60000));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "10: could not become nobody, 11: no program";
    EXPECT_EQ(AllFiles(m_BaseFolder + "/Logs", ".txt").find("Starting the game server"), std::string::npos);
}

// A client that gave up on a stopped launcher (SIGSTOP) leaves nothing behind: once the launcher runs again,
// the request waiting in its queue is dropped, not carried out.
TEST_F(ControlReachTest, RequestOfAClientThatGaveUpIsNotCarriedOutLater)
{
    ASSERT_TRUE(m_Launcher.Start(m_BaseFolder));
    ASSERT_TRUE(m_Launcher.WaitUntilServing());
    const pid_t pid = static_cast<pid_t>(m_Launcher.GetPid());
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    std::string bytes;
    std::string error;
    EXPECT_EQ(SendControlRequest(m_BaseFolder, "reload", 300, bytes, error), e_ControlRefused);
    EXPECT_NE(error.find("did not answer"), std::string::npos) << error;
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    // Accepted after the one that gave up, so served after it was dealt with.
    EXPECT_EQ(m_Launcher.Ctl({"status"}).m_ExitCode, 0);
    std::string log;
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            log = AllFiles(m_BaseFolder + "/Logs", ".txt");
            return log.find("Dropped the control request 'reload' from uid") != std::string::npos;
        }))
        << log;
    EXPECT_EQ(log.find("Control request 'reload'"), std::string::npos);
}

// A client that floods a megabyte and one that says nothing do not keep the launcher from answering others;
// the silent one is dropped once its two seconds are up.
TEST_F(ControlReachTest, FloodAndSilentClientsDoNotHoldTheLauncher)
{
    ASSERT_TRUE(m_Launcher.Start(m_BaseFolder));
    ASSERT_TRUE(m_Launcher.WaitUntilServing());
    const std::string path = m_BaseFolder + "/" + c_ControlSocketName;
    auto connectTo = [&]
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        return fd;
    };
    const int silent = connectTo();
    const int flood = connectTo();
    std::atomic<bool> floodEnded{false};
    std::thread flooder(
        [&]
        {
            const std::string megabyte(1 << 20, 'x');
            (void)!send(flood, megabyte.data(), megabyte.size(), MSG_NOSIGNAL);
            floodEnded = true;
        });
    const auto status = m_Launcher.Ctl({"status"});
    EXPECT_EQ(status.m_ExitCode, 0) << status.m_Output;
    // The flooder's send fails once the launcher has dropped it.
    EXPECT_TRUE(WaitUntil([&] { return floodEnded.load(); }, 15000));
    shutdown(flood, SHUT_RDWR);
    flooder.join();

    std::string answer;
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            char buffer[256];
            pollfd waiter{silent, POLLIN, 0};
            if (poll(&waiter, 1, 0) <= 0)
                return false;
            const ssize_t count = recv(silent, buffer, sizeof(buffer), 0);
            if (count > 0)
                answer.append(buffer, static_cast<size_t>(count));
            return count <= 0;
        },
        15000));
    EXPECT_EQ(answer, "ERROR\nNo whole request within 2000 ms\n");
    close(silent);
    close(flood);
    EXPECT_EQ(m_Launcher.Ctl({"status"}).m_ExitCode, 0);
}

} // namespace
