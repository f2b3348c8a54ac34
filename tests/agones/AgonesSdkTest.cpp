// The Agones report against the stand-in SDK server, a real process on loopback: the reporter driven step by
// step, then the launcher itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "AgonesReporter.h"
#include "LauncherEvents.h"
#include "LogCapture.h"
#include "ServerFixture.h"
#include "os/Spawn.h"

namespace
{

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A missing file reads as empty text, which the waits below treat as not there yet.
std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Checks the condition every 20 ms until it holds or the limit, 20 s by default, has passed.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s)
{
    const auto end = Clock::now() + limit;
    while (!condition())
    {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

uint16_t FreePort()
{
    // Binding to port 0 on loopback lets the kernel pick a free port, read back through
    // getsockname; the socket is then closed so the sidecar can bind it. Returns 0 when binding
    // fails.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(local);
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
        port = ntohs(local.sin_port);
    close(fd);
    return port;
}

// The stand-in SDK server with its knobs; its calls, one per line, GET /gameserver left out.
class Sidecar
{
public:
    // m_Port is declared first, so it is set before argv is built from it.
    explicit Sidecar(const fs::path& folder, std::vector<std::string> knobs = {})
        : m_Port(FreePort()), m_Log(folder / "sdk-calls.txt"), m_Output(folder / "sdk-output.txt")
    {
        std::vector<std::string> argv{std::string(TOVRIN_BIN_DIR) + "/standin-agones", "--listen",
                                      "127.0.0.1:" + std::to_string(m_Port), "--log", m_Log.string()};
        argv.insert(argv.end(), knobs.begin(), knobs.end());
        os::SpawnOptions options;
        // The sidecar's output goes to a file so that WaitListening can look for its Listening
        // line.
        options.m_OutputFile = m_Output.string();
        m_Process = os::ChildProcess::Start(argv, options);
    }
    // Killing on destruction also ends the sidecar when a test returns early through a failed
    // ASSERT.
    ~Sidecar()
    {
        if (m_Process.IsStarted())
            m_Process.Kill();
    }
    bool WaitListening() const
    {
        return WaitFor([&] { return ReadFile(m_Output).find("Listening") != std::string::npos; });
    }
    std::vector<std::string> Calls() const
    {
        std::vector<std::string> calls;
        std::istringstream lines(ReadFile(m_Log));
        // GET lines are left out, among them GameServer's own /gameserver queries, so asking for
        // the state does not change the call list.
        for (std::string line; std::getline(lines, line);)
            if (!line.starts_with("GET "))
                calls.push_back(line);
        return calls;
    }
    // Matches by prefix, so a caller can wait for a path without knowing the body or status.
    bool WaitForCall(const std::string& start) const
    {
        return WaitFor(
            [&]
            {
                for (const std::string& call : Calls())
                    if (call.starts_with(start))
                        return true;
                return false;
            });
    }
    std::string GameServer() const
    {
        std::string why;
        std::string json;
        // The stand-in's own view, through a plain socket: state and labels.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_Port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The 5 s receive limit bounds each read if the sidecar does not reply.
        timeval limit{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
        {
            // Connection: close makes the sidecar end the connection after the reply, which ends
            // the read loop; HTTP/1.1 requires the Host header.
            const std::string request = "GET /gameserver HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
            (void)!write(fd, request.data(), request.size());
            char buffer[4096];
            for (ssize_t count; (count = read(fd, buffer, sizeof(buffer))) > 0;)
                json.append(buffer, static_cast<size_t>(count));
        }
        close(fd);
        // Returns only the body after the blank line that ends the headers.
        return json.substr(json.find("\r\n\r\n") + 4);
    }
    uint16_t Port() const { return m_Port; }

private:
    uint16_t m_Port;
    fs::path m_Log;
    fs::path m_Output;
    os::ChildProcess m_Process;
};

// Fields not set here, such as a restart request or a start under way, keep AgonesTick's defaults.
AgonesTick Tick(Clock::time_point now, bool running, std::optional<bool> answering,
                std::optional<int32_t> players = std::nullopt)
{
    AgonesTick tick;
    tick.m_Now = now;
    tick.m_Running = running;
    tick.m_Answering = answering;
    tick.m_Players = players;
    return tick;
}

TEST(AgonesSdkTest, ReadyThenHealthAndPlayersThenShutdown)
{
    TempFolder folder;
    Sidecar sidecar(folder.Path());
    ASSERT_TRUE(sidecar.WaitListening());
    LauncherEvents events;
    auto reporter = std::make_unique<AgonesReporter>(events, sidecar.Port());
    auto now = Clock::now();
    // Six steps one second apart on the ticks' own clock, with 3 players; each waits until the
    // sidecar has logged a call, so the first ready has arrived before the later steps.
    for (int step = 0; step < 6; ++step, now += 1s)
    {
        reporter->Tick(Tick(now, true, true, 3));
        ASSERT_TRUE(WaitFor([&] { return !sidecar.Calls().empty(); }));
    }
    ASSERT_TRUE(sidecar.WaitForCall("POST /health"));
    // A stop for a restart is no end; the operator's stop is.
    events.Emit(LauncherEventType::e_ServerStopped, EventLevel::e_Info, "closed",
                {{"reason", "daily_restart"}});
    // A tick after the restart stop, still running and answering.
    reporter->Tick(Tick(now, true, true, 3));
    events.Emit(LauncherEventType::e_ServerStopped, EventLevel::e_Info, "stopped", {{"reason", "operator"}});
    reporter->Tick(Tick(now + 2s, true, true, 3));
    // The calls are read only after the reporter is destroyed, by which point the shutdown is
    // expected as the last call.
    reporter.reset();

    const std::vector<std::string> calls = sidecar.Calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls.front(), "POST /ready {} -> 200");
    EXPECT_EQ(calls.back(), "POST /shutdown {} -> 200");
    // Ready and shutdown each go out once, and the unchanged count of 3 gives a single players
    // label.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "POST /ready {} -> 200"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "POST /shutdown {} -> 200"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(),
                         "PUT /metadata/label {\"key\":\"players\",\"value\":\"3\"} -> 200"),
              1);
    // Between the first and the last call only health and label calls may appear.
    for (size_t i = 1; i + 1 < calls.size(); ++i)
        EXPECT_TRUE(calls[i] == "POST /health {} -> 200" || calls[i].starts_with("PUT /metadata/label"))
            << calls[i];
    // The sidecar's own record shows the Shutdown state and the players label it was given.
    EXPECT_EQ(sidecar.GameServer(),
              "{\"object_meta\":{\"name\":\"standin-gameserver\",\"labels\":{\"agones.dev/"
              "sdk-players\":\"3\"}},\"status\":{\"state\":\"Shutdown\",\"address\":\"127.0."
              "0.1\"}}");
}

// Whatever a down or hung server's steps asked for would go out before the ready of its answer.
TEST(AgonesSdkTest, NothingWhileTheServerIsDownOrHung)
{
    TempFolder folder;
    Sidecar sidecar(folder.Path());
    ASSERT_TRUE(sidecar.WaitListening());
    LauncherEvents events;
    AgonesReporter reporter(events, sidecar.Port());
    auto now = Clock::now();
    // Eight ticks, first with no answer known and then with the server not answering, while
    // running goes off, on, on, off.
    for (std::optional<bool> answering : {std::optional<bool>(), std::optional<bool>(false)})
        for (bool running : {false, true, true, false})
            reporter.Tick(Tick(now += 1s, running, answering));
    // The first answering tick; its ready must be the first call the sidecar saw.
    reporter.Tick(Tick(now += 1s, true, true));
    ASSERT_TRUE(sidecar.WaitForCall("POST /health"));
    const std::vector<std::string> calls = sidecar.Calls();
    EXPECT_EQ(calls.front(), "POST /ready {} -> 200");
}

TEST(AgonesSdkTest, ReadyReachesASidecarThatStartsLateOrRefuses)
{
    const struct
    {
        std::vector<std::string> m_Knobs;
        size_t m_Readies; // calls of ready the sidecar saw
    } cases[] = {{{"--start-after-ms", "2500"}, 1}, {{"--refuse-first", "2"}, 3}};
    for (const auto& c : cases)
    {
        TempFolder folder;
        LogCapture log;
        // No WaitListening here: the late sidecar must still be missing when the first ready is
        // tried.
        Sidecar sidecar(folder.Path(), c.m_Knobs);
        LauncherEvents events;
        AgonesReporter reporter(events, sidecar.Port());
        // A single tick; every later ready is a retry the reporter makes on its own.
        reporter.Tick(Tick(Clock::now(), true, true));
        ASSERT_TRUE(sidecar.WaitForCall("POST /ready {} -> 200")) << c.m_Knobs[0];
        const std::vector<std::string> calls = sidecar.Calls();
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                                [](auto& call) { return call.starts_with("POST /ready"); }),
                  c.m_Readies)
            << c.m_Knobs[0];
        // One success line and exactly one failure line are expected in the log, however many
        // tries failed.
        ASSERT_TRUE(WaitFor([&] { return !log.Starting("Agones: POST /ready reaches").empty(); }))
            << c.m_Knobs[0];
        EXPECT_EQ(log.Starting("Agones: POST /ready to 127.0.0.1").size(), 1u) << "failures are logged once";
    }
}

TEST(AgonesSdkTest, SilentSidecarNeverHoldsTheStep)
{
    TempFolder folder;
    Sidecar sidecar(folder.Path(), {"--silent"});
    ASSERT_TRUE(sidecar.WaitListening());
    LauncherEvents events;
    auto reporter = std::make_unique<AgonesReporter>(events, sidecar.Port());
    auto now = Clock::now();
    for (int step = 0; step < 8; ++step)
    {
        const auto before = Clock::now();
        reporter->Tick(Tick(now += 1s, true, true, step));
        // Each tick must return within 100 ms with this sidecar, so a tick cannot wait for the
        // sidecar's reply.
        EXPECT_LT(Clock::now() - before, 100ms) << "step " << step;
    }
    events.Emit(LauncherEventType::e_LauncherStopped, EventLevel::e_Info, "Tovrin stopped");
    // The request under way and the shutdown each end within their time limit.
    const auto before = Clock::now();
    reporter.reset();
    // The limit allows the request in flight and the shutdown each their full timeout, plus one
    // second of slack.
    EXPECT_LT(Clock::now() - before, 2 * AgonesClient::c_RequestTimeout + 1s);
}

TEST(AgonesSdkTest, OnlyAPortInTheVariableStartsTheReport)
{
    LauncherEvents events;
    // Rejected: unset, empty, non-digits, zero, above 65535, trailing characters, a sign and six
    // digits.
    for (const char* text :
         {static_cast<const char*>(nullptr), "", "abc", "0", "70000", "80x", "-1", "123456"})
        EXPECT_EQ(AgonesReporter::FromEnvironment(events, text), nullptr) << (text ? text : "unset");
    EXPECT_EQ(AgonesReporter::ParsePort("9357"), 9357);
    EXPECT_NE(AgonesReporter::FromEnvironment(events, "9357"), nullptr);
}

// The launcher itself: reports only where the variable is set, and says shutdown when it ends.
TEST(AgonesSdkTest, LauncherSaysShutdownWhenItEndsOnlyInAPod)
{
    TempFolder folder;
    Sidecar sidecar(folder.Path());
    ASSERT_TRUE(sidecar.WaitListening());
    // The host round runs first on the same sidecar and must leave its call list empty, so the pod
    // round's single shutdown can be checked exactly.
    for (bool inPod : {false, true})
    {
        const fs::path base = folder.Path() / (inPod ? "pod" : "host");
        fs::create_directories(base);
        os::SpawnOptions options;
        options.m_OutputFile = (folder.Path() / "launcher.txt").string();
        // Only the pod round sets AGONES_SDK_HTTP_PORT, pointing at the sidecar.
        if (inPod)
            options.m_Environment = {"AGONES_SDK_HTTP_PORT=" + std::to_string(sidecar.Port())};
        os::ChildProcess launcher = os::ChildProcess::Start(
            {std::string(TOVRIN_BIN_DIR) + "/tovrin", "--headless", "-basefolder", base.string()}, options);
        ASSERT_TRUE(launcher.IsStarted());
        // The socket file appearing in the base folder is taken as the launcher being up.
        ASSERT_TRUE(WaitFor([&] { return fs::exists(base / "Tovrin.sock"); }));
        // SIGTERM is the stop under test; the launcher must exit with 0 within 15 s.
        kill(static_cast<pid_t>(launcher.GetPid()), SIGTERM);
        int code = -1;
        ASSERT_TRUE(launcher.Wait(15000, code));
        EXPECT_EQ(code, 0);
        std::string logs;
        // All log files under Logs are joined; only the pod round may mention Agones.
        for (const auto& entry : fs::directory_iterator(base / "Logs"))
            logs += ReadFile(entry.path());
        EXPECT_EQ(logs.find("Agones") != std::string::npos, inPod) << logs;
        EXPECT_EQ(sidecar.Calls(),
                  inPod ? std::vector<std::string>{"POST /shutdown {} -> 200"} : std::vector<std::string>{});
    }
}

} // namespace
