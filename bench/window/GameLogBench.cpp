// The cost of one refresh of the game log view after 1 KB was appended, to a 1 MB log and to a 1 GB (sparse)
// log, and the process's memory afterwards. 2000 refreshes let the view reach its limit and cut its oldest
// text a few times. Each size runs in a child process of its own, so one does not
// carry the other's memory.
//   bench-game-log [refreshes]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Tovrin.h"
#include "toolbox/HeadlessBackend.h"

namespace
{

// The process's resident and peak resident memory in KiB, from /proc.
std::pair<long, long> ReadMemoryKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    long rss = 0;
    long peak = 0;
    while (std::getline(status, line))
    {
        if (line.rfind("VmRSS:", 0) == 0)
            rss = std::atol(line.c_str() + 6);
        else if (line.rfind("VmHWM:", 0) == 0)
            peak = std::atol(line.c_str() + 6);
    }
    return {rss, peak};
}

std::string LogLines(size_t bytes)
{
    std::string text;
    for (int line = 0; text.size() < bytes; ++line)
        text += "[2024.03.05-04.00.12:123][" + std::to_string(line % 1000) +
                "]LogServerStats: Players 12, tick 30.0, memory 1.5 GB\r\n";
    text.resize(bytes);
    text[bytes - 2] = '\r';
    text[bytes - 1] = '\n';
    return text;
}

int RunCase(const char* name, const std::string& path, uint64_t size, bool sparse, int refreshes)
{
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << (sparse ? std::string() : LogLines(size));
    }
    if (sparse)
    {
        const int fd = open(path.c_str(), O_WRONLY);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)
            return 1;
        close(fd);
    }

    nrv::HeadlessBackend window;
    Tovrin launcher;
    launcher.m_BaseFolder = std::filesystem::path(path).parent_path().string() + "/base/";
    launcher.FixInstallationLayout();
    launcher.m_GameLogFile = path;
    launcher.CreateDialogWindow(window);
    launcher.UpdateGameLogView(); // the first look at the log: its newest text only

    const std::string block = LogLines(1024);
    std::vector<double> micros;
    for (int i = 0; i < refreshes; ++i)
    {
        std::ofstream(path, std::ios::binary | std::ios::app) << block;
        const auto start = std::chrono::steady_clock::now();
        launcher.UpdateGameLogView();
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    double total = 0;
    for (double value : micros)
        total += value;
    const auto [rss, peak] = ReadMemoryKiB();
    std::printf("%-14s refresh after 1 KB: median %7.1f us, mean %7.1f us, p95 %7.1f us; view %zu bytes; "
                "RSS %ld KiB, peak %ld KiB\n",
                name, micros[micros.size() / 2], total / static_cast<double>(micros.size()),
                micros[micros.size() * 95 / 100], launcher.GetControlText(IDC_GAME_LOG).size(), rss, peak);
    std::fflush(stdout); // the child ends with _exit
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int refreshes = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    char pattern[] = "/tmp/tovrin-bench-log-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::string path = std::string(pattern) + "/VorlundSandbox.log";
    struct Case
    {
        const char* m_Name;
        uint64_t m_Size;
        bool m_Sparse;
    };
    const Case cases[] = {{"1 MB log", 1ULL << 20, false}, {"1 GB sparse", 1ULL << 30, true}};
    int failures = 0;
    for (const Case& item : cases)
    {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0)
            _exit(RunCase(item.m_Name, path, item.m_Size, item.m_Sparse, refreshes));
        int status = 0;
        waitpid(child, &status, 0);
        failures += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::filesystem::remove_all(pattern);
    return failures == 0 ? 0 : 1;
}
