// The launcher on a crowded machine: 10,000 other processes, one short process started every 200 ms, and a
// game log growing at 10 MB/s, for a minute. Reports the CPU time of the one-second supervisor tick and of
// the five-second window refresh, the loaded tick against the tick on the machine as it was before, and the
// launcher process's memory at the start and the end, which must not grow with the log or with time.
//   bench-load [--seconds N] [--processes N] [--churn MS] [--rate MB_PER_SECOND] [--short]
// --short is a quick check: 6 seconds and 1,000 processes unless given otherwise; --churn 0 starts no short
// processes.
//
// The other processes are cheap: one keeper process clones them sharing its memory, each only waits. Every
// helper process dies with its parent (PR_SET_PDEATHSIG), so an interrupted or killed bench leaves nothing
// running; SIGINT, SIGTERM and SIGHUP end the run early with the figures so far.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Crowd.h"
#include "Tovrin.h"
#include "nrv/Log.h"
#include "toolbox/HeadlessBackend.h"

namespace
{

using Clock = std::chrono::steady_clock;

std::atomic<bool> s_Interrupted{false};
void OnInterrupt(int)
{
    s_Interrupted = true;
}

struct Options
{
    int m_Seconds = 60;
    int m_Processes = 10000;
    int m_ChurnMs = 200;
    double m_MegabytesPerSecond = 10.0;
};

bool ParseOptions(int argc, char** argv, Options& options)
{
    bool shortRun = false;
    int seconds = -1;
    int processes = -1;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--short")
            shortRun = true;
        else if (arg == "--seconds" && hasValue)
            seconds = std::atoi(argv[++i]);
        else if (arg == "--processes" && hasValue)
            processes = std::atoi(argv[++i]);
        else if (arg == "--churn" && hasValue)
            options.m_ChurnMs = std::atoi(argv[++i]);
        else if (arg == "--rate" && hasValue)
            options.m_MegabytesPerSecond = std::atof(argv[++i]);
        else
            return false;
    }
    if (shortRun)
    {
        options.m_Seconds = 6;
        options.m_Processes = 1000;
    }
    if (seconds >= 0)
        options.m_Seconds = seconds;
    if (processes >= 0)
        options.m_Processes = processes;
    return options.m_Seconds >= 1 && options.m_Processes >= 0 && options.m_ChurnMs >= 0 &&
           options.m_MegabytesPerSecond > 0;
}

// Dies with the thread that started it, and does not start when that is already gone.
void DieWithParent(pid_t parent)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(1);
}

// ---- the growing game log ------------------------------------------------------------------------------

std::string LogBlock(size_t bytes)
{
    std::string text;
    for (int line = 0; text.size() < bytes; ++line)
        text +=
            "[2024.03.05-04.00.12:123][" + std::to_string(line % 1000) +
            "]LogServerStats: Players 12, tick 30.0, memory 1.5 GB, entities 48213, replication 0.4 ms\r\n";
    text.resize(bytes);
    text[bytes - 2] = '\r';
    text[bytes - 1] = '\n';
    return text;
}

// Appends to the log in tenths of a second at the asked rate until its pipe closes, for at most the given
// time, so a bench stopped in a debugger does not fill the disk.
[[noreturn]] void RunLogWriter(const std::string& path, double megabytesPerSecond, int seconds, int stopFd,
                               pid_t bench)
{
    DieWithParent(bench);
    const size_t perTenth = static_cast<size_t>(megabytesPerSecond * 1e6 / 10);
    const std::string block = LogBlock(std::max<size_t>(perTenth, 2));
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        _exit(1);
    auto next = Clock::now();
    for (int tenth = 0; tenth < seconds * 10; ++tenth)
    {
        for (size_t done = 0; done < block.size();)
        {
            const ssize_t wrote = write(fd, block.data() + done, block.size() - done);
            if (wrote <= 0)
                _exit(1);
            done += static_cast<size_t>(wrote);
        }
        next += std::chrono::milliseconds(100);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        pollfd stop{stopFd, POLLIN, 0};
        if (poll(&stop, 1, static_cast<int>(std::max<long long>(wait, 0))) != 0)
            _exit(0); // the bench closed the pipe or went away
    }
    _exit(0);
}

// ---- helpers -------------------------------------------------------------------------------------------

// The bench's folder carries its process id: a folder left by a killed bench (its log may hold gigabytes) is
// removed by the next run, never one whose bench still runs.
constexpr const char* c_FolderPrefix = "tovrin-bench-load-";
void RemoveStaleFolders()
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp", error))
    {
        const std::string name = entry.path().filename().string();
        if (name.rfind(c_FolderPrefix, 0) != 0)
            continue;
        const long pid = std::atol(name.c_str() + std::strlen(c_FolderPrefix));
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        {
            std::error_code ignored;
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

struct Helper
{
    pid_t m_Pid = -1;
    int m_Fd = -1; // closing it tells the helper to end
    void End()
    {
        if (m_Fd >= 0)
            close(m_Fd);
        m_Fd = -1;
        if (m_Pid > 0)
            waitpid(m_Pid, nullptr, 0);
        m_Pid = -1;
    }
};

long ReadStatusKiB(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(key);
    while (std::getline(status, line))
        if (line.compare(0, length, key) == 0 && line.size() > length && line[length] == ':')
            return std::atol(line.c_str() + length + 1);
    return -1;
}

long ReadLong(const char* path)
{
    std::ifstream file(path);
    long value = -1;
    file >> value;
    return value;
}

size_t CountProcesses()
{
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc"))
    {
        const std::string name = entry.path().filename().string();
        count += !name.empty() && std::all_of(name.begin(), name.end(), ::isdigit) ? 1 : 0;
    }
    return count;
}

double ThreadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Percentile(std::vector<double> values, int percent)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * static_cast<size_t>(percent) / 100)];
}

void PrintCosts(const char* name, const std::vector<double>& cpu, const std::vector<double>& wall)
{
    const size_t edge = std::min<size_t>(10, cpu.size());
    const std::vector<double> first(cpu.begin(), cpu.begin() + static_cast<long>(edge));
    const std::vector<double> last(cpu.end() - static_cast<long>(edge), cpu.end());
    std::printf(
        "%-16s %4zu runs; CPU ms: median %.2f, p95 %.2f, max %.2f; first %zu median %.2f, last %zu median "
        "%.2f; wall ms median %.2f\n",
        name, cpu.size(), Median(cpu), Percentile(cpu, 95),
        cpu.empty() ? 0.0 : *std::max_element(cpu.begin(), cpu.end()), edge, Median(first), edge,
        Median(last), Median(wall));
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options))
    {
        std::fprintf(stderr,
                     "usage: bench-load [--seconds N] [--processes N] [--churn MS] [--rate MB_PER_SECOND] "
                     "[--short]\n");
        return 2;
    }
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        signal(number, OnInterrupt);

    // The limits that 10,000 more processes meet first.
    rlimit processLimit{};
    getrlimit(RLIMIT_NPROC, &processLimit);
    const size_t before = CountProcesses();
    const long pidMax = ReadLong("/proc/sys/kernel/pid_max");
    const long threadsMax = ReadLong("/proc/sys/kernel/threads-max");
    std::printf(
        "limits: pid_max %ld, threads-max %ld, RLIMIT_NPROC %s%s; %zu processes before\n", pidMax, threadsMax,
        processLimit.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(processLimit.rlim_cur).c_str(),
        geteuid() == 0 ? " (not enforced for root)" : "", before);
    // Leave room for the machine: never more than pid_max less a quarter, nor beyond the user's limit.
    long room = pidMax > 0 ? pidMax - pidMax / 4 - static_cast<long>(before) : options.m_Processes;
    if (geteuid() != 0 && processLimit.rlim_cur != RLIM_INFINITY)
        room = std::min(room, static_cast<long>(processLimit.rlim_cur) - static_cast<long>(before) - 64);
    const int asked = options.m_Processes;
    options.m_Processes = static_cast<int>(std::clamp<long>(room, 0, asked));
    if (options.m_Processes < asked)
        std::printf("limits: %d other processes instead of %d\n", options.m_Processes, asked);

    RemoveStaleFolders();
    std::string pattern = "/tmp/" + std::string(c_FolderPrefix) + std::to_string(getpid()) + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return 1;
    const std::string folder = pattern;

    nrv::HeadlessBackend window;
    Tovrin launcher;
    launcher.m_BaseFolder = folder + "/base/";
    launcher.FixInstallationLayout();
    const std::string serverProgram = launcher.m_ServerBinaryExe.c_str();
    std::filesystem::create_directories(std::string(launcher.m_SavedFolder.c_str()) + "Logs");
    std::filesystem::create_directories(std::filesystem::path(serverProgram).parent_path());
    std::filesystem::copy_file("/bin/sleep", serverProgram);
    {
        // Longer than the view keeps, so the first refresh fills the view and later growth is the log's.
        std::ofstream(launcher.m_GameLogFile.c_str()) << LogBlock(8 * 1024 * 1024);
    }

    // The helpers start before the launcher has threads.
    const pid_t bench = getpid();
    int keeperCommand[2];
    int keeperAnswer[2];
    if (pipe2(keeperCommand, O_CLOEXEC) != 0 || pipe2(keeperAnswer, O_CLOEXEC) != 0)
        return 1;
    std::fflush(stdout);
    Helper keeper{fork(), keeperCommand[1]};
    if (keeper.m_Pid == 0)
    {
        close(keeperCommand[1]);
        close(keeperAnswer[0]);
        crowd::RunKeeper(options.m_Processes, options.m_ChurnMs, keeperCommand[0], keeperAnswer[1], bench);
    }
    close(keeperCommand[0]);
    close(keeperAnswer[1]);

    // The game server: a program waiting under the server's path, so every tick finds it running.
    Helper server{fork(), -1};
    if (server.m_Pid == 0)
    {
        DieWithParent(bench);
        execl(serverProgram.c_str(), "VorlundSandboxServer-Win64-Test.exe", "100000",
              static_cast<char*>(nullptr));
        _exit(127);
    }

    // The launcher as the program runs it: its log file, its window, its first refresh.
    nrv::LogContext::Get().InitializeLogging(nrv::e_LogToFile, false);
    launcher.SetWindowBackend(&window);
    window.GetMessageBoxes().SetDefaultAnswer(IDNO);
    if (!launcher.StartUp())
    {
        std::fprintf(stderr, "the launcher did not start\n");
        return 1;
    }
    launcher.CreateMainWindow();

    std::vector<double> tickCpu;
    std::vector<double> tickWall;
    std::vector<double> refreshCpu;
    std::vector<double> refreshWall;
    auto measure = [](auto&& step, std::vector<double>& cpu, std::vector<double>& wall)
    {
        const auto startWall = Clock::now();
        const double start = ThreadCpuMs();
        step();
        cpu.push_back(ThreadCpuMs() - start);
        wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - startWall).count());
    };
    auto tick = [&] { window.DispatchTimer(IDT_SUPERVISOR); };
    auto refresh = [&] { window.DispatchTimer(IDT_REFRESH); };

    // Ticks on the machine as it is, for comparison: a second apart, as under load, so the caches have cooled
    // and the status has moved on alike.
    std::vector<double> quietCpu;
    std::vector<double> quietWall;
    measure(tick, quietCpu, quietWall);
    for (int i = 0; i < 10 && !s_Interrupted; ++i)
    {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        measure(tick, quietCpu, quietWall);
    }

    const char go = 1;
    int made[2] = {0, 0};
    if (write(keeperCommand[1], &go, 1) != 1 || read(keeperAnswer[0], made, sizeof(made)) != sizeof(made))
        return 1;
    close(keeperAnswer[0]);
    std::printf(
        "other processes: %d running%s%s; %zu processes on the machine; a short process every %d ms\n",
        made[0], made[1] != 0 ? ", cloning stopped: " : "", made[1] != 0 ? std::strerror(made[1]) : "",
        CountProcesses(), options.m_ChurnMs);

    int writerStop[2];
    if (pipe2(writerStop, O_CLOEXEC) != 0)
        return 1;
    std::fflush(stdout);
    Helper writer{fork(), writerStop[1]};
    if (writer.m_Pid == 0)
    {
        // Only the bench may hold the keeper's pipe, or the keeper would never see it close.
        close(keeperCommand[1]);
        close(writerStop[1]);
        RunLogWriter(launcher.m_GameLogFile.c_str(), options.m_MegabytesPerSecond, options.m_Seconds + 10,
                     writerStop[0], bench);
    }
    close(writerStop[0]);

    // Start: the first tick and refresh under load have run.
    measure(tick, tickCpu, tickWall);
    measure(refresh, refreshCpu, refreshWall);
    const long rssStart = ReadStatusKiB("VmRSS");
    const long anonStart = ReadStatusKiB("RssAnon");
    const double processCpuStart = ProcessCpuSeconds();
    const auto runStart = Clock::now();
    long rssMax = rssStart;
    std::vector<long> rssTrend; // every five seconds
    std::printf("running %d s: game log at %.1f MB/s, server %s\n", options.m_Seconds,
                options.m_MegabytesPerSecond, launcher.m_ServerPid != 0 ? "found running" : "NOT FOUND");
    std::fflush(stdout);

    // The two timers: a tick every second, a refresh every fifth.
    auto next = runStart;
    for (int second = 1; second <= options.m_Seconds && !s_Interrupted; ++second)
    {
        next += std::chrono::seconds(1);
        while (Clock::now() < next && !s_Interrupted)
            std::this_thread::sleep_for(
                std::min<Clock::duration>(next - Clock::now(), std::chrono::milliseconds(50)));
        if (s_Interrupted)
            break;
        measure(tick, tickCpu, tickWall);
        const long rss = ReadStatusKiB("VmRSS");
        rssMax = std::max(rssMax, rss);
        if (second % 5 == 0)
        {
            measure(refresh, refreshCpu, refreshWall);
            rssTrend.push_back(rss);
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - runStart).count();
    const double processCpu = ProcessCpuSeconds() - processCpuStart;
    nrv::LogContext::Get().WaitUntilWritten(5000);
    const long rssEnd = ReadStatusKiB("VmRSS");
    const long anonEnd = ReadStatusKiB("RssAnon");
    const long peak = ReadStatusKiB("VmHWM");

    writer.End();
    keeper.End(); // kills and reaps the other processes
    kill(server.m_Pid, SIGKILL);
    server.End();
    struct stat logInfo
    {
    };
    stat(launcher.m_GameLogFile.c_str(), &logInfo);

    if (s_Interrupted)
        std::printf("interrupted after %.1f s\n", elapsed);
    PrintCosts("tick, quiet", quietCpu, quietWall);
    PrintCosts("tick, loaded", tickCpu, tickWall);
    PrintCosts("refresh, loaded", refreshCpu, refreshWall);
    // The tick with the server running must not follow the machine's processes.
    std::printf("tick, loaded against quiet (CPU medians): %.2fx (goal: at most 1.2x)\n",
                Median(tickCpu) / std::max(Median(quietCpu), 1e-6));
    std::printf("launcher process CPU over the run (log thread included): %.2f s in %.1f s (%.1f%%)\n",
                processCpu, elapsed, 100.0 * processCpu / std::max(elapsed, 1e-9));
    std::printf("game log: %.1f MB at the end; launcher keeps %zu bytes, the view %zu bytes\n",
                static_cast<double>(logInfo.st_size) / 1e6, launcher.m_GameLogText.size(),
                launcher.GetControlText(IDC_GAME_LOG).size());
    std::printf("VmRSS every 5 s (KiB):");
    for (long rss : rssTrend)
        std::printf(" %ld", rss);
    std::printf("\n");
    const long grown = rssEnd - rssStart;
    std::printf(
        "memory (KiB): VmRSS start %ld, end %ld, max %ld, peak (VmHWM) %ld; RssAnon start %ld, end %ld; "
        "grown %+ld\n",
        rssStart, rssEnd, rssMax, peak, anonStart, anonEnd, grown);

    launcher.DestroyMainWindow();
    nrv::LogContext::Get().Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);

    // Memory that follows the log or the time grows by megabytes in a minute; a few pages of slack.
    constexpr long c_AllowedGrowthKiB = 2048;
    const bool steady = grown <= c_AllowedGrowthKiB;
    std::printf("result: memory %s (allowed growth %ld KiB)\n", steady ? "steady" : "GREW",
                c_AllowedGrowthKiB);
    return steady ? 0 : 1;
}
