// What logging costs: the caller's side of one Log call, and how fast the output thread writes lines.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

#include "nrv/Application.h"
#include "nrv/LogAppender.h"
#include "nrv/Paths.h"

namespace
{
class BenchApplication : public nrv::Application
{
public:
    explicit BenchApplication(std::string folder) : m_Folder(std::move(folder)) {}
    int GetApplicationType() const override { return e_ToolApplication; }
    const char* GetProjectName() const override { return "Vorlund"; }
    const char* GetApplicationName() const override { return "Bench"; }
    const char* GetVersion() const override { return "1.0.17"; }
    nrv::String GetLogFolder() const override { return m_Folder; }

private:
    std::string m_Folder;
};

// Builds each line and drops it: the output thread's own work without any file.
class NullAppender : public nrv::LogAppender
{
public:
    void Write(const nrv::LogEntry&, const std::string& line, const nrv::LogContext&) override
    {
        benchmark::DoNotOptimize(line.data());
    }
    int32_t GetType() const override { return 3; }
};

std::string MakeTempFolder(const char* base)
{
    std::string pattern = std::string(base) + "/bench-logger-XXXXXX";
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

void LogTypicalLine(int i)
{
    NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Sent RCON command '%s', received '%s' back (%d)",
            "broadcast Restart", "Server received, But no response!!", i);
}

void BM_LogCall(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state)
        LogTypicalLine(i++);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
        nrv::LogContext::Get().WaitUntilWritten(60000);
}
BENCHMARK(BM_LogCall)->Threads(1)->Threads(2)->UseRealTime();

void BM_LogCallDisabled(benchmark::State& state)
{
    nrv::LogContext::Get().SetLevelMask(nrv::e_Tovrin, 1u << nrv::e_CodeError);
    int i = 0;
    for (auto _ : state)
        LogTypicalLine(i++);
    nrv::LogContext::Get().SetLevelMask(nrv::e_Tovrin, 0);
}
BENCHMARK(BM_LogCallDisabled);

// Lines per second from the queue to the appender; range(0): 0 no file, 1 file in memory, 2 file on disk.
void BM_OutputThroughput(benchmark::State& state)
{
    const char* bases[] = {"", "/dev/shm", "/tmp"};
    const std::string folder = state.range(0) == 0 ? std::string() : MakeTempFolder(bases[state.range(0)]);
    auto application = std::make_unique<BenchApplication>(folder);
    std::unique_ptr<nrv::LogAppender> owned;
    if (state.range(0) == 0)
        owned = std::make_unique<NullAppender>();
    else
        owned = std::make_unique<nrv::LogFileAppender>();
    nrv::LogAppender* appender = owned.get();
    nrv::LogContext::Get().AddAppender(std::move(owned));

    const int lines = static_cast<int>(state.range(1));
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int i = 0; i < lines; ++i)
            LogTypicalLine(i);
        state.ResumeTiming();
        nrv::LogContext::Get().WaitUntilWritten(120000);
    }
    state.SetItemsProcessed(state.iterations() * lines);
    nrv::LogContext::Get().RemoveAppender(appender);
    if (!folder.empty())
        nrv::DeleteDirectoryTree(folder);
}
BENCHMARK(BM_OutputThroughput)
    ->Args({0, 10000})
    ->Args({1, 10000})
    ->Args({2, 200})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// A burst of lines logged at once into a log file on the disk: the time from the first Log call until every
// line is on the disk (the file is written through). range(0): lines in the burst.
void BM_BurstToDisk(benchmark::State& state)
{
    const std::string folder = MakeTempFolder("/tmp");
    auto application = std::make_unique<BenchApplication>(folder);
    auto owned = std::make_unique<nrv::LogFileAppender>();
    nrv::LogAppender* appender = owned.get();
    nrv::LogContext::Get().AddAppender(std::move(owned));
    nrv::LogContext::Get().WaitUntilWritten(60000);

    const int lines = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        for (int i = 0; i < lines; ++i)
            LogTypicalLine(i);
        nrv::LogContext::Get().WaitUntilWritten(120000);
    }
    state.SetItemsProcessed(state.iterations() * lines);
    nrv::LogContext::Get().RemoveAppender(appender);
    nrv::DeleteDirectoryTree(folder);
}
BENCHMARK(BM_BurstToDisk)->Arg(1000)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    nrv::LogContext::Get().InitializeLogging(0, true);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
