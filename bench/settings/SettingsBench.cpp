// How loading and saving the settings scale with INI files that grow by design: every save blanks the old
// definitions and appends fresh header and key lines. Files are prepared as if saved N times.

#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "IniDocument.h"
#include "IniSearch.h"
#include "SettingsTable.h"
#include "Tovrin.h"
#include "toolbox/HeadlessBackend.h"

namespace
{

// One save's worth of lines for each file, as a first save writes them.
std::string FirstSaveText(SettingFile file)
{
    IniDocument document;
    for (const SettingRow& row : GetSettingsTable())
    {
        if (row.m_File != file)
            continue;
        // The branch as the window's radio buttons give it back, so no save asks for a SteamCMD run.
        const char* value = row.m_Load == LoadRule::e_Branch    ? "testlive"
                            : row.m_Type == SettingType::e_Bool ? "False"
                                                                : "12345";
        document.SetString(row.m_Section, row.m_Key, value);
    }
    return document.m_Text;
}

// The text after `saves` saves: every earlier save left its headers and an empty line per key.
std::string SavedText(SettingFile file, int saves)
{
    std::string last = FirstSaveText(file);
    std::string blanked;
    for (size_t pos = 0; pos < last.size();)
    {
        size_t end = last.find("\r\n", pos);
        if (last[pos] == '[')
            blanked.append(last, pos, end - pos);
        blanked += "\r\n";
        pos = end + 2;
    }
    std::string text;
    text.reserve(blanked.size() * static_cast<size_t>(saves) + last.size());
    for (int i = 1; i < saves; ++i)
        text += blanked;
    return text + last;
}

void WriteAged(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    timeval old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    utimes(path.c_str(), old);
}

class BenchLauncher
{
public:
    BenchLauncher()
    {
        char pattern[] = "/tmp/tovrin-bench-XXXXXX";
        m_Base = mkdtemp(pattern);
        m_Launcher.m_BaseFolder = m_Base + "/";
        m_Launcher.SetWindowBackend(&m_Window);
        m_Launcher.StartUp();
        m_Launcher.CreateMainWindow();
        std::filesystem::path engine = std::string(m_Launcher.m_EngineIni.GetPath());
        std::filesystem::create_directories(engine.parent_path());
    }
    ~BenchLauncher() { std::filesystem::remove_all(m_Base); }

    // Files as saved `saves` times, already read by the launcher, as after a refresh.
    size_t Prepare(int saves)
    {
        size_t bytes = 0;
        for (SettingFile file : {SettingFile::e_Engine, SettingFile::e_ServerSettings, SettingFile::e_Game})
        {
            std::string text = SavedText(file, saves);
            WriteAged(GetSettingDocument(m_Launcher, file).GetPath(), text);
            bytes += text.size();
        }
        m_Launcher.LoadSettings();
        return bytes;
    }

    std::string m_Base;
    Tovrin m_Launcher;
    nrv::HeadlessBackend m_Window;
};

// A full "Save Changes" and the refresh's load that reads the three files back.
void BM_SaveThenLoad(benchmark::State& state)
{
    BenchLauncher bench;
    size_t bytes = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        bytes = bench.Prepare(static_cast<int>(state.range(0)));
        state.ResumeTiming();
        bench.m_Launcher.SaveSettings();
        bench.m_Launcher.LoadSettings();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SaveThenLoad)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same edits and reads on ServerSettings.ini in memory: the text search without the file system.
void BM_EditInMemory(benchmark::State& state)
{
    const std::string text = SavedText(SettingFile::e_ServerSettings, static_cast<int>(state.range(0)));
    IniDocument document;
    for (auto _ : state)
    {
        state.PauseTiming();
        document.m_Text = text;
        state.ResumeTiming();
        for (const SettingRow& row : GetSettingsTable())
        {
            if (row.m_File == SettingFile::e_ServerSettings)
                document.SetString(row.m_Section, row.m_Key, "1");
        }
        for (const SettingRow& row : GetSettingsTable())
        {
            if (row.m_File == SettingFile::e_ServerSettings)
                benchmark::DoNotOptimize(document.GetString(row.m_Section, row.m_Key));
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_EditInMemory)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// One search through the whole text for a key that is not there, next to a plain memchr over the same bytes.
void BM_KeySearchMiss(benchmark::State& state)
{
    const std::string text = SavedText(SettingFile::e_ServerSettings, static_cast<int>(state.range(0)));
    IniNeedle needle("TovrinNotThere", IniNameKind::e_Key);
    for (auto _ : state)
        benchmark::DoNotOptimize(needle.FindIn(text, 0));
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_KeySearchMiss)->Arg(10000);

void BM_MemchrMiss(benchmark::State& state)
{
    const std::string text = SavedText(SettingFile::e_ServerSettings, static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(std::memchr(text.data(), '~', text.size()));
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_MemchrMiss)->Arg(10000);

} // namespace

BENCHMARK_MAIN();
