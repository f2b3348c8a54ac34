// The launcher's update checks on the headless window over an injected clock, with the stand-in server,
// SteamCMD and console: the defaults, "Don't auto-update" ticked, the test branch, an automatic update with
// the players warned, one that does not apply, and `tovrin ctl check-updates`.
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "ControlChannel.h"
#include "ControlClient.h"
#include "ControlProtocol.h"
#include "LauncherIni.h"
#include "ServerHealth.h"
#include "TestLauncher.h"
#include "UpdateChecker.h"
#include "UpdateTestSupport.h"
#include "WebServiceProcess.h"
#include "nrv/Paths.h"

using nrv::TimeSpan;
using nrv::Timestamp;
using updatetest::c_Bin;
using updatetest::EventsOf;

namespace
{
Timestamp Picker(int h, int m, int s)
{
    return Timestamp::FromUnixSeconds(10 * 86'400 + h * 3600 + m * 60 + s);
}

class UpdateLauncherTest : public ::testing::Test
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
        ASSERT_EQ(standin::test::RunToEnd({c_Bin + "standin-install", m_Launcher.m_ServerRoot}), 0);
        standin::test::WriteText(m_Launcher.m_ServerRoot + "standin.conf",
                                 "close_delay_ms=50\nlog_interval_ms=100\n");
        // Ports of the test's own, so tests that run side by side each get their server.
        standin::test::WriteText(m_Launcher.m_ServerRoot +
                                     "VorlundSandbox/Saved/Config/WindowsServer/Engine.ini",
                                 "[URL]\r\nPort=" + std::to_string(standin::test::FreeUdpPortPair()) +
                                     "\r\n\r\n[OnlineSubsystemSteam]\r\nGameServerQueryPort=" +
                                     std::to_string(standin::test::FreeUdpPort()) + "\r\n");
        ASSERT_TRUE(updatetest::PlaceProgram(c_Bin + "standin-steamcmd", m_Launcher.m_SteamCmdExe));
        Publish("");
    }

    void TearDown() override
    {
        for (const String& program : {m_Launcher.m_ServerBinaryExe, m_Launcher.m_SteamCmdExe})
            if (uint32_t pid = m_Launcher.FindProcessByPath(program, nullptr))
                kill(static_cast<pid_t>(pid), SIGKILL);
    }

    // What Valve publishes: the stand-in SteamCMD's knobs beside the base folder's steamcmd.exe.
    void Publish(const std::string& knobs)
    {
        standin::test::WriteText(m_Launcher.m_BaseFolder + "standin-steamcmd.conf", "run_ms=100\n" + knobs);
    }

    // The launcher's timers over the injected clock, a second a step, with a short real pause so that
    // processes and the check's thread move on; true once the condition holds.
    template <typename Condition> bool StepUntil(Condition condition, int maxSteps = 200, int pauseMs = 30)
    {
        for (int step = 0; step < maxSteps; ++step)
        {
            m_Now = m_Now + TimeSpan::FromSeconds(1);
            if (++m_Steps % 5 == 0)
                m_Test.Refresh();
            m_Test.Tick();
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
        return false;
    }

    bool StartServer()
    {
        if (!m_Test.Start())
            return false;
        m_Test.m_Window.Click(IDC_START_STOP);
        return m_Test.TickUntil([&] { return m_Launcher.m_ServerPid != 0; }, 150) &&
               standin::test::WaitForText(m_Launcher.m_GameLogFile, "LogInit: Server is up");
    }

    bool WaitForCheck(uint64_t checks)
    {
        return StepUntil([&] { return m_Launcher.m_Updates->GetFinishedChecks() >= checks; }, 400);
    }

    ControlStatus Status() { return m_Launcher.GetControlStatus(); }

    std::string Describe()
    {
        std::string text = "status: " + m_Launcher.m_StatusText + "\n" + FormatStatusText(Status());
        for (const auto& box : m_Test.m_Window.GetMessageBoxes().GetHistory())
            text += "\nmessage box: " + box.m_Text;
        text += "\ngame log: " + standin::test::ReadText(m_Launcher.m_GameLogFile);
        return text;
    }

    struct Folder
    {
        std::string m_Path = standin::test::MakeTempFolder();
        ~Folder() { standin::test::RemoveTree(m_Path); }
    } m_Base;
    TestLauncher m_Test{m_Base.m_Path.substr(0, m_Base.m_Path.size() - 1)};
    Tovrin& m_Launcher = m_Test.m_Launcher;
    Timestamp m_Now = Timestamp::FromUnixSeconds(1'709'600'000);
    int m_Steps = 0;
};
} // namespace

// No Tovrin.ini: the check runs a minute after the start and reports, and nothing restarts the server.
TEST_F(UpdateLauncherTest, WithoutTovrinIniUpdatesAreOnlyReported)
{
    ASSERT_FALSE(std::filesystem::exists(LauncherIni::PathIn(m_Launcher.m_BaseFolder)));
    ASSERT_TRUE(StartServer()) << Describe();
    Publish("buildid=1001\n");
    ASSERT_TRUE(WaitForCheck(1)) << Describe();

    const ControlStatus status = Status();
    EXPECT_EQ(status.m_BuildInstalled, 1000u);
    EXPECT_EQ(status.m_BuildAvailable, 1001u);
    EXPECT_EQ(status.m_UpdateDue, true);
    EXPECT_NE(FormatStatusText(status).find("Updates: Server update available: build 1000 \u2192 1001"),
              std::string::npos)
        << FormatStatusText(status);
    EXPECT_NE(FormatStatusJson(status).find("\"build_available\":1001,\"update_due\":true"),
              std::string::npos);
    m_Test.Refresh();
    EXPECT_EQ(m_Launcher.m_NextRestart.m_Value, 0u);
    EXPECT_EQ(m_Launcher.m_RestartText, "Auto restart disabled");
    EXPECT_EQ(EventsOf(m_Launcher.m_Events, LauncherEventType::e_UpdateAvailable).size(), 1u);
    // The check's SteamCMD was never taken for an update: the server kept running all along.
    EXPECT_EQ(m_Launcher.m_StatusText, "Game server is running");
}

// "Don't auto-update Server and Mods" ticked: no SteamCMD check runs, and the status and ctl say why.
TEST_F(UpdateLauncherTest, NoCheckWhileAutoUpdateIsOff)
{
    ASSERT_TRUE(m_Test.Start());
    m_Test.m_Window.SetChecked(IDC_NO_AUTO_UPDATE, true);
    m_Test.m_Window.Click(IDC_START_STOP);
    ASSERT_TRUE(m_Test.TickUntil([&] { return m_Launcher.m_ServerPid != 0; }, 150)) << Describe();
    Publish("buildid=1001\n");
    StepUntil([] { return false; }, 150, 1);
    EXPECT_TRUE(updatetest::SteamCmdRuns(m_Launcher.m_BaseFolder, "+app_info_print").empty());
    const ControlStatus status = Status();
    EXPECT_FALSE(status.m_BuildAvailable.has_value());
    EXPECT_FALSE(status.m_UpdateDue.has_value());
    ASSERT_FALSE(status.m_Updates.empty());
    EXPECT_EQ(status.m_Updates[0],
              "Updates are not checked: \"Don't auto-update Server and Mods\" is ticked");
    const ControlAnswer answer = m_Launcher.RunControlRequest({"check-updates", 0, 0});
    EXPECT_FALSE(answer.m_Ok);
    EXPECT_FALSE(answer.m_Later);
    EXPECT_EQ(answer.m_Text, status.m_Updates[0]);
}

// The test branch's build is the one compared, not the public one.
TEST_F(UpdateLauncherTest, TheTestBranchIsChecked)
{
    m_Launcher.m_Branch = "testlive";
    ASSERT_TRUE(StartServer()) << Describe();
    Publish("buildid=1005\ntestlive_buildid=1101\n");
    ASSERT_TRUE(WaitForCheck(1)) << Describe();
    const ControlStatus status = Status();
    EXPECT_EQ(status.m_BuildInstalled, 1100u);
    EXPECT_EQ(status.m_BuildAvailable, 1101u);
    EXPECT_EQ(status.m_UpdateDue, true);
}

// Apply set: the three warnings with the update's own text, the orderly close, the start whose SteamCMD
// installs the build, and the new build running. With an update that does not install, the launcher says so
// once and does not restart for that build again.
class AutomaticUpdateTest : public UpdateLauncherTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(AutomaticUpdateTest, WarnsRestartsAndLooksWhetherItApplied)
{
    const bool installs = GetParam();
    standin::test::WriteText(LauncherIni::PathIn(m_Launcher.m_BaseFolder), "[Updates]\nApply=true\n");
    ASSERT_TRUE(m_Test.Start());
    const int gamePort = standin::test::FreeUdpPortPair();
    const int rconPort = standin::test::FreeTcpPort();
    nrv::HeadlessBackend& window = m_Test.m_Window;
    window.SetControlText(IDC_GAME_PORT, std::to_string(gamePort));
    window.SetControlText(IDC_QUERY_PORT, std::to_string(standin::test::FreeUdpPort()));
    window.SetChecked(IDC_RCON_ENABLED, true);
    window.SetControlText(IDC_RCON_PORT, std::to_string(rconPort));
    window.SetControlText(IDC_RCON_PASSWORD, "rcon-secret");
    const int32_t delayIds[] = {IDC_WARNING_DELAY_1, IDC_WARNING_DELAY_2, IDC_WARNING_DELAY_3};
    const int leads[] = {8, 5, 2};
    for (int i = 0; i < 3; ++i)
        window.SetPickerValue(delayIds[i], Picker(0, 0, leads[i]));
    ASSERT_TRUE(m_Launcher.SaveSettings());
    window.Click(IDC_START_STOP);
    ASSERT_TRUE(m_Test.TickUntil([&] { return m_Launcher.m_ServerPid != 0; }, 150)) << Describe();
    ASSERT_TRUE(standin::test::WaitForText(m_Launcher.m_GameLogFile, "LogInit: Server is up"));
    const uint32_t firstServer = m_Launcher.m_ServerPid;

    Publish(installs ? "buildid=1001\n" : "buildid=1001\ninstall_nothing=1\n");
    ASSERT_TRUE(
        StepUntil([&] { return m_Launcher.m_RestartText.starts_with("Restart for an update in"); }, 400))
        << Describe();
    ASSERT_TRUE(StepUntil([&] { return m_Launcher.m_ShuttingDown; }, 30)) << Describe();
    EXPECT_STREQ(m_Launcher.m_StartReason, c_StartByUpdate);
    for (int lead : leads)
        EXPECT_TRUE(standin::test::WaitForText(m_Launcher.m_GameLogFile,
                                               "Broadcast: The server restarts in " + std::to_string(lead) +
                                                   " seconds to install an update"))
            << lead;

    ASSERT_TRUE(StepUntil(
        [&] { return m_Launcher.m_ServerPid != 0 && m_Launcher.m_ServerPid != firstServer; }, 200, 50))
        << Describe();
    const LauncherEventType told =
        installs ? LauncherEventType::e_UpdateApplied : LauncherEventType::e_UpdateFailed;
    ASSERT_TRUE(StepUntil([&] { return !EventsOf(m_Launcher.m_Events, told).empty(); }, 30)) << Describe();
    const uint32_t secondServer = m_Launcher.m_ServerPid;
    ControlStatus status = Status();
    if (installs)
    {
        EXPECT_EQ(status.m_BuildInstalled, 1001u);
        EXPECT_EQ(status.m_UpdateDue, false);
        EXPECT_EQ(EventsOf(m_Launcher.m_Events, told)[0].m_Text, "The update was installed: build 1001 runs");
        return;
    }
    EXPECT_EQ(EventsOf(m_Launcher.m_Events, told)[0].m_Text, "The update did not apply: still build 1000");
    EXPECT_EQ(status.m_BuildInstalled, 1000u);
    // The next checks find the same build again: reported, never restarted for.
    for (int check = 0; check < 2; ++check)
    {
        const uint64_t before = m_Launcher.m_Updates->GetFinishedChecks();
        m_Now = m_Now + TimeSpan::FromSeconds(30 * 60);
        ASSERT_TRUE(WaitForCheck(before + 1)) << Describe();
    }
    m_Test.Refresh();
    EXPECT_FALSE(m_Launcher.m_RestartText.starts_with("Restart for an update"));
    EXPECT_EQ(m_Launcher.m_ServerPid, secondServer);
    EXPECT_EQ(EventsOf(m_Launcher.m_Events, told).size(), 1u);
    status = Status();
    EXPECT_EQ(status.m_UpdateDue, true);
    EXPECT_NE(FormatStatusText(status).find("The update did not apply: still build 1000"), std::string::npos);
}

// With players on and a wait for an empty server set, the update's restart waits as the daily one does, and
// is still the update's restart when the wait ends with the players on.
TEST_F(UpdateLauncherTest, AnUpdateRestartWaitsForThePlayersAndStaysAnUpdate)
{
    standin::test::WriteText(LauncherIni::PathIn(m_Launcher.m_BaseFolder),
                             "[Updates]\nApply=true\n\n[Health]\nPostponeRestartMaxMinutes=1\n");
    ASSERT_TRUE(StartServer()) << Describe();
    ASSERT_TRUE(StepUntil([&] { return m_Launcher.m_Health->GetKnownPlayers() == 2; }, 100, 50))
        << Describe();
    Publish("buildid=1001\n");
    ASSERT_TRUE(StepUntil(
        [&] { return m_Launcher.m_RestartText.starts_with("Restart postponed: 2 players on"); }, 1200))
        << Describe();
    EXPECT_FALSE(m_Launcher.m_ShuttingDown);
    ASSERT_TRUE(StepUntil([&] { return m_Launcher.m_ShuttingDown; }, 90)) << Describe();
    EXPECT_STREQ(m_Launcher.m_StartReason, c_StartByUpdate);
}

INSTANTIATE_TEST_SUITE_P(Installs, AutomaticUpdateTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Applied" : "NotApplied"; });

// `tovrin ctl check-updates` through the control socket, with the server stopped: the answer once the check
// has ended, progress while it runs, exit 1 when SteamCMD gave no answer after every remedy.
TEST_F(UpdateLauncherTest, CheckUpdatesFromTheControlSocket)
{
    ASSERT_TRUE(m_Test.Start());
    m_Launcher.OpenControlChannel();
    const auto ask = [&](std::string& bytes)
    {
        bytes.clear();
        std::atomic<bool> done{false};
        std::string error;
        ControlClientExit code = e_ControlRefused;
        std::thread client(
            [&]
            {
                code = SendControlRequest(m_Launcher.m_BaseFolder, "check-updates", 20'000, bytes, error);
                done = true;
            });
        const bool ended = m_Test.TickUntil([&] { return done.load(); }, 600, 50);
        client.join();
        EXPECT_TRUE(ended);
        return code;
    };
    Publish("buildid=1001\n");
    std::string bytes;
    EXPECT_EQ(ask(bytes), e_ControlDone);
    EXPECT_NE(bytes.find("OK\nInstalled build: 1000\nAvailable build: 1001\n"), std::string::npos) << bytes;

    Publish("info_empty=1\n");
    const size_t runsBefore = updatetest::SteamCmdRuns(m_Launcher.m_BaseFolder, "+app_info_print").size();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ask(bytes), e_ControlDone);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(3));
    EXPECT_TRUE(bytes.starts_with("ERROR\n")) << bytes;
    EXPECT_NE(bytes.find("Available build: unknown"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("SteamCMD gave no answer"), std::string::npos) << bytes;
    EXPECT_EQ(updatetest::SteamCmdRuns(m_Launcher.m_BaseFolder, "+app_info_print").size(), runsBefore + 3);
    EXPECT_FALSE(Status().m_BuildAvailable.has_value());
}

// A Workshop mod of the server's list that Steam has updated is found through the Web API (at the address of
// the engine setting) and installed by the restart; items not in the list are never asked for.
TEST_F(UpdateLauncherTest, AModUpdateIsFoundAndInstalled)
{
    const std::string items = m_Launcher.m_BaseFolder + "items.txt";
    standin::test::WriteText(items, "111 1700000000 555\n222 1700000000 555\n");
    WebServiceProcess service({"workshop_items=" + items});
    ASSERT_TRUE(service.IsRunning());
    const std::string config = m_Launcher.m_BaseFolder + "config";
    struct ConfigHome
    {
        explicit ConfigHome(const std::string& folder) { setenv("XDG_CONFIG_HOME", folder.c_str(), 1); }
        ~ConfigHome() { unsetenv("XDG_CONFIG_HOME"); }
    } home(config);
    standin::test::WriteText(config + "/Halvex/Nerivane/settings.ini",
                             "SteamWebApiUrl=" + service.Url() + "\n");
    standin::test::WriteText(LauncherIni::PathIn(m_Launcher.m_BaseFolder), "[Updates]\nApply=true\n");
    Publish("workshop_items=" + items + "\n");
    ASSERT_TRUE(m_Test.Start());
    m_Test.m_Window.SetControlText(IDC_MOD_LIST, "111");
    for (int32_t id : {IDC_WARNING_DELAY_1, IDC_WARNING_DELAY_2, IDC_WARNING_DELAY_3})
        m_Test.m_Window.SetPickerValue(id, Picker(0, 0, 3));
    ASSERT_TRUE(m_Launcher.SaveSettings());
    m_Test.m_Window.Click(IDC_START_STOP);
    ASSERT_TRUE(m_Test.TickUntil([&] { return m_Launcher.m_ServerPid != 0; }, 150)) << Describe();
    const uint32_t firstServer = m_Launcher.m_ServerPid;

    standin::test::WriteText(items, "111 1700000100 777\n222 1700000100 777\n");
    ASSERT_TRUE(
        StepUntil([&] { return m_Launcher.m_RestartText.starts_with("Restart for an update in"); }, 400))
        << Describe();
    EXPECT_EQ(Status().m_ModsOutdated, (std::vector<std::string>{"111"}));
    EXPECT_EQ(service.Output().find("222"), std::string::npos);
    ASSERT_TRUE(StepUntil(
        [&] { return m_Launcher.m_ServerPid != 0 && m_Launcher.m_ServerPid != firstServer; }, 200, 50))
        << Describe();
    ASSERT_TRUE(StepUntil(
        [&] { return !EventsOf(m_Launcher.m_Events, LauncherEventType::e_UpdateApplied).empty(); }, 30))
        << Describe();
    EXPECT_EQ(EventsOf(m_Launcher.m_Events, LauncherEventType::e_UpdateApplied)[0].m_Text,
              "The update was installed: mods 111 updated");
    EXPECT_EQ(Status().m_ModsOutdated, std::vector<std::string>{});
}

// One SteamCMD at a time: a start waits for the check's SteamCMD, and a check is refused while an update
// runs.
TEST_F(UpdateLauncherTest, ACheckNeverRunsBesideAnUpdate)
{
    Publish("run_ms=1500\nbuildid=1001\n");
    ASSERT_TRUE(m_Test.Start());
    ControlAnswer answer = m_Launcher.RunControlRequest({"check-updates", 0, 0});
    ASSERT_TRUE(answer.m_Later) << answer.m_Text;
    ASSERT_TRUE(m_Launcher.m_Updates->IsSteamCmdRunning());
    m_Test.m_Window.Click(IDC_START_STOP);
    m_Test.Tick();
    EXPECT_EQ(m_Launcher.m_StatusText, "Waiting for the update check's SteamCMD to end");
    EXPECT_TRUE(updatetest::SteamCmdRuns(m_Launcher.m_BaseFolder, "+app_update").empty());
    // The check's SteamCMD is not taken for an update either.
    EXPECT_EQ(m_Launcher.m_SteamCmdPid, 0u);
    std::optional<ControlAnswer> later;
    ASSERT_TRUE(m_Test.TickUntil([&] { return (later = answer.m_Later()).has_value(); }, 200, 50));
    EXPECT_TRUE(later->m_Ok) << later->m_Text;
    // Then the start's update runs.
    ASSERT_TRUE(m_Test.TickUntil([&] { return m_Launcher.m_SteamCmdPid != 0; }, 100, 50)) << Describe();
    answer = m_Launcher.RunControlRequest({"check-updates", 0, 0});
    EXPECT_FALSE(answer.m_Ok);
    EXPECT_FALSE(answer.m_Later);
    EXPECT_EQ(answer.m_Text, "SteamCMD is running an update; check again when it has ended");
    ASSERT_TRUE(m_Test.TickUntil([&] { return m_Launcher.m_ServerPid != 0; }, 150)) << Describe();
}
