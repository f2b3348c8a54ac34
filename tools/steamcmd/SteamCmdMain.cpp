// standin-steamcmd: takes SteamCMD's command line, records it, installs or updates the stand-in server and
// places Workshop items, then stays alive for a while so that a supervisor sees it run. Knobs in
// "standin-steamcmd.conf" beside the program (or STANDIN_STEAMCMD_* variables) make it fail or hang.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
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
