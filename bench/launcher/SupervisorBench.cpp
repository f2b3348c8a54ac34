// One supervisor tick (process search included) against a bare /proc walk that only reads every exe link, with
// 1,000 extra processes running.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "Tovrin.h"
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
} // namespace

int main(int argc, char** argv)
{
    ExtraProcesses extra;
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("BareProcScan", BareProcScan)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("SupervisorTick", SupervisorTick)->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
