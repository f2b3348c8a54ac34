// The metrics text, its file and its endpoint, checked by the field's own tools: promtool and the node
// exporter's textfile collector.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "LauncherIni.h"
#include "Metrics.h"
#include "MetricsText.h"
#include "NotifyTestSupport.h"
#include "nrv/URLLoader.h"
#include "os/Spawn.h"

using namespace notifytest;

namespace
{
// Fixed install paths of the two tools; the tests skip the parts that need a missing one.
constexpr const char* c_Promtool = "/usr/bin/promtool";
constexpr const char* c_NodeExporter = "/usr/bin/prometheus-node-exporter";

// True when the file exists and this process may execute it.
bool HaveProgram(const char* path)
{
    return access(path, X_OK) == 0;
}

// promtool's verdict on a text: its output (errors and lint warnings), empty when it has nothing to say.
std::string PromtoolSays(const std::string& text, bool& ok)
{
    // mkdtemp replaces the X's with a fresh unique directory. The text goes into a file there, and
    // the shell feeds it to promtool on stdin, with its output kept in out.txt. ok is true only on
    // a normal exit with code 0. The folder is removed after its output is read.
    char pattern[] = "/tmp/tovrin-promtool-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    std::ofstream(folder + "/in.prom") << text;
    const os::RunResult result =
        os::RunAndWait({"/bin/sh", "-c", std::string(c_Promtool) + " check metrics < " + folder + "/in.prom"},
                       30000, {"", folder + "/out.txt"});
    ok = result.m_Outcome == os::RunResult::e_Exited && result.m_ExitCode == 0;
    const std::string said = ReadFile(folder + "/out.txt");
    std::filesystem::remove_all(folder);
    return said;
}

std::string Get(const std::string& url, long* status = nullptr)
{
    nrv::URLLoader loader;
    // Both timeouts are in seconds, so a listener that never answers costs at most 10 s.
    loader.SetConnectTimeout(5);
    loader.SetTimeout(10);
    loader.SetNoSignal();
    const bool loaded = loader.Load(url);
    // The status is filled even when Load fails, which lets a caller read the 404 for an unknown
    // path.
    if (status)
        *status = loader.GetResponseCode();
    // A failed load gives an empty string, which the polling in the exporter test treats as not
    // yet.
    return loaded ? std::string(loader.GetData(), loader.GetDataSize()) : std::string();
}

int FreeTcpPort()
{
    // Binding port 0 on loopback lets the kernel choose a free port, which getsockname reads back.
    // The socket is closed before returning so the exporter can bind that port; if bind or
    // getsockname fails the result is 0.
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

// Facts with every field known; 512u << 20 is 536870912 bytes, 512 MiB.
MetricsFacts EveryFact()
{
    MetricsFacts facts;
    facts.m_ServerUp = true;
    facts.m_UptimeSeconds = 3600;
    facts.m_ResidentBytes = 512u << 20;
    facts.m_PeakResidentBytes = 600u << 20;
    facts.m_BackoffActive = false;
    facts.m_Players = 3;
    facts.m_MaxPlayers = 30;
    facts.m_Answering = true;
    facts.m_UpdateAvailable = false;
    facts.m_ServerVersion = "50121/Stable-0.9.3";
    facts.m_Active = true;
    return facts;
}

// One start with reason daily_restart, one crash, one finished backup with size 123456, duration
// "1.250" and an end time, and one failed backup.
MetricsCounters SomeCounts()
{
    MetricsCounters counters;
    counters.Count(
        {LauncherEventType::e_ServerStarted, EventLevel::e_Info, "", {{"reason", "daily_restart"}}, {}});
    counters.Count({LauncherEventType::e_ServerCrashed, EventLevel::e_Warning, "", {}, {}});
    counters.Count({LauncherEventType::e_BackupDone,
                    EventLevel::e_Info,
                    "",
                    {{"size_bytes", "123456"}, {"duration_seconds", "1.250"}},
                    nrv::Timestamp::FromUnixSeconds(1709611212)});
    counters.Count({LauncherEventType::e_BackupFailed, EventLevel::e_Error, "", {}, {}});
    return counters;
}

// A fresh temporary folder, removed with everything in it when the object goes away.
struct Folder
{
    Folder()
    {
        char pattern[] = "/tmp/tovrin-metrics-XXXXXX";
        m_Path = mkdtemp(pattern);
    }
    ~Folder() { std::filesystem::remove_all(m_Path); }
    std::string m_Path;
};
} // namespace

TEST(MetricsTextTest, EveryMetricHasHelpTypeAndTheInstallationLabel)
{
    const std::string text = FormatMetrics(EveryFact(), SomeCounts(), "/srv/vorlund \"a\\b\"/", "1.0.17");
    // starts_total for reason operator appears with 0 although only daily_restart was counted, and
    // the duration "1.250" is printed as 1.25.
    for (const char* line :
         {"tovrin_server_up{installation=\"/srv/vorlund \\\"a\\\\b\\\"/\"} 1\n",
          "# TYPE tovrin_server_starts_total counter\n",
          "tovrin_server_starts_total{installation=\"/srv/vorlund "
          "\\\"a\\\\b\\\"/\",reason=\"daily_restart\"} 1\n",
          "tovrin_server_starts_total{installation=\"/srv/vorlund \\\"a\\\\b\\\"/\",reason=\"operator\"} 0\n",
          "tovrin_server_uptime_seconds{", "tovrin_server_resident_memory_bytes{", "tovrin_players{",
          "tovrin_max_players{", "tovrin_server_answering{", "tovrin_update_available{",
          "tovrin_last_backup_size_bytes{installation=\"/srv/vorlund \\\"a\\\\b\\\"/\"} 123456\n",
          "tovrin_last_backup_duration_seconds{installation=\"/srv/vorlund \\\"a\\\\b\\\"/\"} 1.25\n",
          "tovrin_last_backup_end_time_seconds{installation=\"/srv/vorlund \\\"a\\\\b\\\"/\"} 1709611212\n",
          "tovrin_backups_failed_total{", "tovrin_steamcmd_failures_total{",
          "tovrin_server_unexpected_stops_total{", "tovrin_autostart_backoff_active{",
          "launcher_version=\"1.0.17\",server_version=\"50121/Stable-0.9.3\"} 1\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

    // What is unknown is left out, not shown as 0.
    const std::string unknown = FormatMetrics(MetricsFacts{}, MetricsCounters{}, "/srv/v/", "1.0.17");
    // With default facts and counters, none of these names may appear at all.
    for (const char* name :
         {"tovrin_players", "tovrin_max_players", "tovrin_server_answering", "tovrin_update_available",
          "tovrin_last_backup", "tovrin_server_resident_memory_bytes"})
        EXPECT_EQ(unknown.find(name), std::string::npos) << name;

    // The text checks above still count when promtool is absent; only its verdict is skipped.
    if (!HaveProgram(c_Promtool))
        GTEST_SKIP() << "promtool is missing (Debian package prometheus): the format is not checked by it";
    // Both the full text and the nearly empty one must pass, and promtool must print nothing.
    for (const std::string& sample : {text, unknown})
    {
        bool ok = false;
        const std::string said = PromtoolSays(sample, ok);
        EXPECT_TRUE(ok) << said << sample;
        EXPECT_EQ(said, "") << "no lint warning either:\n" << sample;
    }
}

// Written after each change and, while something runs, at least every 15 s; nothing else rewrites it.
TEST(MetricsTest, TheFileIsWrittenOnChangesAndEvery15SecondsWhileTheServerRuns)
{
    Folder folder;
    const std::string file = folder.m_Path + "/tovrin.prom";
    LauncherIni ini;
    ini.SetContent("[Metrics]\nFile=" + file + "\n");
    Metrics metrics;
    metrics.Configure(ini, "/srv/base/", "1.0.17");
    ASSERT_TRUE(metrics.IsEnabled());
    auto now = std::chrono::steady_clock::now();
    MetricsFacts facts;
    // Moves the test's clock by the given seconds, lets Metrics act, and returns the file; a
    // missing file reads as "".
    const auto step = [&](int seconds)
    {
        now += std::chrono::seconds(seconds);
        metrics.Step(now, facts);
        return ReadFile(file);
    };
    // The first step writes at once, with the server down.
    EXPECT_NE(step(0).find("tovrin_server_up{installation=\"/srv/base/\"} 0"), std::string::npos);
    const std::string idle = ReadFile(file);
    // Removed so the next step shows whether the file was written again.
    std::filesystem::remove(file);
    EXPECT_EQ(step(60), "") << "nothing runs, nothing changed: not written";
    facts.m_ServerUp = facts.m_Active = true;
    facts.m_UptimeSeconds = 1;
    EXPECT_NE(step(1).find("tovrin_server_uptime_seconds{installation=\"/srv/base/\"} 1\n"),
              std::string::npos);
    facts.m_UptimeSeconds = 10;
    // The file was written at 61 s. This step is at 70 s, only 9 s later, and a changed uptime
    // alone does not rewrite it. The next step is at 76 s, 15 s after the write, so it writes 16.
    EXPECT_NE(step(9).find("tovrin_server_uptime_seconds{installation=\"/srv/base/\"} 1\n"),
              std::string::npos)
        << "the uptime alone waits for the 15 s";
    facts.m_UptimeSeconds = 16;
    EXPECT_NE(step(6).find("tovrin_server_uptime_seconds{installation=\"/srv/base/\"} 16\n"),
              std::string::npos);
    // A counted event is a change, so the next step writes the new total.
    metrics.OnEvent({LauncherEventType::e_ServerCrashed, EventLevel::e_Warning, "", {}, {}});
    EXPECT_NE(step(1).find("tovrin_server_unexpected_stops_total{installation=\"/srv/base/\"} 1\n"),
              std::string::npos);
    // No temporary file is left beside it.
    size_t files = 0;
    // Exactly one entry: no temporary file used while writing is left behind.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.m_Path))
        ++files;
    EXPECT_EQ(files, 1u);
}

TEST(MetricsTest, NoSettingsNoFileNoListener)
{
    LauncherIni ini;
    Metrics metrics;
    metrics.Configure(ini, "/srv/base/", "1.0.17");
    EXPECT_FALSE(metrics.IsEnabled());
    // Without a Listen setting no port is opened, so the port reads 0.
    EXPECT_EQ(metrics.GetListenPort(), 0);
    metrics.Step(std::chrono::steady_clock::now(), EveryFact());
    EXPECT_EQ(metrics.GetText(), "") << "not even made";
}

// The endpoint serves the file's text; promtool accepts both; the node exporter's textfile collector reads
// the file without an error.
TEST(MetricsTest, FileAndEndpointPassPromtoolAndTheNodeExporter)
{
    Folder folder;
    const std::string file = folder.m_Path + "/tovrin.prom";
    LauncherIni ini;
    // Listen port 0 lets the system pick a free port, which GetListenPort then reports.
    ini.SetContent("[Metrics]\nFile=" + file + "\nListen=127.0.0.1:0\n");
    Metrics metrics;
    metrics.Configure(ini, "/srv/base/", "1.0.17");
    ASSERT_NE(metrics.GetListenPort(), 0);
    // Counted so the scrape below can find starts_total for reason operator at 1.
    metrics.OnEvent(
        {LauncherEventType::e_ServerStarted, EventLevel::e_Info, "", {{"reason", "operator"}}, {}});
    metrics.Step(std::chrono::steady_clock::now(), EveryFact());
    const std::string url = "http://127.0.0.1:" + std::to_string(metrics.GetListenPort());
    long status = 0;
    const std::string served = Get(url + "/metrics", &status);
    EXPECT_EQ(status, 200);
    // The endpoint serves exactly the text written to the file.
    EXPECT_EQ(served, ReadFile(file));
    Get(url + "/other", &status);
    EXPECT_EQ(status, 404);

    if (!HaveProgram(c_Promtool))
        GTEST_SKIP() << "promtool is missing (Debian package prometheus)";
    for (const std::string& text : {served, ReadFile(file)})
    {
        bool ok = false;
        EXPECT_EQ(PromtoolSays(text, ok), "");
        EXPECT_TRUE(ok);
    }

    if (!HaveProgram(c_NodeExporter))
        GTEST_SKIP() << "prometheus-node-exporter is missing: the textfile collector is not tried";
    const int port = FreeTcpPort();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    // The exporter has its default collectors off and reads only the textfile folder, so the
    // scrape holds the launcher's file and the collector's own metrics; its output goes to
    // /dev/null.
    os::ChildProcess exporter = os::ChildProcess::Start(
        {c_NodeExporter, "--web.listen-address=" + address, "--collector.disable-defaults",
         "--collector.textfile", "--collector.textfile.directory=" + folder.m_Path},
        {"", "/dev/null"});
    ASSERT_TRUE(exporter.IsStarted());
    std::string scraped;
    // Polls until the exporter answers, since it needs a moment before it listens.
    EXPECT_TRUE(WaitFor(
        [&]
        {
            scraped = Get("http://" + address + "/metrics");
            return !scraped.empty();
        }));
    exporter.Kill();
    EXPECT_NE(scraped.find("tovrin_server_up{installation=\"/srv/base/\"} 1"), std::string::npos) << scraped;
    EXPECT_NE(scraped.find("tovrin_server_starts_total{installation=\"/srv/base/\",reason=\"operator\"} 1"),
              std::string::npos);
    // node_textfile_scrape_error 0 is the collector saying it read the file without error.
    EXPECT_NE(scraped.find("\nnode_textfile_scrape_error 0\n"), std::string::npos) << scraped;
}
