// The launcher's health check against the stand-in server: a hung server restarted or only reported, a server
// in its grace left alone, the players in `ctl status`, the operator's default configuration, and the daily
// restart that waits for an empty server. A settings minute lasts a second here.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>

#include "ControlChannel.h"
#include "ControlProtocol.h"
#include "QueryPeer.h"
#include "ServerHealth.h"
#include "StandinLauncherTest.h"

using nrv::TimeSpan;

namespace
{
// Each matching event adds one, since the bool comparison converts to 0 or 1; the result is 0 when
// there are none.
size_t CountEvents(const Tovrin& launcher, LauncherEventType type)
{
    size_t count = 0;
    for (const LauncherEvent& event : launcher.m_Events.GetRecent())
        count += event.m_Type == type;
    return count;
}

// The reason of the newest server_started event; empty when none.
std::string LastStartReason(const Tovrin& launcher)
{
    // The loop keeps overwriting the reason, so the result comes from the last e_ServerStarted
    // event in GetRecent's order.
    std::string reason;
    for (const LauncherEvent& event : launcher.m_Events.GetRecent())
        if (event.m_Type == LauncherEventType::e_ServerStarted)
            reason = event.GetDetail("reason");
    return reason;
}
} // namespace

class HealthLauncherTest : public StandinLauncherTest
{
protected:
    // Shrinks the health check's timing so the tests finish in seconds. A settings minute lasts
    // one second, so GraceMinutes=1 means one second. Queries go out every 200 ms, the query bound
    // is 500 ms, and KillAfter is one second.
    void SetUp() override
    {
        StandinLauncherTest::SetUp();
        ServerHealth& health = *m_Test.m_Launcher.m_Health;
        health.m_Minute = TimeSpan::FromSeconds(1);
        health.m_QueryInterval = TimeSpan::FromMilliseconds(200);
        health.m_QueryBound = std::chrono::milliseconds(500);
        health.m_KillAfter = TimeSpan::FromSeconds(1);
    }

    // Tovrin.ini as the operator writes it, read as `tovrin ctl reload` reads it.
    void WriteHealthSettings(const std::string& lines)
    {
        // Replaces Tovrin.ini with a [Health] section holding lines and loads it. A failed ASSERT
        // here returns only from this helper, so the calling test goes on.
        WriteText(m_Test.m_Launcher.m_BaseFolder + "Tovrin.ini", "[Health]\n" + lines);
        ASSERT_TRUE(m_Test.m_Launcher.LoadLauncherSettings());
    }
    std::string Status(bool json)
    {
        // Hands the status request straight to RunControlRequest and returns its text.
        return m_Test.m_Launcher.RunControlRequest({json ? "status --json" : "status", 0, 0}).m_Text;
    }
    // Ticks until IsAnswering equals the wanted value and gives up after maxTicks ticks.
    bool TickUntilAnswering(bool answering, int maxTicks = 60)
    {
        return m_Test.TickUntil([&] { return m_Test.m_Launcher.m_Health->IsAnswering() == answering; },
                                maxTicks);
    }
};

TEST_F(HealthLauncherTest, HungServerIsClosedKilledAndStartedAgain)
{
    WriteKnobs(m_Root, "close_delay_ms=100\nlog_interval_ms=100\nhang_after_s=2\n");
    WriteHealthSettings("RestartUnresponsive=true\nGraceMinutes=1\nUnresponsiveMinutes=1\n");
    ASSERT_TRUE(StartAndWaitUntilUp());
    Tovrin& launcher = m_Test.m_Launcher;
    // The first pid is kept, so a restart shows up as a different non-zero pid.
    const uint32_t hung = launcher.m_ServerPid;
    ASSERT_TRUE(TickUntilAnswering(true));
    EXPECT_EQ(CountEvents(launcher, LauncherEventType::e_ServerReady), 1u);

    // Auto-start is off: the restart comes from the health check alone.
    ASSERT_FALSE(launcher.m_StartIfNotRunning);
    ASSERT_TRUE(
        m_Test.TickUntil([&] { return launcher.m_ServerPid != 0 && launcher.m_ServerPid != hung; }, 120));
    EXPECT_EQ(CountEvents(launcher, LauncherEventType::e_ServerUnresponsive), 1u);
    // The start reason can trail the new pid by a few ticks, so the test waits for it before
    // comparing.
    ASSERT_TRUE(m_Test.TickUntil([&] { return !LastStartReason(launcher).empty(); }, 20));
    EXPECT_EQ(LastStartReason(launcher), c_StartByHealthRestart);
    // The health restart also adds one failure to the quick-exit backoff.
    EXPECT_EQ(launcher.m_QuickExitBackoff.GetFailures(), 1u) << "the restart counts as a quick exit";
    const std::vector<std::string> log = m_LauncherLog.Messages();
    const auto has = [&](const std::string& part)
    {
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(has("has not answered its query port for 1 minutes: restarting it"));
    // The hung process is named by its pid and ended with SIGKILL.
    EXPECT_TRUE(has("Ending the hung game server (process " + std::to_string(hung) + ") with SIGKILL"));
    // The new server is watched afresh and answers.
    ASSERT_TRUE(TickUntilAnswering(true));
    // A second ready event shows the new server is tracked from scratch.
    EXPECT_EQ(CountEvents(launcher, LauncherEventType::e_ServerReady), 2u);
}

// A stopped process is a hung game: alive, silent. Without RestartUnresponsive it is reported once, and once
// more when it answers again.
TEST_F(HealthLauncherTest, HungServerWithoutRestartIsOnlyReported)
{
    WriteHealthSettings("GraceMinutes=1\nUnresponsiveMinutes=1\n");
    ASSERT_TRUE(StartAndWaitUntilUp());
    Tovrin& launcher = m_Test.m_Launcher;
    const uint32_t pid = launcher.m_ServerPid;
    ASSERT_TRUE(TickUntilAnswering(true));
    // SIGSTOP freezes the process, so it stays alive but stops answering its query port.
    ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGSTOP), 0);
    ASSERT_TRUE(TickUntilAnswering(false));
    EXPECT_NE(Status(true).find("\"answering\":false"), std::string::npos)
        << "said at once, whatever the settings";
    ASSERT_TRUE(m_Test.TickUntil(
        [&] { return CountEvents(launcher, LauncherEventType::e_ServerUnresponsive) == 1; }, 60));
    // About 1.5 s more of ticking, longer than the one-second minutes, brings no second
    // unresponsive event, no new pid and no shutdown.
    for (int i = 0; i < 15; ++i)
        m_Test.Tick(), std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(CountEvents(launcher, LauncherEventType::e_ServerUnresponsive), 1u);
    EXPECT_EQ(launcher.m_ServerPid, pid);
    EXPECT_FALSE(launcher.m_ShuttingDown);

    // After SIGCONT the same server answers again: one answering event, and the ready count stays
    // at one.
    kill(static_cast<pid_t>(pid), SIGCONT);
    ASSERT_TRUE(TickUntilAnswering(true));
    EXPECT_EQ(CountEvents(launcher, LauncherEventType::e_ServerAnswering), 1u);
    EXPECT_EQ(CountEvents(launcher, LauncherEventType::e_ServerReady), 1u);
}

TEST_F(HealthLauncherTest, ServerInItsGraceIsLeftAlone)
{
    WriteKnobs(m_Root, "close_delay_ms=100\nlog_interval_ms=100\nquery_silent=1\n");
    WriteHealthSettings("RestartUnresponsive=true\nGraceMinutes=4\nUnresponsiveMinutes=1\n");
    ASSERT_TRUE(StartAndWaitUntilUp());
    Tovrin& launcher = m_Test.m_Launcher;
    const uint32_t pid = launcher.m_ServerPid;
    ASSERT_TRUE(TickUntilAnswering(false));
    // A server that has never answered shows null for last answer and players.
    EXPECT_NE(Status(true).find("\"answering\":false,\"last_answer_seconds\":null,\"players\":null"),
              std::string::npos);
    // Four seconds of grace: well inside them nothing happens.
    for (int i = 0; i < 20; ++i)
        m_Test.Tick(), std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(launcher.m_ServerPid, pid);
    EXPECT_FALSE(launcher.m_ShuttingDown);
    EXPECT_EQ(CountEvents(launcher, LauncherEventType::e_ServerUnresponsive), 0u);
    // After grace and the unresponsive minute it counts as hung.
    EXPECT_TRUE(m_Test.TickUntil([&] { return launcher.m_ShuttingDown || launcher.m_ServerPid != pid; }, 60));
}

TEST_F(HealthLauncherTest, StatusShowsWhoIsOn)
{
    WriteKnobs(m_Root, "close_delay_ms=100\nlog_interval_ms=100\nquery_players=Ana,Bo,Cy\n");
    // Before any server runs, every health field in the JSON is null.
    EXPECT_NE(Status(true).find("\"answering\":null,\"last_answer_seconds\":null,\"players\":null,"
                                "\"max_players\":null,\"server_name\":null"),
              std::string::npos);
    ASSERT_TRUE(StartAndWaitUntilUp());
    ASSERT_TRUE(TickUntilAnswering(true));
    const std::string json = Status(true);
    // last_answer_seconds is 0 right after an answer. The count and names come from the
    // query_players knob, and the maximum and the name from the shipped configuration.
    EXPECT_NE(json.find("\"answering\":true,\"last_answer_seconds\":0,\"players\":3,\"max_players\":20,"
                        "\"server_name\":\"Shipped Name\""),
              std::string::npos)
        << json;
    const std::string text = Status(false);
    EXPECT_NE(text.find("Answering: yes\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Players: 3/20\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Server name: Shipped Name\n"), std::string::npos) << text;
    EXPECT_EQ(m_Test.m_Launcher.m_Health->GetPlayerNames(), (std::vector<std::string>{"Ana", "Bo", "Cy"}));
    // The first e_PlayersChanged event carries the counts as string details.
    const auto& recent = m_Test.m_Launcher.m_Events.GetRecent();
    const auto changed = std::find_if(recent.begin(), recent.end(),
                                      [](const LauncherEvent& event)
                                      { return event.m_Type == LauncherEventType::e_PlayersChanged; });
    ASSERT_NE(changed, recent.end());
    EXPECT_EQ(changed->GetDetail("players"), "3");
    EXPECT_EQ(changed->GetDetail("max_players"), "20");
}

// What an operator has: no Tovrin.ini, no Multihome address, so the server binds every address and is asked
// on loopback.
TEST_F(HealthLauncherTest, DefaultConfigurationQueriesLoopback)
{
    Tovrin& launcher = m_Test.m_Launcher;
    const std::string engine = launcher.m_SavedFolder + "Config/WindowsServer/Engine.ini";
    std::string text = ReadText(engine);
    // 58 is the length of the two-line multihome pair, so exactly that pair is cut from
    // Engine.ini. If the text were missing, find would give npos and replace would throw
    // std::out_of_range.
    text.replace(text.find("TovrinMultihomeEnabled=True\r\nTovrinMultihomeIP=127.0.0.1\r\n"), 58, "");
    WriteText(engine, text);
    // Refresh rereads the edited configuration, which leaves no multihome address.
    m_Test.Refresh();
    ASSERT_TRUE(launcher.m_MultihomeIp.empty());
    ASSERT_FALSE(std::filesystem::exists(launcher.m_BaseFolder + "Tovrin.ini"));
    EXPECT_EQ(launcher.GetQueryAddress(), "127.0.0.1");
    // Without Tovrin.ini: no restart on hang, 10 grace minutes, 5 unresponsive minutes and no
    // postponement.
    const HealthSettings& settings = launcher.m_Health->GetSettings();
    EXPECT_FALSE(settings.m_RestartUnresponsive);
    EXPECT_EQ(settings.m_GraceMinutes, 10);
    EXPECT_EQ(settings.m_UnresponsiveMinutes, 5);
    EXPECT_EQ(settings.m_PostponeRestartMaxMinutes, 0);
    ASSERT_TRUE(StartAndWaitUntilUp());
    EXPECT_EQ(launcher.m_ServerArguments, "");
    ASSERT_TRUE(TickUntilAnswering(true));
    EXPECT_EQ(launcher.m_Health->GetPlayers(), 2);
}

// The daily restart's instant passes while players are on; the query port is a scripted server whose player
// count the test sets.
class PostponedRestartTest : public HealthLauncherTest
{
protected:
    // The query port is pointed at the fake peer before the server starts, so the health check
    // reads the scripted answers.
    void SetUp() override
    {
        HealthLauncherTest::SetUp();
        m_Test.m_Launcher.m_QueryPort = m_Peer.Port();
        ASSERT_TRUE(StartAndWaitUntilUp());
    }
    void RestartDueNow()
    {
        Tovrin& launcher = m_Test.m_Launcher;
        // Waits until the health check has seen the scripted count. It then moves the next restart
        // one second into the past and ticks once, so the restart decision runs with that count.
        ASSERT_TRUE(m_Test.TickUntil([&] { return launcher.m_Health->GetPlayers() == m_Players.load(); }));
        launcher.m_NextRestart = launcher.Now() - TimeSpan::FromSeconds(1);
        m_Test.Tick();
    }

    std::atomic<int> m_Players = 3;
    std::atomic<bool> m_Silent = false;
    // Each query gets an answer named Scripted with m_Players players of 30; while m_Silent is
    // set, queries go unanswered.
    FakePeer m_Peer{[this](int own, int, const sockaddr_in& from)
                    {
                        if (!m_Silent)
                            SendTo(own, from, InfoAnswer("Scripted", m_Players, 30));
                    }};
};

// With three players on and a 30-minute cap (30 s here), the due restart is postponed and the
// restart text says so. Once the count drops to zero, the next ticks start the shutdown.
TEST_F(PostponedRestartTest, WaitsWhilePlayersAreOnAndGoesWhenTheServerEmpties)
{
    WriteHealthSettings("PostponeRestartMaxMinutes=30\n");
    Tovrin& launcher = m_Test.m_Launcher;
    RestartDueNow();
    EXPECT_FALSE(launcher.m_ShuttingDown);
    EXPECT_EQ(launcher.m_RestartText.find("Restart postponed: 3 players on, at the latest at "), 0u)
        << launcher.m_RestartText;
    // The schedule's refresh keeps the line while the restart waits.
    m_Test.Refresh();
    EXPECT_EQ(launcher.m_RestartText.find("Restart postponed: 3 players on"), 0u) << launcher.m_RestartText;
    for (int i = 0; i < 5; ++i)
        m_Test.Tick();
    EXPECT_FALSE(launcher.m_ShuttingDown);
    m_Players = 0;
    EXPECT_TRUE(m_Test.TickUntil([&] { return launcher.m_ShuttingDown; }));
}

TEST_F(PostponedRestartTest, GoesWhenTheWaitRunsOutWithPlayersStillOn)
{
    // A two-minute cap is two seconds here; with players still on, the shutdown starts when it
    // runs out and is logged with its reason.
    WriteHealthSettings("PostponeRestartMaxMinutes=2\n");
    Tovrin& launcher = m_Test.m_Launcher;
    RestartDueNow();
    EXPECT_FALSE(launcher.m_ShuttingDown);
    ASSERT_TRUE(m_Test.TickUntil([&] { return launcher.m_ShuttingDown; }));
    const std::vector<std::string> log = m_LauncherLog.Messages();
    EXPECT_NE(std::find(log.begin(), log.end(), "The restart waited as long as it may; players are still on"),
              log.end());
}

TEST_F(PostponedRestartTest, PlayersUnknownEndTheWait)
{
    WriteHealthSettings("PostponeRestartMaxMinutes=30\n");
    Tovrin& launcher = m_Test.m_Launcher;
    RestartDueNow();
    ASSERT_FALSE(launcher.m_ShuttingDown);
    // Silence leaves the player count unknown, and an unknown count ends the wait.
    m_Silent = true;
    EXPECT_TRUE(m_Test.TickUntil([&] { return launcher.m_ShuttingDown; }));
}

TEST_F(PostponedRestartTest, WithoutTheSettingTheRestartGoesAtOnce)
{
    Tovrin& launcher = m_Test.m_Launcher;
    // With PostponeRestartMaxMinutes at its default of 0, the single tick in RestartDueNow already
    // starts the shutdown.
    RestartDueNow();
    EXPECT_TRUE(launcher.m_ShuttingDown);
}
