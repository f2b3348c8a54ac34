// One supervisor tick (process search included) against a bare /proc walk that only reads every exe link,
// with 1,000 extra processes running; and the tick with the stand-in server running, without and with its
// server queries (a query begun as soon as the last one ended: far more often than the launcher's 15 s).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "ServerHealth.h"
#include "Tovrin.h"
#include "nrv/Paths.h"
#include "os/Spawn.h"
#include "toolbox/HeadlessBackend.h"

namespace
{
constexpr int e_ExtraProcesses = 1000;

class ExtraProcesses
{
public:
    ExtraProcesses()
    {
        for (int i = 0; i < e_ExtraProcesses; ++i)
        {
            const pid_t pid = fork();
            if (pid == 0)
            {
                execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
                _exit(127);
            }
            if (pid > 0)
                m_Pids.push_back(pid);
        }
    }
    ~ExtraProcesses()
    {
        for (pid_t pid : m_Pids)
            kill(pid, SIGKILL);
        for (pid_t pid : m_Pids)
            waitpid(pid, nullptr, 0);
    }

private:
    std::vector<pid_t> m_Pids;
};

void BareProcScan(benchmark::State& state)
{
    char link[300];
    char target[4096];
    for (auto _ : state)
    {
        DIR* proc = opendir("/proc");
        size_t found = 0;
        while (dirent* entry = readdir(proc))
        {
            if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
                continue;
            snprintf(link, sizeof(link), "/proc/%s/exe", entry->d_name);
            if (readlink(link, target, sizeof(target)) > 0)
                ++found;
        }
        closedir(proc);
        benchmark::DoNotOptimize(found);
    }
}

void SupervisorTick(benchmark::State& state)
{
    const std::filesystem::path base = std::filesystem::temp_directory_path() / "tovrin-bench-supervisor";
    std::filesystem::create_directories(base);
    nrv::HeadlessBackend window;
    Tovrin launcher;
    launcher.m_BaseFolder = base.string() + "/";
    launcher.FixInstallationLayout();
    launcher.SetWindowBackend(&window);
    window.GetMessageBoxes().SetDefaultAnswer(IDNO);
    for (auto _ : state)
        launcher.OnSupervisorTick();
    std::filesystem::remove_all(base);
}
int FreeUdpPort()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    close(fd);
    return ntohs(local.sin_port);
}

// state.range(0): 0 without queries, 1 with them.
void SupervisorTickWithServer(benchmark::State& state)
{
    const std::filesystem::path base = std::filesystem::temp_directory_path() / "tovrin-bench-health";
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base);
    nrv::HeadlessBackend window;
    Tovrin launcher;
    launcher.m_BaseFolder = base.string() + "/";
    launcher.FixInstallationLayout();
    launcher.SetWindowBackend(&window);
    window.GetMessageBoxes().SetDefaultAnswer(IDNO);
    const std::string root = launcher.m_ServerRoot;
    const std::string bin = std::filesystem::path(nrv::GetModuleFilePath()).parent_path().string();
    os::RunAndWait({bin + "/standin-install", root}, 20000);
    const int game = FreeUdpPort();
    launcher.m_QueryPort = static_cast<uint32_t>(FreeUdpPort());
    launcher.m_MultihomeIp = "127.0.0.1";
    std::ofstream(root + "VorlundSandbox/Saved/Config/WindowsServer/Engine.ini")
        << "[URL]\nPort=" << game << "\n[OnlineSubsystemSteam]\nGameServerQueryPort=" << launcher.m_QueryPort
        << "\n";
    os::ChildProcess server =
        os::ChildProcess::Start({std::string(launcher.m_ServerBinaryExe), "-MULTIHOME=127.0.0.1"});
    ServerHealth& health = *launcher.m_Health;
    health.m_QueryInterval = nrv::TimeSpan{};
    for (int i = 0; i < 100 && health.IsAnswering() != true; ++i)
    {
        launcher.OnSupervisorTick();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (health.IsAnswering() != true)
        state.SkipWithError("the stand-in server did not answer its queries");
    // Each tick stands for the one-second step: the launcher's clock moves a second per tick (not per
    // reading: a tick reads it many times), so a query goes out every c_QueryInterval ticks as in a running
    // launcher.
    Timestamp clock = Timestamp::Now();
    launcher.m_Clock = [&clock] { return clock; };
    health.m_QueryInterval =
        nrv::TimeSpan::FromSeconds(state.range(0) == 0 ? 86400 : ServerHealth::c_QueryInterval.ToSeconds());
    uint64_t answers = 0;
    for (auto _ : state)
    {
        clock = clock + nrv::TimeSpan::FromSeconds(1);
        launcher.OnSupervisorTick();
        answers += health.GetSecondsSinceAnswer(launcher.Now()).has_value();
        // Between two steps the server has time to answer, as in the second between them; the pause is not
        // measured.
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(answers);
    state.counters["answering"] = health.IsAnswering() == true;
    server.Kill();
    std::filesystem::remove_all(base);
}
} // namespace

int main(int argc, char** argv)
{
    ExtraProcesses extra;
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("BareProcScan", BareProcScan)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("SupervisorTick", SupervisorTick)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("SupervisorTickWithServer", SupervisorTickWithServer)
        ->Arg(0)
        ->Arg(1)
        ->ArgName("queries")
        ->MinTime(0.3)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
