#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "SteamManifests.h"

// Since 2023 a scripted SteamCMD often prints no application information: nothing with +quit unless it was
// asked for with +app_info_request first, or an answer cut short when its output is not a terminal. The
// check tries these remedies in turn.
enum class AppInfoRemedy : int32_t
{
    e_Plain,    // +app_info_update 1 +app_info_print
    e_Request,  // +app_info_request first
    e_Terminal, // the same with a pseudo-terminal as standard output
    e_Count
};
const char* DescribeRemedy(AppInfoRemedy remedy);

// SteamCMD's words for one try: log in, refresh the cached information, print it, quit.
std::vector<std::string> BuildAppInfoArguments(const std::string& program, uint32_t appId,
                                               AppInfoRemedy remedy);

struct AppInfoRequest
{
    std::string m_Program; // the base folder's steamcmd.exe
    uint32_t m_AppId = 0;
    std::string m_Branch;       // empty: the public branch
    std::string m_OutputFolder; // where each try's output file goes
    uint32_t m_TryTimeoutMs = 50'000;
};

struct AppInfoResult
{
    std::optional<uint64_t> m_BuildId;
    std::string m_Why;                                 // when unknown: what the last try lacked
    AppInfoRemedy m_Answered = AppInfoRemedy::e_Plain; // the remedy that brought the answer
    std::vector<AppInfoRemedy> m_Tried;
    std::string m_OutputFile; // the last try's output
};

// The program's life as the caller follows it: the session id of the SteamCMD under way (0 when none), so the
// launcher's process watch can tell this SteamCMD from an update's; and a request to stop at once.
struct AppInfoControl
{
    std::atomic<bool> m_Busy{false}; // from the check's start until its last SteamCMD try has ended
    std::atomic<uint32_t> m_Session{0};
    std::atomic<bool> m_Stop{false};
};

// Runs SteamCMD once per remedy, from the first given, until one answers with the branch's build. Blocks the
// calling thread: at most one try's bound per remedy. Never a shell; output to a bounded file.
AppInfoResult AskAvailableBuild(const AppInfoRequest& request, AppInfoRemedy first, AppInfoControl& control);
