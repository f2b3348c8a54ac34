#include "UpdateChecker.h"

#include <algorithm>

#include <unistd.h>

#include "nrv/Log.h"

#include "ControlProtocol.h"
#include "LauncherEvents.h"
#include "LauncherIni.h"
#include "LauncherKeys.h"

using nrv::Timestamp;

namespace
{
std::string TimeOfDay(Timestamp when)
{
    char text[16] = {};
    Timestamp::Format(when, text, sizeof(text), "%H:%M:%S UTC", false);
    return text;
}

std::string BuildText(std::optional<uint64_t> build)
{
    return build ? std::to_string(*build) : std::string("unknown");
}
} // namespace

UpdateChecker::UpdateChecker(LauncherEvents& events) : m_Events(events) {}

UpdateChecker::~UpdateChecker()
{
    m_Control.m_Stop = true;
    if (m_Worker.joinable())
        m_Worker.join();
}

void UpdateChecker::Configure(const LauncherIni& ini)
{
    m_Settings.m_CheckMinutes = static_cast<uint32_t>(ReadLauncherInteger(ini, "Updates", "CheckMinutes"));
    m_Settings.m_Apply = ReadLauncherBool(ini, "Updates", "Apply");
}

bool UpdateChecker::IsOwnSteamCmd(uint32_t pid) const
{
    // No update runs beside a check, so while one runs a SteamCMD whose session is not yet known is ours.
    const uint32_t session = m_Control.m_Session;
    return pid != 0 && m_Control.m_Busy &&
           (session == 0 || pid == session || getsid(static_cast<pid_t>(pid)) == static_cast<pid_t>(session));
}

const std::string& UpdateChecker::GetWarningText(size_t index) const
{
    static const std::string none;
    return m_Plan && index < m_Plan->m_WarningTexts.size() ? m_Plan->m_WarningTexts[index] : none;
}

void UpdateChecker::Step(const UpdateTick& tick,
                         const std::function<std::optional<UpdateCheckTarget>()>& target)
{
    CollectFinished(tick.m_Now);
    m_NoAutoUpdate = tick.m_NoAutoUpdate;
    m_Leads = tick.m_WarningLeadSeconds;
    if (tick.m_ServerRunning != m_ServerRunning)
    {
        m_ServerRunning = tick.m_ServerRunning;
        // A first check soon after each start; none while the server is down, and a plan ends with it (the
        // next start installs what is there anyway).
        m_NextCheck = m_ServerRunning ? tick.m_Now + c_FirstCheckDelay : Timestamp{};
        if (!m_ServerRunning)
        {
            m_Plan.reset();
            if (m_Applying)
                m_Applying->m_SawStop = true;
        }
    }
    if (m_NoAutoUpdate)
    {
        m_Plan.reset();
        return;
    }
    if (m_Applying && m_Applying->m_SawStop && m_ServerRunning && !tick.m_SteamCmdBusy)
        Verify();
    if (!m_ServerRunning || m_NextCheck.m_Value == 0 || tick.m_Now < m_NextCheck || m_Checking ||
        tick.m_SteamCmdBusy)
        return;
    const std::optional<UpdateCheckTarget> found = target();
    if (!found)
    {
        m_NextCheck = tick.m_Now + nrv::TimeSpan::FromSeconds(uint64_t{m_Settings.m_CheckMinutes} * 60);
        return;
    }
    StartCheck(*found);
}

bool UpdateChecker::CheckNow(const UpdateCheckTarget& target, std::string& why)
{
    if (m_NoAutoUpdate)
    {
        why = "Updates are not checked: \"Don't auto-update Server and Mods\" is ticked";
        return false;
    }
    if (!m_Checking)
        StartCheck(target);
    return true;
}

void UpdateChecker::StartCheck(const UpdateCheckTarget& target)
{
    m_Target = target;
    m_Checking = true;
    m_Control.m_Stop = false;
    m_Control.m_Busy = true;
    const AppInfoRemedy first = m_FirstRemedy;
    NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Checking for updates of the server and its mods");
    m_Worker = std::thread(
        [this, target, first]
        {
            UpdateCheckOutcome outcome = RunUpdateCheck(target, first, m_Control);
            std::lock_guard lock(m_Mutex);
            m_Finished = std::move(outcome);
        });
}

void UpdateChecker::CollectFinished(Timestamp now)
{
    std::optional<UpdateCheckOutcome> outcome;
    {
        std::lock_guard lock(m_Mutex);
        outcome.swap(m_Finished);
    }
    if (!outcome)
        return;
    m_Worker.join();
    m_Checking = false;
    Handle(*outcome, now);
}

void UpdateChecker::TakeInstalled(const InstalledState& installed)
{
    m_InstalledRead = installed.m_Build.m_Read;
    m_Installed = installed.m_Build.m_BuildId;
    m_Interrupted = installed.m_Build.m_Interrupted;
}

void UpdateChecker::Handle(const UpdateCheckOutcome& outcome, Timestamp now)
{
    ++m_FinishedChecks;
    m_LastAnswered = outcome.Answered();
    TakeInstalled(outcome.m_Installed);
    m_Available = outcome.m_Available.m_BuildId;
    if (m_Available)
        m_FirstRemedy = outcome.m_Available.m_Answered;
    if (!outcome.m_ModsAsked)
    {
        m_Details = {};
        m_ModsOutdated = std::vector<std::string>{};
        m_ModsUnknown = std::vector<std::string>{};
    }
    else if (outcome.m_Details.m_Ok)
    {
        m_Details = outcome.m_Details;
        m_ModsOutdated = outcome.m_Mods.m_Outdated;
        m_ModsUnknown = outcome.m_Mods.m_Unknown;
    }
    else
    {
        m_ModsOutdated.reset();
        m_ModsUnknown.reset();
    }

    if (m_LastAnswered)
    {
        if (m_UnknownInRow >= e_UnknownChecksReported)
            NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Updates can be checked again");
        m_UnknownInRow = 0;
        m_UnknownWhy.clear();
        if (m_ServerRunning)
            m_NextCheck = now + nrv::TimeSpan::FromSeconds(uint64_t{m_Settings.m_CheckMinutes} * 60);
    }
    else
        ReportUnknown(outcome, now);
    ReportFindings(now);
    PlanIfDue(now);
}

void UpdateChecker::ReportUnknown(const UpdateCheckOutcome& outcome, Timestamp now)
{
    ++m_UnknownInRow;
    m_UnknownWhy = !outcome.m_Available.m_BuildId ? outcome.m_Available.m_Why : outcome.m_Details.m_Error;
    if (m_ServerRunning)
        m_NextCheck = now + GetRetryPause(m_UnknownInRow, m_Settings.m_CheckMinutes);
    NRV_LOG(nrv::e_DataWarning, nrv::e_Tovrin, "The update check got no answer (%u in a row): %s%s%s",
            m_UnknownInRow, m_UnknownWhy.c_str(), m_ServerRunning ? "; next try at " : "",
            m_ServerRunning ? TimeOfDay(m_NextCheck).c_str() : "");
    if (m_UnknownInRow == e_UnknownChecksReported)
    {
        const std::string text = "Updates could not be checked: " + m_UnknownWhy + " (" +
                                 std::to_string(m_UnknownInRow) + " times)";
        NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "%s", text.c_str());
        m_Events.Emit(LauncherEventType::e_UpdateFailed, EventLevel::e_Warning, text,
                      {{"reason", "check_failed"}, {"why", m_UnknownWhy}});
    }
}

bool UpdateChecker::IsBuildDue() const
{
    return m_Available && (!m_InstalledRead || !m_Installed || *m_Installed != *m_Available || m_Interrupted);
}

std::string UpdateChecker::GetDueKey() const
{
    std::string key;
    if (IsBuildDue())
        key = "build:" + std::to_string(*m_Available) + (m_Interrupted ? "+resume" : "");
    if (m_ModsOutdated)
        for (const std::string& id : *m_ModsOutdated)
        {
            const auto item = std::find_if(m_Details.m_Items.begin(), m_Details.m_Items.end(),
                                           [&](const PublishedItem& entry) { return entry.m_Id == id; });
            key += ";mod:" + id + "=" + (item != m_Details.m_Items.end() ? item->m_ContentFile : "");
        }
    return key;
}

void UpdateChecker::ReportFindings(Timestamp)
{
    if (m_ModsUnknown)
        for (const std::string& id : *m_ModsUnknown)
            if (m_LoggedUnknownMods.insert(id).second)
                NRV_LOG(
                    nrv::e_DataWarning, nrv::e_Tovrin,
                    "Workshop item %s is not known to the Steam Web API (removed or never published); it is "
                    "not checked for updates",
                    id.c_str());
    const std::string key = GetDueKey();
    if (key.empty() || key == m_AnnouncedKey)
        return;
    m_AnnouncedKey = key;
    std::string text;
    std::vector<std::pair<std::string, std::string>> details;
    if (IsBuildDue())
    {
        text = DescribeBuilds(m_Installed, m_InstalledRead, m_Interrupted, m_Available);
        details.emplace_back("build_installed", m_Installed ? std::to_string(*m_Installed) : "");
        details.emplace_back("build_available", std::to_string(*m_Available));
    }
    if (m_ModsOutdated && !m_ModsOutdated->empty())
    {
        text += (text.empty() ? "" : "; ") + DescribeOutdatedMods(*m_ModsOutdated);
        details.emplace_back("mods", JoinIds(*m_ModsOutdated));
    }
    NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "%s", text.c_str());
    m_Events.Emit(LauncherEventType::e_UpdateAvailable, EventLevel::e_Info, text, std::move(details));
}

void UpdateChecker::PlanIfDue(Timestamp now)
{
    const std::string key = GetDueKey();
    if (key.empty())
    {
        m_Plan.reset();
        return;
    }
    if (!m_Settings.m_Apply || !m_ServerRunning || m_NoAutoUpdate || m_Applying ||
        m_FailedKeys.count(key) != 0)
        return;
    if (m_Plan && m_PlanKey == key)
        return;
    m_Plan = PlanUpdateRestart(now, m_Leads);
    m_PlanKey = key;
    NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "The game server restarts at %s to install the update",
            TimeOfDay(m_Plan->m_At).c_str());
}

void UpdateChecker::RestartBegun()
{
    if (!m_Plan)
        return;
    Applying applying;
    applying.m_Key = m_PlanKey;
    applying.m_FromBuild = m_Installed;
    if (IsBuildDue())
        applying.m_ToBuild = m_Available;
    if (m_ModsOutdated)
        applying.m_Mods = *m_ModsOutdated;
    m_Applying = std::move(applying);
    m_Plan.reset();
}

// After the restart's start: SteamCMD has run; the manifests say whether it installed what was due.
void UpdateChecker::Verify()
{
    const Applying applying = *m_Applying;
    m_Applying.reset();
    const InstalledState installed = ReadInstalledState(m_Target);
    TakeInstalled(installed);
    const bool buildApplied = !applying.m_ToBuild || (installed.m_Build.m_BuildId == applying.m_ToBuild &&
                                                      !installed.m_Build.m_Interrupted);
    const ModComparison mods = CompareMods(applying.m_Mods, installed.m_Items, m_Details);
    if (m_ModsOutdated)
        m_ModsOutdated = mods.m_Outdated;
    if (buildApplied && mods.m_Outdated.empty())
    {
        m_NotApplied.clear();
        std::string text = "The update was installed";
        if (applying.m_ToBuild)
            text += ": build " + std::to_string(*applying.m_ToBuild) + " runs";
        if (!applying.m_Mods.empty())
            text += (applying.m_ToBuild ? "; mods " : ": mods ") + JoinIds(applying.m_Mods) + " updated";
        NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "%s", text.c_str());
        m_Events.Emit(LauncherEventType::e_UpdateApplied, EventLevel::e_Info, text,
                      {{"build_installed", BuildText(m_Installed)}, {"mods", JoinIds(applying.m_Mods)}});
        return;
    }
    // Said once; the same update is not tried again, or the server would restart for ever.
    m_FailedKeys.insert(applying.m_Key);
    m_NotApplied = !buildApplied
                       ? "The update did not apply: still build " + BuildText(installed.m_Build.m_BuildId)
                       : "The update did not apply: mods still outdated: " + JoinIds(mods.m_Outdated);
    NRV_LOG(nrv::e_DataWarning, nrv::e_Tovrin, "%s", m_NotApplied.c_str());
    m_Events.Emit(LauncherEventType::e_UpdateFailed, EventLevel::e_Warning, m_NotApplied,
                  {{"reason", "not_applied"}, {"build_installed", BuildText(installed.m_Build.m_BuildId)}});
}

std::vector<std::string> UpdateChecker::GetStatusLines() const
{
    std::vector<std::string> lines;
    if (m_NoAutoUpdate)
    {
        lines.push_back("Updates are not checked: \"Don't auto-update Server and Mods\" is ticked");
        return lines;
    }
    if (m_UnknownInRow >= e_UnknownChecksReported)
        lines.push_back("Updates could not be checked: " + m_UnknownWhy + " (" +
                        std::to_string(m_UnknownInRow) + " times)");
    else if (m_UnknownInRow > 0)
        lines.push_back(
            "The last update check got no answer: " + m_UnknownWhy +
            (m_NextCheck.m_Value != 0 ? "; next try at " + TimeOfDay(m_NextCheck) : std::string()));
    if (m_Available)
        lines.push_back(DescribeBuilds(m_Installed, m_InstalledRead, m_Interrupted, m_Available));
    if (m_ModsOutdated && !m_ModsOutdated->empty())
        lines.push_back(DescribeOutdatedMods(*m_ModsOutdated));
    if (m_ModsUnknown && !m_ModsUnknown->empty())
        lines.push_back("Workshop items unknown to Steam: " + JoinIds(*m_ModsUnknown));
    if (m_Plan)
        lines.push_back("Restart to install the update at " + TimeOfDay(m_Plan->m_At));
    if (!m_NotApplied.empty())
        lines.push_back(m_NotApplied);
    if (m_Checking)
        lines.push_back("Checking for updates");
    return lines;
}

void UpdateChecker::FillStatus(ControlStatus& status) const
{
    if (m_InstalledRead && m_Installed)
        status.m_BuildInstalled = m_Installed;
    status.m_BuildAvailable = m_Available;
    if (m_Available)
        status.m_UpdateDue = IsBuildDue();
    status.m_ModsOutdated = m_ModsOutdated;
    status.m_ModsUnknown = m_ModsUnknown;
    status.m_Updates = GetStatusLines();
}

std::string UpdateChecker::DescribeLastCheck() const
{
    std::string text = "Installed build: " + BuildText(m_InstalledRead ? m_Installed : std::nullopt) + "\n";
    text += "Available build: " + BuildText(m_Available) + "\n";
    if (m_ModsOutdated)
        for (const std::string& id : *m_ModsOutdated)
            text += "Outdated mod: " + id + "\n";
    if (m_ModsUnknown)
        for (const std::string& id : *m_ModsUnknown)
            text += "Unknown mod: " + id + "\n";
    for (const std::string& line : GetStatusLines())
        text += line + "\n";
    return text;
}
