#include "Tovrin.h"

#include <arpa/inet.h>

#include <chrono>

#include "nrv/Log.h"
#include "nrv/Paths.h"
#include "os/CommandWords.h"
#include "os/Process.h"
#include "os/Spawn.h"
#include "os/WriteAccess.h"
#include "WineProcess.h"
#include "UpdateChecker.h"
#include "WineRunner.h"

// The image path matches when it ends with the wanted path. Letter case counts: on this file system /srv/Game
// and /srv/game are two installations.
bool ImagePathMatches(const std::string& imagePath, const std::string& wantedPath)
{
    return imagePath.ends_with(wantedPath);
}

namespace
{

// Offers one process to the searches still open: the first match of each wanted path wins.
size_t OfferProcess(uint32_t pid, const std::string& imagePath, std::span<ProcessSearch> searches)
{
    // A script (SteamCMD's wrapper is one) shows its interpreter as the image: its own path counts.
    std::string scriptPath = os::GetScriptPath(pid, imagePath);
    if (scriptPath.empty())
        scriptPath = WineProgramPath(pid, imagePath); // a Windows program shows Wine's loader as image
    size_t matched = 0;
    for (ProcessSearch& search : searches)
    {
        if (search.m_Pid != 0)
            continue;
        const std::string* match = ImagePathMatches(imagePath, search.m_WantedPath) ? &imagePath
                                   : !scriptPath.empty() && ImagePathMatches(scriptPath, search.m_WantedPath)
                                       ? &scriptPath
                                       : nullptr;
        if (!match)
            continue;
        search.m_Pid = pid;
        search.m_FoundPath = *match;
        ++matched;
    }
    return matched;
}

// While the server runs, the processes made since the last look are searched this long apart for a SteamCMD
// started by hand.
constexpr auto c_NewProcessInterval = std::chrono::seconds(30);
// A walk over all processes, this long apart, finds a process that became SteamCMD by exec (the same id).
constexpr auto c_FullWalkInterval = std::chrono::minutes(10);

} // namespace

// One walk over the processes answers several searches.
void FindProcessesByPath(std::span<ProcessSearch> searches)
{
    for (ProcessSearch& search : searches)
    {
        search.m_Pid = 0;
        search.m_FoundPath.clear();
    }
    size_t open = searches.size();
    os::EnumerateProcesses(
        [&](uint32_t pid, const std::string& imagePath)
        {
            open -= OfferProcess(pid, imagePath, searches);
            return open > 0;
        });
}

// A walk reads every process's executable: on a busy host, thousands each second. While the server found by
// the last walk still runs (the same process, started at the same time, the same program), no SteamCMD was
// found, none of ours runs and no start is under way, a walk could only find something started by hand: the
// server's own entry is checked instead, and the processes made since are searched now and then.
bool Tovrin::RecheckKnownServer(ProcessSearch& server, os::ProcessTimes& times)
{
    if (m_ServerPid == 0 || m_ProcessWalk.m_ServerStartTicks == 0 || m_ProcessWalk.m_SteamCmdFound ||
        m_SteamCmdRun.m_Process || IsStartPending() || (m_Wine && m_Wine->IsStartUnderWay()) ||
        m_WalkClock() - m_ProcessWalk.m_Time >= c_FullWalkInterval)
        return false;
    if (!os::GetProcessTimes(m_ServerPid, times) || times.m_StartTicks != m_ProcessWalk.m_ServerStartTicks)
        return false;
    ProcessSearch search{server.m_WantedPath, 0, {}};
    if (OfferProcess(m_ServerPid, os::GetProcessImagePath(m_ServerPid), {&search, 1}) == 0 ||
        search.m_FoundPath != m_RunningServerPath)
        return false;
    server = std::move(search);
    return true;
}

void Tovrin::SearchNewProcesses(ProcessSearch& steamCmd)
{
    const auto now = m_WalkClock();
    if (now - m_ProcessWalk.m_NewTime < c_NewProcessInterval)
        return;
    // Taken before the look: a process made during it is looked at the next time.
    const uint32_t lastPid = os::GetLastCreatedPid();
    const auto offer = [&](uint32_t pid, const std::string& imagePath)
    { return OfferProcess(pid, imagePath, {&steamCmd, 1}) == 0; };
    if (lastPid == 0 || m_ProcessWalk.m_LastPid == 0 ||
        !os::EnumerateProcessesAfter(m_ProcessWalk.m_LastPid, lastPid, offer))
    {
        FindProcessesByPath({&steamCmd, 1});
        ++m_ProcessWalk.m_Count;
    }
    m_ProcessWalk.m_NewTime = now;
    m_ProcessWalk.m_LastPid = lastPid;
    m_ProcessWalk.m_SteamCmdFound = steamCmd.m_Pid != 0;
}

uint32_t Tovrin::FindProcessByPath(const String& wantedPath, String* foundPath)
{
    ProcessSearch search{wantedPath, 0, {}};
    FindProcessesByPath({&search, 1});
    if (foundPath)
        *foundPath = search.m_FoundPath;
    return search.m_Pid;
}

bool Tovrin::RefreshProcessState()
{
    const TimeSpan lastUptime = m_ServerUptime;
    ProcessSearch searches[] = {{m_SteamCmdExe, 0, {}}, {m_ServerBinaryExe, 0, {}}};
    os::ProcessTimes serverTimes;
    bool serverTimesRead = RecheckKnownServer(searches[1], serverTimes);
    if (serverTimesRead)
        SearchNewProcesses(searches[0]);
    else
    {
        const auto now = m_WalkClock();
        const uint32_t lastPid = os::GetLastCreatedPid();
        FindProcessesByPath(searches);
        serverTimesRead = searches[1].m_Pid != 0 && os::GetProcessTimes(searches[1].m_Pid, serverTimes);
        m_ProcessWalk = {now,
                         now,
                         lastPid,
                         searches[0].m_Pid != 0,
                         serverTimesRead ? serverTimes.m_StartTicks : 0,
                         m_ProcessWalk.m_Count + 1};
    }
    m_SteamCmdPid = searches[0].m_Pid;
    m_RunningSteamCmdPath = searches[0].m_FoundPath;
    // An update check's SteamCMD installs nothing; taken for an update it would hold the server's steps.
    if (m_Updates->IsOwnSteamCmd(m_SteamCmdPid))
    {
        m_SteamCmdPid = 0;
        m_RunningSteamCmdPath.clear();
    }
    RefreshSteamCmdRun();
    m_ServerExeFound = nrv::FileExists(m_ServerBinaryExe, nrv::IOFILEFLAG_NoSearchPath);
    m_ServerPid = searches[1].m_Pid;
    m_RunningServerPath = searches[1].m_FoundPath;
    if (m_ServerPid != 0 && m_Wine)
        m_Wine->ServerSeen();

    os::ProcessMemory memory;
    m_MemoryInfoValid = m_ServerPid != 0 && os::GetProcessMemory(m_ServerPid, memory);
    if (m_MemoryInfoValid)
    {
        m_ServerMemory.m_WorkingSetSize = memory.m_ResidentBytes;
        m_ServerMemory.m_PeakWorkingSetSize = memory.m_PeakResidentBytes;
        m_ServerMemory.m_PagefileUsage = memory.m_PrivateBytes;
        m_ServerMemory.m_PeakPagefileUsage = memory.m_PeakVirtualBytes;
    }

    RefreshServerVersion();

    m_ServerUptime = TimeSpan{};
    m_ServerCpuTime = TimeSpan{};
    if (m_ServerPid != 0 && serverTimesRead)
    {
        m_ServerUptime = TimeSpan::FromSeconds(serverTimes.m_UptimeSeconds);
        m_ServerCpuTime = TimeSpan::FromSeconds(serverTimes.m_CpuSeconds);
    }

    if (m_ServerPid != 0 && !m_ServerRunningLogged)
    {
        NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "**** Server is running ****");
        m_ServerRunningLogged = true;
    }
    else if (m_ServerPid == 0 && m_ServerRunningLogged)
    {
        NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "**** Server is stopped ****");
        m_ServerRunningLogged = false;
        if (!m_ShuttingDown)
        {
            const bool quick = m_LastLaunch.m_Value != 0 &&
                               (m_ServerSeenSince.m_Value == 0 || Now() < m_ServerSeenSince + c_QuickExitSpan);
            EmitServerCrashed(lastUptime, quick ? m_QuickExitBackoff.GetFailures() + 1 : 0);
        }
    }
    return m_ServerPid != 0;
}

// An automatic start keeps the count of failures in a row; any other start begins it anew.
void Tovrin::StartGameServer(bool automatic)
{
    NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Starting the game server");
    m_AutoStarting = automatic;
    if (!automatic)
    {
        m_QuickExitBackoff.Reset();
        m_UpdateBackoff.Reset();
    }
    m_UpdatePending = true;
    m_ManuallyStopped = false;
    m_ServerArguments.clear();
    in_addr address{};
    if (inet_pton(AF_INET, m_MultihomeIp.c_str(), &address) == 1)
        m_ServerArguments += " -MULTIHOME=" + m_MultihomeIp;
    m_StartPending = true;
    m_RunStartupScript = IsChecked(IDC_RUN_STARTUP_SCRIPT);
    RefreshProcessState();
    Supervise();
}

// The server has no window on this platform: its graceful close request is SIGTERM (Ctrl+C under Wine). When
// it may not be signalled, nothing changes, as when no window was found. A stop drops any start still under
// way, so nothing launches the server again behind the operator's back.
void Tovrin::StopGameServer()
{
    NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Shutting down the game server");
    DropPendingStart();
    m_LastLaunch = {};
    if (m_ServerPid == 0 || !RequestServerClose(m_ServerPid))
        return;
    m_ShuttingDown = true;
    m_ManuallyStopped = true;
}

void Tovrin::RestartGameServer()
{
    NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Restarting the game server");
    StopGameServer();
    StartGameServer();
}

bool Tovrin::MayRunProgram(const String& program)
{
    if (!program.starts_with(m_BaseFolder))
        return true;
    const std::string refused = os::CheckProgramToRun(m_BaseFolder, program.substr(m_BaseFolder.size()));
    if (refused.empty())
        return true;
    NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "%s", refused.c_str());
    ShowMessageBox(MB_ICONERROR, "%s.", refused.c_str());
    return false;
}

bool Tovrin::LaunchGameServer()
{
    if (!MayRunProgram(m_ServerLauncherExe))
        return false;
    std::vector<std::string> argv{m_ServerLauncherExe};
    for (const std::string& word : os::SplitCommandWords(m_ServerArguments))
        argv.push_back(word);
    if (IsWindowsServer())
        return LaunchThroughWine(argv);
    return os::SpawnDetached(argv).m_Ok;
}
