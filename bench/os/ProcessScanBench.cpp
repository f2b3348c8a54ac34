// Cost of one pass over all processes, with 1,000 extra processes running, against a bare loop that only
// reads every /proc/PID/exe link.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <strings.h>
#include <unistd.h>

#include "os/Process.h"
#include "os/Spawn.h"

namespace
{

// main tries to start this many sleeping children before any benchmark runs; if one fails to
// start, it stops there and the benchmarks run with fewer.
constexpr int e_ExtraProcesses = 1000;

void FullEnumeration(benchmark::State& state)
{
    size_t processes = 0;
    for (auto _ : state)
    {
        // Reset on each pass, so the counter set after the loop holds the count from the last pass
        // only.
        processes = 0;
        os::EnumerateProcesses(
            [&](uint32_t, const std::string& path)
            {
                benchmark::DoNotOptimize(path.data());
                ++processes;
                return true;
            });
    }
    state.counters["processes"] = static_cast<double>(processes);
}

// What the supervisor does with a pass: look for one image path by its tail, letter case ignored.
void FindByPathSuffix(benchmark::State& state)
{
    const std::string wanted = "/srv/Tovrin/VorlundDedicatedServer/VorlundSandboxServer-Linux-Test";
    for (auto _ : state)
    {
        uint32_t found = 0;
        os::EnumerateProcesses(
            [&](uint32_t pid, const std::string& path)
            {
                // The length test comes first so the suffix pointer never lands before the path's
                // start; a 10-byte path against the 66-byte wanted tail is skipped without
                // comparing.
                if (path.size() >= wanted.size() &&
                    strcasecmp(path.c_str() + path.size() - wanted.size(), wanted.c_str()) == 0)
                {
                    found = pid;
                    // Return false once the tail matches, where FullEnumeration always returns
                    // true.
                    return false;
                }
                return true;
            });
        benchmark::DoNotOptimize(found);
    }
}

void BareReadlinkLoop(benchmark::State& state)
{
    for (auto _ : state)
    {
        DIR* proc = opendir("/proc");
        const int procFd = dirfd(proc);
        char link[NAME_MAX + 8];
        char target[PATH_MAX];
        while (const dirent* entry = readdir(proc))
        {
            // Only names starting with a digit are taken as process folders, so entries such as
            // "self" are skipped.
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
                continue;
            // Relative to the /proc folder's descriptor, for example "1234/exe"; NAME_MAX + 8
            // leaves room for the name, "/exe" and the terminator.
            std::snprintf(link, sizeof(link), "%s/exe", entry->d_name);
            benchmark::DoNotOptimize(readlinkat(procFd, link, target, sizeof(target)));
        }
        closedir(proc);
    }
}

BENCHMARK(FullEnumeration)->Unit(benchmark::kMicrosecond);
BENCHMARK(FindByPathSuffix)->Unit(benchmark::kMicrosecond);
BENCHMARK(BareReadlinkLoop)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    std::vector<os::ChildProcess> sleepers;
    sleepers.reserve(e_ExtraProcesses);
    for (int i = 0; i < e_ExtraProcesses; ++i)
    {
        sleepers.push_back(os::ChildProcess::Start({"/bin/sleep", "600"}));
        if (!sleepers.back().IsStarted())
        {
            // i counts the children started before the failed one; the failed entry stays in
            // sleepers.
            std::fprintf(stderr, "Started only %d extra processes\n", i);
            break;
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    // Every entry in sleepers gets Kill, the failed start included.
    for (os::ChildProcess& sleeper : sleepers)
        sleeper.Kill();
    benchmark::Shutdown();
    return 0;
}
