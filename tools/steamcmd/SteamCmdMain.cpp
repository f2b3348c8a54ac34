// standin-steamcmd: takes SteamCMD's command line, records it, installs or updates the stand-in server and
// places Workshop items, then stays alive for a while so that a supervisor sees it run. Knobs in
// "standin-steamcmd.conf" beside the program (or STANDIN_STEAMCMD_* variables) make it fail or hang.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include <unistd.h>

#include "Files.h"
#include "Knobs.h"
#include "SteamCmdScript.h"
#include "SteamCmdSession.h"

namespace
{
void AppendRunLog(const std::string& path, const std::string& arguments)
{
    FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr)
        return;
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &utc);
    std::fprintf(file, "%s UTC pid %d: %s\n", stamp, static_cast<int>(getpid()), arguments.c_str());
    std::fclose(file);
}
// Progress lines as the real tool prints while downloading, `bytes` of them in all; -1 never stops (until a
// signal ends the program).
void FloodOutput(long long bytes)
{
    std::string block;
    for (int line = 0; block.size() < 60000; ++line)
        block += " Update state (0x61) downloading, progress: " + std::to_string(line % 100) +
                 ".42 (123456789 / 987654321)\n";
    long long written = 0;
    while (bytes < 0 || written < bytes)
    {
        const size_t count = bytes < 0
                                 ? block.size()
                                 : static_cast<size_t>(std::min<long long>(block.size(), bytes - written));
        if (std::fwrite(block.data(), 1, count, stdout) != count)
            return; // the reader has gone
        written += static_cast<long long>(count);
    }
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv)
{
    auto started = std::chrono::steady_clock::now();
    std::string ownFolder = standin::WithSlash(standin::ParentFolder(standin::SelfExePath()));
    standin::Knobs knobs("STANDIN_STEAMCMD_");
    knobs.LoadFile(ownFolder + "standin-steamcmd.conf");
    if (knobs.GetBool("ignore_term"))
        signal(SIGTERM, SIG_IGN);
    AppendRunLog(ownFolder + "standin-steamcmd.log", standin::DescribeArguments(argc, argv));
    std::printf("Steam Console Client (stand-in)\n");
    std::fflush(stdout);
    if (knobs.Find("flood_bytes"))
        FloodOutput(knobs.GetInt("flood_bytes", 0));

    if (knobs.GetBool("hang"))
        for (;;)
            pause(); // until a signal ends it

    int code = static_cast<int>(knobs.GetInt("fail_code", 0));
    if (code == 0)
    {
        standin::SteamCmdSession session(knobs, ownFolder, standin::FindStandinBinDir(knobs, ownFolder));
        code = session.Run(standin::ParseSteamCmdCommands(argc, argv));
    }
    else
        std::printf("Failing with exit code %d (stand-in knob)\n", code);
    std::fflush(stdout);
    std::this_thread::sleep_until(started + std::chrono::milliseconds(knobs.GetInt("run_ms", 2000)));
    return code;
}
