// The launcher's events from the supervisor's real steps reach the hooks: the stand-in server started,
// stopped, backed up and killed, a crash loop, a low disk; each kind of hook on the stand-in receiver.
#include <thread>

#include "LauncherIni.h"
#include "NotifyTestSupport.h"
#include "Notifier.h"
#include "StandinLauncherTest.h"

using namespace notifytest;

namespace
{
// Upper bound on the launcher ticks a TickUntil may run before the awaited state counts as never
// reached.
constexpr int c_Ticks = 300;

class LauncherEventTest : public StandinLauncherTest
{
protected:
    // Each test depends on the receiver; if it did not start, every hook would look silent, so
    // setup stops here.
    void SetUp() override
    {
        StandinLauncherTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(m_Receiver.IsRunning());
    }
    // Tovrin.ini as the operator writes it, read as `ctl reload` does.
    void WriteLauncherIni(const std::string& text)
    {
        WriteText(LauncherIni::PathIn(m_Test.m_Launcher.m_BaseFolder), text);
        // If the settings are not loaded, the hooks written to the file would stay unknown, so the
        // test stops at once.
        ASSERT_TRUE(m_Test.m_Launcher.LoadLauncherSettings());
    }
    // One [Hook name] section aimed at the receiver's URL for that name, so each hook's bodies
    // land in their own log; kind picks the body format: json, discord or slack.
    std::string HookSection(const std::string& name, const char* kind)
    {
        return "[Hook " + name + "]\nUrl=" + m_Receiver.HookUrl(name) + "\nKind=" + kind + "\n";
    }

    HookReceiverProcess m_Receiver;
    // The time handed to the launcher's clock in the crash-loop test, moved forward only by the
    // test itself.
    nrv::Timestamp m_Now = nrv::Timestamp::Now();
};
} // namespace

TEST_F(LauncherEventTest, EachEventReachesEveryKindOfHookWithItsDetails)
{
    Tovrin& launcher = m_Test.m_Launcher;
    // A LowDiskGB this high makes the free-space check report low, which gives disk_low right
    // after the first start. The three hooks of different kinds all get the same events.
    WriteLauncherIni("[Notifications]\nLowDiskGB=1048576\n" + HookSection("j", "json") +
                     HookSection("d", "discord") + HookSection("s", "slack"));
    const std::string backups = launcher.m_BaseFolder + "Backups/";
    // Backup on shutdown into a folder under the base folder, which yields backup_done after
    // server_stopped.
    m_Test.m_Window.SetChecked(IDC_BACKUP_ON_SHUTDOWN, true);
    m_Test.m_Window.SetControlText(IDC_BACKUP_FOLDER, backups);

    ASSERT_TRUE(StartAndWaitUntilUp());
    // A click while the server is up stops it; waiting for m_ShuttingDown to clear means the next
    // step begins from a finished shutdown.
    m_Test.m_Window.Click(IDC_START_STOP);
    ASSERT_TRUE(
        m_Test.TickUntil([&] { return launcher.m_ServerPid == 0 && !launcher.m_ShuttingDown; }, c_Ticks));
    // m_Root + "Backups" lies inside the server installation, so this backup is refused and
    // backup_failed carries that reason.
    EXPECT_FALSE(launcher.RunBackup(m_Root + "Backups", false, 0)) << "inside the installation: refused";
    ASSERT_TRUE(StartAndWaitUntilUp());
    // An end the launcher did not ask for, reported as server_crashed, with its uptime in the
    // details.
    KillServer(launcher);
    ASSERT_TRUE(m_Test.TickUntil([&] { return launcher.m_ServerPid == 0; }, c_Ticks));

    const std::vector<std::string> expected = {"server_started", "disk_low",      "server_stopped",
                                               "backup_done",    "backup_failed", "server_started",
                                               "server_crashed"};
    // Waits until all three hooks have at least seven accepted bodies; on failure the receiver's
    // output is shown.
    ASSERT_TRUE(WaitFor(
        [&]
        {
            for (const char* hook : {"j", "d", "s"})
                if (m_Receiver.Accepted(hook).size() < expected.size())
                    return false;
            return true;
        }))
        << m_Receiver.Output();
    const std::vector<JsonValue> json = m_Receiver.Accepted("j");
    EXPECT_EQ(EventNames(json), expected);
    for (const JsonValue& body : json)
    {
        EXPECT_EQ(body["server"].m_String,
                  launcher.m_ServerName.empty() ? "Vorlund server" : launcher.m_ServerName);
        EXPECT_FALSE(body["text"].m_String.empty());
        // The timestamp always has the same width, 24 characters.
        EXPECT_EQ(body["time"].m_String.size(), 24u) << body["time"].m_String;
    }
    EXPECT_EQ(json[0]["details"]["reason"].m_String, "operator");
    EXPECT_EQ(json[1]["level"].m_String, "warning");
    EXPECT_EQ(json[1]["details"]["folder"].m_String, launcher.m_BaseFolder);
    // rfind(x, 0) == 0 checks that the string begins with x, here that backup_done's folder lies
    // under the chosen backups folder.
    EXPECT_EQ(json[3]["details"]["folder"].m_String.rfind(backups, 0), 0u);
    EXPECT_GT(std::stoull(json[3]["details"]["size_bytes"].m_String), 0u);
    EXPECT_FALSE(json[3]["details"]["duration_seconds"].m_String.empty());
    EXPECT_EQ(json[4]["level"].m_String, "error");
    EXPECT_EQ(json[4]["details"]["reason"].m_String, "the backup folder lies inside the server installation");
    EXPECT_EQ(json[6]["level"].m_String, "warning");
    EXPECT_TRUE(json[6]["details"].Has("uptime_seconds"));

    // The same events in the chat services' bodies, each naming the server.
    const std::vector<JsonValue> discord = m_Receiver.Accepted("d");
    const std::vector<JsonValue> slack = m_Receiver.Accepted("s");
    ASSERT_EQ(discord.size(), expected.size());
    ASSERT_EQ(slack.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(expected[i]);
        // A Discord body carries one embed with the server as its title, the text as its
        // description and a footer that begins with the event name; its content also names the
        // server.
        const JsonValue& embed = discord[i]["embeds"][0];
        EXPECT_EQ(embed["title"].m_String, json[i]["server"].m_String);
        EXPECT_EQ(embed["description"].m_String, json[i]["text"].m_String);
        EXPECT_EQ(embed["footer"]["text"].m_String.rfind(expected[i], 0), 0u);
        EXPECT_NE(discord[i]["content"].m_String.find(json[i]["server"].m_String), std::string::npos);
        // Slack gets a single line, "server: text".
        EXPECT_EQ(slack[i]["text"].m_String, json[i]["server"].m_String + ": " + json[i]["text"].m_String);
    }
}

// A server that dies at once, over and over: the hooks hear of the first start and crash, then once per step
// of the back-off, not of every retry.
TEST_F(LauncherEventTest, ACrashLoopSendsOneMessagePerBackoffStep)
{
    Tovrin& launcher = m_Test.m_Launcher;
    // The launcher now reads its time from m_Now, so back-off pauses pass only when the loop below
    // moves it forward.
    launcher.m_Clock = [this] { return m_Now; };
    WriteKnobs(m_Root, "crash_at_start=1\n");
    // LowDiskGB=0 keeps disk_low out of the expected events.
    WriteLauncherIni("[Notifications]\nLowDiskGB=0\n" + HookSection("j", "json"));
    launcher.m_StartIfNotRunning = true;
    launcher.SetChecked(IDC_START_IF_NOT_RUNNING, true);
    const std::string waiting = "The game server keeps stopping right after its start; next try at ";
    ASSERT_TRUE(m_Test.TickUntil([&] { return launcher.m_StatusText.starts_with(waiting); }, c_Ticks))
        << launcher.m_StatusText;
    // When the status first shows the wait, the back-off stands at 4 failures. Each advance lets
    // one more try run and crash, so the count goes 5, 6 and so on up to 10.
    uint32_t failures = 4;
    // The expected bodies below show five backoff messages, with pauses 30, 60, 120, 300 and 600.
    // The last advances keep the pause at 600, the same step, so they add no message.
    for (uint64_t pause : {30, 60, 120, 300, 600, 600})
    {
        m_Now = m_Now + nrv::TimeSpan::FromSeconds(pause);
        ++failures;
        ASSERT_TRUE(m_Test.TickUntil(
            [&]
            {
                return launcher.m_QuickExitBackoff.GetFailures() == failures &&
                       launcher.m_StatusText.starts_with(waiting);
            },
            c_Ticks))
            << launcher.m_StatusText;
    }
    const std::vector<std::string> expected = {"server_started", "server_crashed", "backoff", "backoff",
                                               "backoff",        "backoff",        "backoff"};
    ASSERT_TRUE(WaitFor([&] { return m_Receiver.Accepted("j").size() >= expected.size(); }));
    // Nothing more comes after a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<JsonValue> bodies = m_Receiver.Accepted("j");
    EXPECT_EQ(EventNames(bodies), expected);
    const char* pauses[] = {"30", "60", "120", "300", "600"};
    // Bounded by bodies.size(), so a short list fails the comparison above without indexing past
    // the vector's end.
    for (size_t step = 0; step < 5 && step + 2 < bodies.size(); ++step)
    {
        EXPECT_EQ(bodies[step + 2]["details"]["pause_seconds"].m_String, pauses[step]);
        EXPECT_EQ(bodies[step + 2]["level"].m_String, "warning");
    }
    // auto_start because this start came from m_StartIfNotRunning, not from a click.
    EXPECT_EQ(bodies[0]["details"]["reason"].m_String, "auto_start");
}

// SteamCMD that fails: the hook hears of it with the name of its output file.
TEST_F(LauncherEventTest, AFailedSteamCmdRunIsToldWithItsOutputFile)
{
    Tovrin& launcher = m_Test.m_Launcher;
    const std::string program = ReadText(std::string(TOVRIN_BIN_DIR) + "/standin-steamcmd");
    const std::vector<unsigned char> bytes(program.begin(), program.end());
    launcher.m_SteamCmdProgram = bytes;
    WriteText(launcher.m_BaseFolder + "standin-steamcmd.conf", "fail_code=1\nrun_ms=0\n");
    // Turning auto-update back on makes the start run SteamCMD first.
    m_Test.m_Window.SetChecked(IDC_NO_AUTO_UPDATE, false);
    m_Test.m_Window.GetMessageBoxes().ClearHistory();
    WriteLauncherIni("[Notifications]\nLowDiskGB=0\n" + HookSection("j", "json"));
    m_Test.m_Window.Click(IDC_START_STOP);
    // Waits until the start is no longer pending and no SteamCMD process remains.
    ASSERT_TRUE(
        m_Test.TickUntil([&] { return !launcher.IsStartPending() && launcher.m_SteamCmdPid == 0; }, c_Ticks));
    ASSERT_TRUE(WaitFor([&] { return m_Receiver.Accepted("j").size() == 1; }));
    const JsonValue body = m_Receiver.Accepted("j")[0];
    EXPECT_EQ(body["event"].m_String, "steamcmd_failed");
    EXPECT_EQ(body["level"].m_String, "warning");
    EXPECT_EQ(body["details"]["reason"].m_String, "SteamCMD ended with exit code 1");
    const std::string logFile = body["details"]["log_file"].m_String;
    EXPECT_FALSE(logFile.empty());
    EXPECT_EQ(logFile.find('/'), std::string::npos) << "the file's name, not its path";
    // The name alone is looked up inside the launcher's log folder.
    EXPECT_TRUE(std::filesystem::exists(launcher.GetLogFolder() + logFile)) << logFile;
}
