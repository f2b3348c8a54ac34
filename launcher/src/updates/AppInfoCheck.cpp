#include "AppInfoCheck.h"

#include <chrono>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "nrv/Log.h"
#include "nrv/Paths.h"
#include "os/Spawn.h"

#include "SteamCmd.h"

namespace
{
// What one try keeps of SteamCMD's output: the answer is a few kilobytes, a bound keeps a flood out.
std::string ReadOutput(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text;
    text.resize(static_cast<size_t>(e_SteamCmdOutputLimit) + 256);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

// One file per remedy, replaced by each check: checks every half hour must not fill the log folder, and the
// last one is what an operator looks at.
std::string OutputPath(const std::string& folder, AppInfoRemedy remedy)
{
    return folder + "SteamCMD-check-" + std::to_string(static_cast<int>(remedy) + 1) + ".log";
}

// One SteamCMD run; false when it could not be started or ran past its bound (it is then killed).
bool RunOnce(const AppInfoRequest& request, AppInfoRemedy remedy, const std::string& outputFile,
             AppInfoControl& control, std::string& why)
{
    os::SpawnOptions options;
    options.m_OutputFile = outputFile;
    options.m_OutputLimit = e_SteamCmdOutputLimit;
    options.m_OutputCutNote = c_SteamCmdOutputCutNote;
    options.m_PseudoTerminal = remedy == AppInfoRemedy::e_Terminal;
    unlink(outputFile.c_str()); // the output is appended to; the last check's answer must not be read
    os::ChildProcess process =
        os::ChildProcess::Start(BuildAppInfoArguments(request.m_Program, request.m_AppId, remedy), options);
    if (!process.IsStarted())
    {
        why = "SteamCMD did not start: " + process.GetStartResult().m_Message;
        return false;
    }
    control.m_Session = process.GetPid();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(request.m_TryTimeoutMs);
    int exitCode = 0;
    bool ended = false;
    while (!ended && !control.m_Stop && std::chrono::steady_clock::now() < deadline)
        ended = process.Wait(200, exitCode);
    if (!ended)
    {
        process.Kill();
        why = control.m_Stop
                  ? "the check was stopped"
                  : "SteamCMD did not end within " + std::to_string(request.m_TryTimeoutMs / 1000) + " s";
    }
    control.m_Session = 0;
    return ended;
}
} // namespace

const char* DescribeRemedy(AppInfoRemedy remedy)
{
    switch (remedy)
    {
    case AppInfoRemedy::e_Plain:
        return "plain";
    case AppInfoRemedy::e_Request:
        return "with +app_info_request";
    case AppInfoRemedy::e_Terminal:
        return "with +app_info_request on a terminal";
    case AppInfoRemedy::e_Count:
        break;
    }
    return "?";
}

std::vector<std::string> BuildAppInfoArguments(const std::string& program, uint32_t appId,
                                               AppInfoRemedy remedy)
{
    const std::string id = std::to_string(appId);
    std::vector<std::string> arguments{program, "+login", "anonymous"};
    if (remedy != AppInfoRemedy::e_Plain)
        arguments.insert(arguments.end(), {"+app_info_request", id});
    // Without the update SteamCMD prints what it cached, which may be days old.
    arguments.insert(arguments.end(), {"+app_info_update", "1", "+app_info_print", id, "+quit"});
    return arguments;
}

AppInfoResult AskAvailableBuild(const AppInfoRequest& request, AppInfoRemedy first, AppInfoControl& control)
{
    AppInfoResult result;
    const int count = static_cast<int>(AppInfoRemedy::e_Count);
    for (int i = 0; i < count && !control.m_Stop; ++i)
    {
        const auto remedy = static_cast<AppInfoRemedy>((static_cast<int>(first) + i) % count);
        result.m_Tried.push_back(remedy);
        result.m_OutputFile = OutputPath(request.m_OutputFolder, remedy);
        std::string why;
        if (!RunOnce(request, remedy, result.m_OutputFile, control, why))
        {
            result.m_Why = why;
            if (why.starts_with("SteamCMD did not start"))
                break; // no remedy helps a program that cannot run
            continue;
        }
        const AvailableBuild build =
            ReadAvailableBuild(ReadOutput(result.m_OutputFile), request.m_AppId, request.m_Branch);
        if (build.m_BuildId)
        {
            result.m_BuildId = build.m_BuildId;
            result.m_Answered = remedy;
            result.m_Why.clear();
            return result;
        }
        result.m_Why = build.m_Why;
        NRV_LOG(nrv::e_DataWarning, nrv::e_Tovrin, "Update check (%s): %s (output in %s)",
                DescribeRemedy(remedy), build.m_Why.c_str(), result.m_OutputFile.c_str());
    }
    return result;
}
