/*
 * Runs the installed server as a child process and checks what it does. That covers a clean
 * shutdown on SIGTERM or SIGINT that leaves a self-contained database, settings read from config
 * files with repeated and empty sections, and holding its UDP ports. It also covers giving up when
 * those ports are taken, mounting mod paks, growing and rotating its log, and the faults and
 * delays that standin.conf knobs or environment variables ask for. Each test writes config or
 * knobs through the InstalledServer fixture, then starts the server and reads its log.
 */
#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include "ServerFixture.h"
#include "StandinSupport.h"

namespace standin::test
{
namespace
{
// Returns the first column of the first row. It gives "<no database>" when the file cannot be
// opened read-only, and "<no row>" when preparing fails or no row comes back.
std::string QueryText(const std::string& database, const std::string& sql)
{
    sqlite3* db = nullptr;
    std::string result = "<no database>";
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
    {
        sqlite3_stmt* statement = nullptr;
        result = "<no row>";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        // sqlite3_finalize and sqlite3_close accept a null handle, and a failed open can still
        // leave a handle that must be closed, so both calls run unconditionally.
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
}

class CloseSignal : public InstalledServer, public ::testing::WithParamInterface<int>
{
};

TEST_P(CloseSignal, ShutsDownAndLeavesACompleteDatabase)
{
    StartServer();
    // Waiting for a stats line ensures some tick events are in the database before the signal
    // arrives.
    ASSERT_TRUE(WaitForLog("LogServerStats")) << LogText();
    int status = 0;
    ASSERT_TRUE(StopServer(GetParam(), &status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string log = LogText();
    std::string requested =
        std::string("LogExit: Shutdown requested (") + (GetParam() == SIGINT ? "SIGINT" : "SIGTERM");
    ASSERT_TRUE(Contains(log, requested)) << log;
    // The request must be logged before the final "Exiting." line.
    EXPECT_LT(log.find(requested), log.find("LogExit: Exiting.\r\n"));

    // A backup copies game.db alone; the copy must be a complete database.
    std::string copy = m_Folder + "copy.db";
    std::filesystem::copy_file(Path("VorlundSandbox/Saved/game.db"), copy);
    // No journal or WAL file may remain, so game.db alone holds every committed change.
    EXPECT_FALSE(std::filesystem::exists(Path("VorlundSandbox/Saved/game.db-journal")));
    EXPECT_FALSE(std::filesystem::exists(Path("VorlundSandbox/Saved/game.db-wal")));
    EXPECT_EQ(QueryText(copy, "PRAGMA integrity_check"), "ok");
    // The shutdown event must be the last one written.
    EXPECT_EQ(QueryText(copy, "SELECT kind FROM events ORDER BY id DESC LIMIT 1"), "shutdown");
    EXPECT_NE(QueryText(copy, "SELECT COUNT(*) FROM events WHERE kind = 'tick'"), "0");
}

// Names the instances SIGTERM and SIGINT.
INSTANTIATE_TEST_SUITE_P(Signals, CloseSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGINT ? "SIGINT" : "SIGTERM"; });

using Server = InstalledServer;

TEST_F(Server, TakesItsSettingsFromFilesTheLauncherRewrote)
{
    std::string game = std::to_string(m_GamePort);
    // The file as the launcher leaves it after rewrites: empty repeated sections, with keys spread
    // over later headers.
    WriteText(ConfigPath("Engine.ini"), "[URL]\r\n\r\n[OnlineSubsystem]\r\n\r\n[OnlineSubsystemSteam]\r\n"
                                        "GameServerQueryPort=" +
                                            std::to_string(m_QueryPort) +
                                            "\r\n"
                                            "[OnlineSubsystem]\r\n\r\n\r\n"
                                            "[OnlineSubsystem]\r\nServerName=Third Name\r\n"
                                            "[OnlineSubsystem]\r\nServerPassword=join-secret\r\n"
                                            "[URL]\r\nPort=" +
                                            game + "\r\n");
    WriteText(ConfigPath("ServerSettings.ini"), "[ServerSettings]\r\nAdminPassword=admin-secret\r\n\r\n"
                                                "[ServerSettings]\r\nserverRegion=3\r\n");
    WriteText(ConfigPath("Game.ini"),
              "[/Script/Engine.GameSession]\nMaxPlayers=42\n[RconPlugin]\nRconEnabled=True\n"
              "RconPort=" +
                  std::to_string(m_RconPort) + "\nRconPassword=rcon-secret\n");
    StartServer();
    std::string log = LogText();
    EXPECT_TRUE(Contains(log, "Server name: 'Third Name'")) << log;
    EXPECT_TRUE(Contains(log, "Server password: set, admin password: set")) << log;
    // The region comes from serverRegion in the second ServerSettings section.
    EXPECT_TRUE(Contains(log, "Max players: 42, max tick rate: 30, region: 3")) << log;
    // The raw UDP port is the game port plus one.
    EXPECT_TRUE(Contains(log, "Game port: " + game + ", raw UDP port: " + std::to_string(m_GamePort + 1) +
                                  ", query port: " + std::to_string(m_QueryPort)))
        << log;
    EXPECT_TRUE(Contains(log, "Rcon: on, port " + std::to_string(m_RconPort))) << log;
    // Passwords show only as "set", never as text.
    for (const char* secret : {"join-secret", "admin-secret", "rcon-secret"})
        EXPECT_FALSE(Contains(log, secret)) << secret;
}

TEST_F(Server, HoldsItsPortsWhileItRuns)
{
    StartServer();
    for (int port : {m_GamePort, m_GamePort + 1, m_QueryPort})
    {
        // On the game, raw and query ports, binding fails with EADDRINUSE both with and without
        // the helper's second argument.
        EXPECT_EQ(UdpBindError(port), EADDRINUSE) << port;
        EXPECT_EQ(UdpBindError(port, true), EADDRINUSE) << port;
    }
    ASSERT_TRUE(StopServer(SIGTERM));
    // Once the server has ended, the game port is free again.
    EXPECT_EQ(UdpBindError(m_GamePort), 0);
}

TEST_F(Server, GivesUpWhenItsPortsAreTakenAndLeavesTheRunningServersLogAlone)
{
    StartServer();
    pid_t second = Spawn(
        {Path("VorlundSandbox/Binaries/Win64/VorlundSandboxServer-Win64-Test.exe"), "-MULTIHOME=127.0.0.1"});
    // The second server finds the ports taken and must exit on its own with code 1.
    int status = 0;
    ASSERT_TRUE(WaitForExit(second, kWaitMs, &status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(Contains(LogText(), "LogInit: Server is up"));
    // The second server's log went to VorlundSandbox_2.log, leaving the running server's log in
    // place.
    EXPECT_TRUE(
        Contains(ReadText(Path("VorlundSandbox/Saved/Logs/VorlundSandbox_2.log")), "cannot bind UDP port"));
}

TEST_F(Server, LogsEachPakItMountsAndEachOneMissing)
{
    std::string pak = m_Folder + "paks/Good Mod.pak";
    WriteText(pak, "pak");
    // The mod list holds absolute pak paths, one per CRLF line; the first has a space in its name.
    WriteText(Path("VorlundSandbox/Mods/modlist.txt"), pak + "\r\n" + m_Folder + "paks/Missing.pak\r\n");
    StartServer();
    std::string log = LogText();
    EXPECT_TRUE(Contains(log, "LogPakFile: Mounted pak '" + pak + "'\r\n")) << log;
    EXPECT_TRUE(Contains(log, "LogPakFile: Warning: pak not found '" + m_Folder + "paks/Missing.pak'\r\n"))
        << log;
    // Only the pak that exists is counted.
    EXPECT_TRUE(Contains(log, "LogPakFile: 1 mod pak(s) mounted")) << log;
}

TEST_F(Server, LogGrowsWhileItRuns)
{
    StartServer();
    std::string log = Path("VorlundSandbox/Saved/Logs/VorlundSandbox.log");
    for (int step = 0; step < 3; ++step)
    {
        auto size = std::filesystem::file_size(log);
        // Each step waits for the log to grow past its previous size; log_interval_ms=100 from
        // SetUp keeps the wait short.
        EXPECT_TRUE(WaitUntil([&] { return std::filesystem::file_size(log) > size; }, kWaitMs)) << step;
    }
}

TEST_F(Server, StartsANewLogAndKeepsTheOldOneAside)
{
    std::string logs = Path("VorlundSandbox/Saved/Logs/");
    WriteText(logs + "VorlundSandbox.log", "previous run\r\n");
    StartServer();
    EXPECT_FALSE(Contains(LogText(), "previous run"));
    int asideCount = 0;
    for (const auto& entry : std::filesystem::directory_iterator(logs))
        if (entry.path().filename().string().rfind("VorlundSandbox-backup-", 0) == 0)
            asideCount += ReadText(entry.path()) == "previous run\r\n";
    // Exactly one set-aside log must hold the previous run's text.
    EXPECT_EQ(asideCount, 1);
}

TEST_F(Server, IgnoresTheCloseRequestWhenTold)
{
    WriteKnobs("ignore_close=1\n");
    StartServer();
    kill(m_Pid, SIGTERM);
    ASSERT_TRUE(WaitForLog("Close request ignored"));
    // A timeout of 0 only checks, without waiting, that the process has not ended.
    EXPECT_FALSE(WaitForExit(m_Pid, 0));
    // The process is still there; m_Pid stays set, so TearDown kills it.
    EXPECT_TRUE(Contains(ReadText("/proc/" + std::to_string(m_Pid) + "/stat"), "VorlundSandbox"));
}

TEST_F(Server, TakesLongToCloseWhenTold)
{
    // Asks for a 3000 ms close delay through the environment instead of standin.conf.
    StartServer({"STANDIN_CLOSE_DELAY_MS=3000"});
    kill(m_Pid, SIGTERM);
    ASSERT_TRUE(WaitForLog("Shutdown requested"));
    EXPECT_FALSE(WaitForExit(m_Pid, 0)); // still saving
    EXPECT_TRUE(WaitForExit(m_Pid, kWaitMs));
    // The process is already reaped, so TearDown must not signal this pid again.
    m_Pid = 0;
}

struct FaultCase
{
    const char* m_Name;
    const char* m_Knobs;       // into standin.conf
    const char* m_Environment; // or into the environment
    int m_Signal;              // the signal that ends it, or 0
    int m_ExitCode;
    const char* m_LogLine;
};

const FaultCase kFaults[] = {
    {"CrashAtStart", "crash_at_start=1\n", "", SIGABRT, 0, "Critical error"},
    {"CrashAfterAWhile", "", "STANDIN_CRASH_AFTER_S=0.3", SIGABRT, 0, "crash after running a while"},
    {"ExitAtOnce", "exit_at_once=1\nexit_code=3\n", "", 0, 3, "Exiting at once"},
    {"RefuseToBind", "", "STANDIN_REFUSE_BIND=1", 0, 1, "LogNet: Error: refusing to bind"},
};

void PrintTo(const FaultCase& fault, std::ostream* out)
{
    *out << fault.m_Name;
}

class Fault : public InstalledServer, public ::testing::WithParamInterface<FaultCase>
{
};

TEST_P(Fault, EndsAsTold)
{
    const FaultCase& fault = GetParam();
    WriteKnobs(fault.m_Knobs);
    std::vector<std::string> env;
    // An empty m_Environment adds no variable.
    if (*fault.m_Environment)
        env.push_back(fault.m_Environment);
    // These runs end without ever reporting that they are up, so the start does not wait for it.
    StartServer(env, false);
    int status = 0;
    ASSERT_TRUE(WaitForExit(m_Pid, kWaitMs, &status));
    // Reaped above, and cleared so that TearDown leaves it alone.
    m_Pid = 0;
    // A crash ends the process by a signal; the other cases end it with an exit code.
    if (fault.m_Signal != 0)
    {
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), fault.m_Signal);
    }
    else
    {
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), fault.m_ExitCode);
    }
    EXPECT_TRUE(Contains(LogText(), fault.m_LogLine)) << LogText();
}

INSTANTIATE_TEST_SUITE_P(Knobs, Fault, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.m_Name); });
} // namespace
} // namespace standin::test
