// Requests from `tovrin ctl`: carried out on the launcher's thread between supervisor steps, each through the
// same operations as the window's button of that name. Where the window would ask, the request is the yes.
#include "ControlChannel.h"
#include "ControlProtocol.h"
#include "ServerHealth.h"
#include "StatusPanel.h"
#include "Tovrin.h"
#include "UpdateChecker.h"

#include "nrv/Log.h"

void Tovrin::OpenControlChannel()
{
    auto channel = std::make_unique<ControlChannel>();
    const ControlChannel::Result result = channel->Open(m_BaseFolder);
    if (!result.m_Ok)
    {
        // The launcher runs on without it; only `tovrin ctl` cannot reach it.
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "No control socket: %s", result.m_Message.c_str());
        return;
    }
    NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Listening for control requests on %s",
            channel->GetPath().c_str());
    m_ControlChannel = std::move(channel);
}

void Tovrin::CloseControlChannel()
{
    m_ControlChannel.reset();
}

void Tovrin::ServeControlRequests()
{
    if (m_ControlChannel)
        m_ControlChannel->Serve([this](const ControlRequest& request) { return RunControlRequest(request); });
}

ControlStatus Tovrin::GetControlStatus() const
{
    ControlStatus status;
    status.m_State = m_StatusText;
    status.m_Restart = m_RestartText;
    status.m_Running = m_ServerPid != 0;
    status.m_Pid = m_ServerPid;
    if (status.m_Running)
    {
        status.m_UptimeSeconds = static_cast<int64_t>(m_ServerUptime.ToSeconds());
        status.m_Uptime = nrv::FormatDuration(m_ServerUptime, nrv::e_DurationSecond);
        if (m_MemoryInfoValid)
        {
            status.m_MemoryBytes = m_ServerMemory.m_WorkingSetSize;
            status.m_PeakMemoryBytes = m_ServerMemory.m_PeakWorkingSetSize;
            status.m_Memory = nrv::FormatByteSize(m_ServerMemory.m_WorkingSetSize) +
                              " (Peak:" + nrv::FormatByteSize(m_ServerMemory.m_PeakWorkingSetSize) + ")";
        }
    }
    if (m_ServerExeFound && !m_ServerRevision.empty())
        status.m_Version = m_ServerRevision + "/" + m_ServerSnapshot;
    m_Updates->FillStatus(status);
    status.m_Answering = m_Health->IsAnswering();
    status.m_LastAnswerSeconds = m_Health->GetSecondsSinceAnswer(Now());
    status.m_Players = m_Health->GetPlayers();
    status.m_MaxPlayers = m_Health->GetMaxPlayers();
    status.m_ServerName = m_Health->GetServerName();
    return status;
}

ControlAnswer Tovrin::RunControlRequest(const ControlRequest& request)
{
    const ParsedControlRequest parsed = ParseControlRequest(request.m_Line);
    if (!parsed.m_Error.empty())
        return {false, parsed.m_Error};
    if (parsed.m_Command != ControlCommand::e_Status)
        NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Control request '%s' from uid %d (pid %d)",
                parsed.m_Name.c_str(), static_cast<int>(request.m_PeerUid),
                static_cast<int>(request.m_PeerPid));
    switch (parsed.m_Command)
    {
    case ControlCommand::e_Status:
    {
        const ControlStatus status = GetControlStatus();
        return {true, parsed.m_Json ? FormatStatusJson(status) : FormatStatusText(status)};
    }
    case ControlCommand::e_Start:
        return ControlStart();
    case ControlCommand::e_Stop:
        return ControlStop();
    case ControlCommand::e_Restart:
        if (!RefreshProcessState())
            return {false, "The game server is not running"};
        RestartGameServer();
        if (!m_ShuttingDown)
            return {false,
                    "The game server did not take the close request; the start waits until it has ended"};
        return {true, "The game server is shutting down; it starts again once it has ended"};
    case ControlCommand::e_Broadcast:
        if (!m_RconEnabled)
            return {false, "RCon is not enabled: nothing was sent"};
        if (!Broadcast(parsed.m_Argument))
            return {false, "The game server did not answer the broadcast"};
        return {true, "Broadcast sent"};
    case ControlCommand::e_Backup:
        return ControlBackup();
    case ControlCommand::e_Reload:
        return ControlReload();
    case ControlCommand::e_NotifyTest:
        return ControlNotifyTest();
    case ControlCommand::e_CheckUpdates:
        return ControlCheckUpdates();
    }
    return {false, "Unknown request"};
}

// Start/Stop as the button does it when no server runs; a server that runs or a start under way is refused,
// since the button would stop or cancel instead.
ControlAnswer Tovrin::ControlStart()
{
    if (RefreshProcessState())
        return {false, "The game server is already running"};
    if (IsStartPending())
        return {false, "A start is already under way: " + m_StatusText};
    StartGameServer();
    RefreshWindow();
    // The step that StartGameServer ran has either carried the start on or given it up (SteamCMD could not
    // be started): then the status line says why.
    if (!IsStartPending() && m_ServerPid == 0 && m_LastLaunch.m_Value == 0)
        return {false, m_StatusText};
    return {true, "Starting the game server: " + m_StatusText};
}

ControlAnswer Tovrin::ControlStop()
{
    if (RefreshProcessState())
    {
        StopGameServer();
        RefreshWindow();
        if (!m_ShuttingDown)
            return {false, "The game server did not take the close request"};
        return {true, "The game server is shutting down"};
    }
    if (IsStartPending())
    {
        CancelPendingStart();
        RefreshWindow();
        return {true, m_StatusText};
    }
    return {false, "The game server is not running"};
}

// The backup the launcher makes after a shutdown, on demand: only while nothing runs, so the files are whole.
// It follows the saved settings: the window's fields may be half typed ("1" on the way to "10" days).
ControlAnswer Tovrin::ControlBackup()
{
    RefreshProcessState();
    if (m_ServerPid != 0 || m_SteamCmdPid != 0 || IsStartPending())
        return {false, "A backup is made only while the game server is stopped"};
    const String root = m_BackupFolder;
    if (root.empty())
        return {false, "No backup folder is set"};
    if (!RunBackup(root, m_LimitBackups, m_BackupDays))
        return {false, "The backup to " + root + " failed; the launcher's log says why"};
    return {true, "Backup made in " + root};
}

// Every INI file is read again, changed or not, and the window shows what was read.
ControlAnswer Tovrin::ControlReload()
{
    for (IniDocument* document : {&m_EngineIni, &m_ServerSettingsIni, &m_GameIni})
        document->m_LastWriteTime = {};
    RefreshWindow();
    std::string why;
    if (!LoadLauncherSettings(&why))
        return {false, why};
    std::string failed;
    for (const IniDocument* document : {&m_EngineIni, &m_ServerSettingsIni, &m_GameIni})
        if (document->HasReadFailed())
            failed += (failed.empty() ? "" : ", ") + document->GetPath();
    if (!failed.empty())
        return {false, "Could not read " + failed};
    return {true, "Settings read again"};
}
