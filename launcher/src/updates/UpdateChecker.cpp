// The schedule of the checks, the check's own thread, and what a check found, each finding told once.
#include "UpdateChecker.h"

#include <unistd.h>

#include "nrv/Log.h"

#include "LauncherEvents.h"
#include "LauncherIni.h"
#include "LauncherKeys.h"

using nrv::Timestamp;

// Holds only the events sink; the settings keep their defaults (30 minutes, Apply off) until
// Configure is called.
UpdateChecker::UpdateChecker(LauncherEvents& events) : m_Events(events) {}

UpdateChecker::~UpdateChecker()
{
    // The stop flag is set before the join because the worker was given this same m_Control. The
    // join makes sure the thread, which writes m_Finished through this, has ended before any
    // member is destroyed.
    m_Control.m_Stop = true;
    if (m_Worker.joinable())
        m_Worker.join();
}

void UpdateChecker::Configure(const LauncherIni& ini)
{
    // Read again on each call; the interval takes effect at the next check the schedule computes.
    m_Settings.m_CheckMinutes = static_cast<uint32_t>(ReadLauncherInteger(ini, "Updates", "CheckMinutes"));
    m_Settings.m_Apply = ReadLauncherBool(ini, "Updates", "Apply");
}

bool UpdateChecker::IsOwnSteamCmd(uint32_t pid) const
{
    // No update runs beside a check, so while one runs a SteamCMD whose session is not yet known is ours.
    const uint32_t session = m_Control.m_Session;
    // Pid 0 never matches, and nothing matches unless a check is busy. While the session is still
    // 0, any SteamCMD counts as ours. After that, the pid must be the session itself or a process
    // whose getsid gives that session; getsid of a process that is gone returns -1, which never
    // equals a session id.
    return pid != 0 && m_Control.m_Busy &&
           (session == 0 || pid == session || getsid(static_cast<pid_t>(pid)) == static_cast<pid_t>(session));
}

void UpdateChecker::Step(const UpdateTick& tick,
                         const std::function<std::optional<UpdateCheckTarget>()>& target)
{
    // Collecting first lets a check that just ended set m_NextCheck and the findings before this
    // step decides anything.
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
    // With the box ticked, the plan is dropped on every step and nothing new starts. A check
    // already under way still finishes and is collected above.
    if (m_NoAutoUpdate)
    {
        m_Plan.reset();
        return;
    }
    // Verifies only once the planned restart's stop has been seen, the server runs again and no
    // SteamCMD of the launcher is busy.
    if (m_Applying && m_Applying->m_SawStop && m_ServerRunning && !tick.m_SteamCmdBusy)
        Verify();
    // An m_NextCheck of 0 means no check is planned. A busy launcher SteamCMD only delays the
    // check to a later step and does not move the schedule.
    if (!m_ServerRunning || m_NextCheck.m_Value == 0 || tick.m_Now < m_NextCheck || m_Checking ||
        tick.m_SteamCmdBusy)
        return;
    // The target is built only once a check is due. Building it may write SteamCMD to disk.
    const std::optional<UpdateCheckTarget> found = target();
    if (!found)
    {
        // When SteamCMD cannot be provided, the next try waits a whole interval, e.g. 30 minutes
        // gives 1800 seconds, rather than the retry pauses.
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
    // When a check is already running, no new one starts and the target passed in is ignored; the
    // caller still gets true.
    if (!m_Checking)
        StartCheck(target);
    return true;
}

// Every caller starts a check only while m_Checking is false, and CollectFinished clears it only
// after joining. So m_Worker is never joinable here; assigning to a joinable std::thread would
// call std::terminate.
void UpdateChecker::StartCheck(const UpdateCheckTarget& target)
{
    m_Target = target;
    m_Checking = true;
    m_Control.m_Stop = false;
    m_Control.m_Busy = true;
    // The remedy is copied for the thread because Handle changes m_FirstRemedy on the launcher's
    // thread.
    const AppInfoRemedy first = m_FirstRemedy;
    NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Checking for updates of the server and its mods");
    m_Worker = std::thread(
        [this, target, first]
        {
            UpdateCheckOutcome outcome = RunUpdateCheck(target, first, m_Control);
            // Storing the outcome is the worker's last step. The launcher's thread takes it under
            // the same mutex on its next Step.
            std::lock_guard lock(m_Mutex);
            m_Finished = std::move(outcome);
        });
}

void UpdateChecker::CollectFinished(Timestamp now)
{
    std::optional<UpdateCheckOutcome> outcome;
    {
        std::lock_guard lock(m_Mutex);
        // The swap empties m_Finished, so each outcome is handled exactly once.
        outcome.swap(m_Finished);
    }
    if (!outcome)
        return;
    // The join is short because the worker has already stored its outcome and is only returning.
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
    // The remedy is kept only when SteamCMD gave a build. A failed check leaves the last remedy
    // that got an answer for the next check's first try.
    if (m_Available)
        m_FirstRemedy = outcome.m_Available.m_Answered;
    // There are three states. Without mods the lists become empty, which is known with nothing
    // outdated. With a Web API answer, its lists are taken. After a failed request the lists
    // become nullopt, meaning unknown, which ReportFindings and the status lines skip.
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
        // The "again" line is logged only when the warning at e_UnknownChecksReported failures was
        // given before.
        if (m_UnknownInRow >= e_UnknownChecksReported)
            NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Updates can be checked again");
        m_UnknownInRow = 0;
        m_UnknownWhy.clear();
        // While the server is down, m_NextCheck is left as it is, which is 0 after a stop.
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
    // The reason comes from SteamCMD when it gave no build, and otherwise from the Web API.
    m_UnknownWhy = !outcome.m_Available.m_BuildId ? outcome.m_Available.m_Why : outcome.m_Details.m_Error;
    // For example, the third failure in a row with a 30-minute interval waits 4 minutes.
    if (m_ServerRunning)
        m_NextCheck = now + GetRetryPause(m_UnknownInRow, m_Settings.m_CheckMinutes);
    NRV_LOG(nrv::e_DataWarning, nrv::e_Tovrin, "The update check got no answer (%u in a row): %s%s%s",
            m_UnknownInRow, m_UnknownWhy.c_str(), m_ServerRunning ? "; next try at " : "",
            m_ServerRunning ? FormatTimeOfDay(m_NextCheck).c_str() : "");
    // The comparison is ==, so the warning event fires once per run of failures, at the third;
    // later failures only log.
    if (m_UnknownInRow == e_UnknownChecksReported)
    {
        const std::string text = "Updates could not be checked: " + m_UnknownWhy + " (" +
                                 std::to_string(m_UnknownInRow) + " times)";
        NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "%s", text.c_str());
        m_Events.Emit(LauncherEventType::e_UpdateFailed, EventLevel::e_Warning, text,
                      {{"reason", "check_failed"}, {"why", m_UnknownWhy}});
    }
}

void UpdateChecker::ReportFindings(Timestamp)
{
    // Each unknown mod is logged once for the checker's whole life, even if it leaves the list and
    // comes back.
    if (m_ModsUnknown)
        for (const std::string& id : *m_ModsUnknown)
            if (m_LoggedUnknownMods.insert(id).second)
                NRV_LOG(
                    nrv::e_DataWarning, nrv::e_Tovrin,
                    "Workshop item %s is not known to the Steam Web API (removed or never published); it is "
                    "not checked for updates",
                    id.c_str());
    const std::string key = GetDueKey();
    // An empty key means nothing is announced. An unchanged key keeps a finding from being told
    // again on each check.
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
        // The mod text is joined to the build text with "; ", or stands alone when the build is
        // not due.
        text += (text.empty() ? "" : "; ") + DescribeOutdatedMods(*m_ModsOutdated);
        details.emplace_back("mods", JoinIds(*m_ModsOutdated));
    }
    NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "%s", text.c_str());
    m_Events.Emit(LauncherEventType::e_UpdateAvailable, EventLevel::e_Info, text, std::move(details));
}
