// The launcher's side of the update checks: what it tells the checker each step, what a check needs to know
// of the installation, and `tovrin ctl check-updates`.
#include "Tovrin.h"

#include "nrv/EngineSettings.h"
#include "nrv/Log.h"
#include "nrv/Paths.h"
#include "nrv/StringUtils.h"
#include "os/WriteAccess.h"

#include "ControlChannel.h"
#include "ModList.h"
#include "RestartSchedule.h"
#include "UpdateChecker.h"

void Tovrin::TickUpdates()
{
    UpdateTick tick;
    tick.m_Now = Now();
    tick.m_ServerRunning = m_ServerPid != 0 && !m_ShuttingDown;
    tick.m_SteamCmdBusy = m_SteamCmdPid != 0 || m_SteamCmdRun.m_Process != nullptr || IsStartPending();
    tick.m_NoAutoUpdate = IsChecked(IDC_NO_AUTO_UPDATE);
    for (size_t i = 0; i < tick.m_WarningLeadSeconds.size(); ++i)
        tick.m_WarningLeadSeconds[i] = SecondsOfDay(m_WarningDelays[i]);
    m_Updates->Step(tick, [this] { return MakeUpdateCheckTarget(); });
}

// Nothing when SteamCMD cannot be provided or may not run; the log says why (an automatic check shows no
// box).
std::optional<UpdateCheckTarget> Tovrin::MakeUpdateCheckTarget()
{
    if (!nrv::FileExists(m_SteamCmdExe) &&
        (!nrv::CreateDirectoryPath(m_BaseFolder) || !WriteSteamCmdProgram(m_SteamCmdExe, m_SteamCmdProgram)))
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "Failed saving SteamCMD.exe to '%s", m_SteamCmdExe.c_str());
        return std::nullopt;
    }
    if (m_SteamCmdExe.starts_with(m_BaseFolder))
    {
        const std::string refused =
            os::CheckProgramToRun(m_BaseFolder, m_SteamCmdExe.substr(m_BaseFolder.size()));
        if (!refused.empty())
        {
            NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "No update check: %s", refused.c_str());
            return std::nullopt;
        }
    }
    UpdateCheckTarget target;
    target.m_SteamCmd = m_SteamCmdExe;
    target.m_ServerRoot = m_ServerRoot;
    target.m_AppId = m_SteamAppId;
    target.m_ClientAppId = m_SteamClientAppId;
    target.m_Branch = m_Branch;
    for (const String& entry : SplitModList(m_ModList))
        if (nrv::StringUtils::IsInteger(entry))
            target.m_Mods.push_back(entry);
    target.m_WebApiUrl = nrv::ReadEngineSetting("SteamWebApiUrl");
    if (target.m_WebApiUrl.empty())
        target.m_WebApiUrl = c_DefaultSteamWebApiUrl;
    target.m_OutputFolder = GetLogFolder();
    nrv::CreateDirectoryPath(target.m_OutputFolder);
    return target;
}

// One check now, answered when it has ended: the tries of SteamCMD's remedies without the pauses between
// checks, well within three minutes.
ControlAnswer Tovrin::ControlCheckUpdates()
{
    RefreshProcessState();
    if (IsChecked(IDC_NO_AUTO_UPDATE))
        return {false, "Updates are not checked: \"Don't auto-update Server and Mods\" is ticked"};
    if (!m_Updates->IsChecking() &&
        (m_SteamCmdPid != 0 || m_SteamCmdRun.m_Process != nullptr || IsStartPending()))
        return {false, "SteamCMD is running an update; check again when it has ended"};
    const uint64_t finished = m_Updates->GetFinishedChecks();
    if (!m_Updates->IsChecking())
    {
        const std::optional<UpdateCheckTarget> target = MakeUpdateCheckTarget();
        std::string why;
        if (!target)
            return {false, "SteamCMD cannot be run; the launcher's log says why"};
        if (!m_Updates->CheckNow(*target, why))
            return {false, why};
    }
    ControlAnswer answer{true, "checking for updates"};
    answer.m_Later = [this, finished]() -> std::optional<ControlAnswer>
    {
        if (m_Updates->GetFinishedChecks() <= finished)
            return std::nullopt;
        return ControlAnswer{m_Updates->LastCheckAnswered(), m_Updates->DescribeLastCheck()};
    };
    return answer;
}
