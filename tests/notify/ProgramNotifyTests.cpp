// The real `tovrin --headless` with hooks and metrics: `ctl notify-test`, the end with a silent receiver,
// the default settings that start nothing, the previous run's crash told at the next start, and the
// metrics as the field's tools read them.
#include <dirent.h>
#include <sys/wait.h>

#include <chrono>
#include <regex>
#include <filesystem>
#include <set>

#include "HeadlessLauncher.h"
#include "LauncherIni.h"
#include "NotifyTestSupport.h"
#include "os/Spawn.h"

using namespace notifytest;
namespace fs = std::filesystem;

namespace
{
class ProgramNotifyTest : public ::testing::Test
{
protected:
    static std::string MakeScratch()
    {
        char pattern[] = "/tmp/tovrin-notify-XXXXXX";
        const std::string scratch = mkdtemp(pattern);
        fs::create_directories(scratch + "/base");
        return scratch;
    }
    void TearDown() override
    {
        m_Launcher.Stop();
        if (!HasFailure())
            fs::remove_all(m_Scratch);
        else
            std::printf("Files of the failed test kept in %s\n", m_Scratch.c_str());
    }
    void WriteIni(const std::string& text) { WriteText(LauncherIni::PathIn(m_Base), text); }
    std::string LauncherLog() const
    {
        std::string text;
        for (const auto& entry : fs::directory_iterator(m_Base + "Logs"))
            if (entry.path().extension() == ".txt")
                text += ReadText(entry.path().string());
        return text;
    }
    // The names of the launcher's threads.
    std::multiset<std::string> Threads() const
    {
        std::multiset<std::string> names;
        const std::string tasks = "/proc/" + std::to_string(m_Launcher.GetPid()) + "/task";
        for (const auto& entry : fs::directory_iterator(tasks))
        {
            std::string name = ReadText(entry.path().string() + "/comm");
            while (!name.empty() && name.back() == '\n')
                name.pop_back();
            names.insert(name);
        }
        return names;
    }

    const std::string m_Scratch = MakeScratch();
    const std::string m_Base = m_Scratch + "/base/";
    HeadlessLauncher m_Launcher{fs::path(m_Scratch)};
};
} // namespace

TEST_F(ProgramNotifyTest, NotifyTestPrintsALinePerHookAndFailsWhenOneFails)
{
    HookReceiverProcess receiver({"hook_reply_gone=404"});
    ASSERT_TRUE(receiver.IsRunning());
    const std::string token = "Nt7sEcr3tQ";
    WriteIni("[Hook good]\nUrl=" + receiver.HookUrl("good", token) +
             "\nKind=discord\n[Hook gone]\nUrl=" + receiver.HookUrl("gone", token) + "\n");
    ASSERT_TRUE(m_Launcher.Start(m_Base));
    ASSERT_TRUE(m_Launcher.WaitUntilServing());

    HeadlessLauncher::CtlResult result = m_Launcher.Ctl({"notify-test"});
    EXPECT_EQ(result.m_ExitCode, 1) << result.m_Output;
    EXPECT_NE(result.m_Output.find("good (127.0.0.1:"), std::string::npos) << result.m_Output;
    EXPECT_NE(result.m_Output.find("): sent, answered 204\n"), std::string::npos) << result.m_Output;
    EXPECT_NE(result.m_Output.find("\ngone (127.0.0.1:"), std::string::npos) << result.m_Output;
    EXPECT_NE(result.m_Output.find("): failed, answered 404\n"), std::string::npos) << result.m_Output;
    ASSERT_FALSE(receiver.Accepted("good").empty());
    EXPECT_EQ(receiver.Accepted("good").back()["embeds"][0]["description"].m_String,
              "A test message from Tovrin: this hook works");

    // The operator removes the bad hook; `ctl reload` takes it in.
    WriteIni("[Hook good]\nUrl=" + receiver.HookUrl("good", token) + "\nKind=discord\n");
    EXPECT_EQ(m_Launcher.Ctl({"reload"}).m_ExitCode, 0);
    result = m_Launcher.Ctl({"notify-test"});
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Output;
    EXPECT_EQ(result.m_Output.find("gone"), std::string::npos);
    const std::string status = m_Launcher.Ctl({"status", "--json"}).m_Output;
    EXPECT_EQ(m_Launcher.Stop(), 0);
    // The launcher's own start and orderly end reached the hook too, around the two test messages.
    std::vector<std::string> events;
    for (const JsonValue& body : receiver.Accepted("good"))
    {
        const std::string footer = body["embeds"][0]["footer"]["text"].m_String;
        events.push_back(footer.substr(0, footer.find(' ')));
    }
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events.front(), "launcher_started");
    EXPECT_EQ(events.back(), "launcher_stopped");
    for (const std::string& text : {result.m_Output, status, LauncherLog(), receiver.Output()})
        EXPECT_EQ(text.find(token), std::string::npos) << text;
}

// A receiver that never answers: the launcher still ends as SIGTERM asks, in its usual time, and says how
// many messages it could not send.
TEST_F(ProgramNotifyTest, SilentReceiverDoesNotHoldTheEnd)
{
    HookReceiverProcess receiver({"hook_reply=silent", "silent_ms=60000"});
    ASSERT_TRUE(receiver.IsRunning());
    WriteIni("[Hook mute]\nUrl=" + receiver.HookUrl("mute") + "\n");
    ASSERT_TRUE(m_Launcher.Start(m_Base));
    ASSERT_TRUE(m_Launcher.WaitUntilServing());
    ASSERT_TRUE(WaitFor([&] { return !receiver.Requests("mute").empty(); })) << "launcher_started under way";
    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_EQ(m_Launcher.Stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(6));
    const std::string log = LauncherLog();
    EXPECT_NE(log.find("2 hook messages could not be sent"), std::string::npos) << log;
    EXPECT_NE(log.find("Tovrin Stopped"), std::string::npos);
}

// The defaults (no Tovrin.ini): no sender thread, no listener, no metrics file. Hooks and a listener set
// later start exactly their two threads.
TEST_F(ProgramNotifyTest, DefaultsStartNothingAndWriteNothing)
{
    ASSERT_TRUE(m_Launcher.Start(m_Base));
    ASSERT_TRUE(m_Launcher.WaitUntilServing());
    const std::multiset<std::string> before = Threads();
    EXPECT_EQ(before.count("Hook Sender Thr"), 0u);

    HookReceiverProcess receiver;
    ASSERT_TRUE(receiver.IsRunning());
    WriteIni("[Hook ops]\nUrl=" + receiver.HookUrl("ops") + "\n[Metrics]\nListen=127.0.0.1:0\n");
    ASSERT_EQ(m_Launcher.Ctl({"reload"}).m_ExitCode, 0);
    // The thread names itself once it runs.
    EXPECT_TRUE(WaitFor([&] { return Threads().count("Hook Sender Thr") == 1; }));
    const std::multiset<std::string> after = Threads();
    EXPECT_EQ(after.size(), before.size() + 2) << "the sender and the endpoint's one thread";
    EXPECT_EQ(m_Launcher.Stop(), 0);
    for (const auto& entry : fs::recursive_directory_iterator(m_Scratch))
        EXPECT_NE(entry.path().extension(), ".prom") << entry.path();
}

// The launcher crashes on purpose; at its next start the hook hears of it, with the crash report's id.
TEST_F(ProgramNotifyTest, APreviousCrashIsToldAtTheNextStartWithItsReport)
{
    HookReceiverProcess receiver;
    ASSERT_TRUE(receiver.IsRunning());
    // A copy of the program: the crash's files go beside it. The bug server is one that refuses at once.
    fs::create_directories(m_Scratch + "/bin");
    fs::copy_file(HeadlessLauncher::Program(), m_Scratch + "/bin/tovrin");
    WriteText(m_Scratch + "/config/Halvex/Nerivane/settings.ini", "BugReportHost=127.0.0.1:1\n");
    WriteIni("[Hook ops]\nUrl=" + receiver.HookUrl("ops") + "\nEvents=launcher_crashed\n");
    os::SpawnOptions options;
    options.m_OutputFile = m_Scratch + "/crash-output.txt";
    options.m_Environment = {"XDG_CONFIG_HOME=" + m_Scratch + "/config"};
    const os::RunResult crashed = os::RunAndWait(
        {m_Scratch + "/bin/tovrin", "--headless", "--crash-test", "-basefolder", m_Base}, 60000, options);
    ASSERT_EQ(crashed.m_Outcome, os::RunResult::e_Exited) << ReadText(options.m_OutputFile);
    EXPECT_NE(crashed.m_ExitCode, 0);
    EXPECT_TRUE(fs::exists(m_Base + "Tovrin.run"));

    options.m_OutputFile = m_Scratch + "/second-output.txt";
    os::ChildProcess second =
        os::ChildProcess::Start({m_Scratch + "/bin/tovrin", "--headless", "-basefolder", m_Base}, options);
    ASSERT_TRUE(WaitFor([&] { return receiver.Accepted("ops").size() == 1; })) << receiver.Output();
    second.RequestClose();
    int exitCode = -1;
    EXPECT_TRUE(second.Wait(10000, exitCode));
    EXPECT_FALSE(fs::exists(m_Base + "Tovrin.run")) << "an orderly end leaves no marker";
    const JsonValue body = receiver.Accepted("ops")[0];
    EXPECT_EQ(body["event"].m_String, "launcher_crashed");
    EXPECT_EQ(body["level"].m_String, "error");
    const std::string id = body["details"]["report_id"].m_String;
    EXPECT_EQ(id.size(), 32u) << body["text"].m_String;
    std::string reports;
    for (const auto& entry : fs::directory_iterator(m_Scratch + "/bin"))
        if (entry.path().extension() == ".xml")
            reports += ReadText(entry.path().string());
    EXPECT_NE(reports.find("<UniqueID>" + id + "</UniqueID>"), std::string::npos);
}

// The program's own metrics file and endpoint, as promtool and the node exporter read them.
TEST_F(ProgramNotifyTest, TheProgramsMetricsPassTheFieldsTools)
{
    const std::string folder = m_Scratch + "/textfile";
    fs::create_directories(folder);
    WriteIni("[Metrics]\nFile=" + folder + "/tovrin.prom\nListen=127.0.0.1:0\n");
    ASSERT_TRUE(m_Launcher.Start(m_Base));
    ASSERT_TRUE(m_Launcher.WaitUntilServing());
    ASSERT_TRUE(WaitFor([&] { return fs::exists(folder + "/tovrin.prom"); }));
    const std::string text = ReadFile(folder + "/tovrin.prom");
    const std::string canonical = fs::canonical(m_Base).string() + "/";
    EXPECT_NE(text.find("tovrin_server_up{installation=\"" + canonical + "\"} 0\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("launcher_version=\"1.0.17\""), std::string::npos);
    // The endpoint's port is in the log: port 0 picked a free one.
    std::smatch port;
    const std::string log = LauncherLog();
    ASSERT_TRUE(std::regex_search(log, port,
                                  std::regex("Serving metrics on http://127\\.0\\.0\\.1:([0-9]+)/metrics")))
        << log;
    const std::string endpoint = "http://127.0.0.1:" + port[1].str() + "/metrics";
    if (access("/usr/bin/promtool", X_OK) != 0)
        GTEST_SKIP() << "promtool is missing (Debian package prometheus)";
    // promtool reads the endpoint itself, as a scrape would.
    for (const std::string& source :
         {"cat '" + folder + "/tovrin.prom'", "curl -sS --max-time 10 '" + endpoint + "'"})
    {
        SCOPED_TRACE(source);
        const std::string said = m_Scratch + "/promtool.txt";
        const os::RunResult checked = os::RunAndWait(
            {"/bin/sh", "-c", source + " | /usr/bin/promtool check metrics"}, 30000, {"", said});
        EXPECT_EQ(checked.m_ExitCode, 0) << ReadText(said);
        EXPECT_EQ(ReadText(said), "");
    }
    EXPECT_EQ(m_Launcher.Stop(), 0);
}
