#include "RestartSchedule.h"

#include "nrv/Log.h"
#include "toolbox/ResourceIds.h"

#include "Tovrin.h"
#include "UpdateChecker.h"

using nrv::String;
using nrv::TimeSpan;
using nrv::Timestamp;

namespace
{
constexpr uint32_t e_SecondsPerDay = 86'400;
}

uint32_t SecondsOfDay(Timestamp value)
{
    return static_cast<uint32_t>((value.m_Value / TimeSpan::e_Second) % e_SecondsPerDay);
}

uint32_t SecondsUntilRestart(uint32_t restartOfDay, uint32_t nowOfDay)
{
    if (restartOfDay >= nowOfDay)
        return restartOfDay - nowOfDay;
    return restartOfDay + e_SecondsPerDay - nowOfDay;
}

RestartPlan PlanRestart(const RestartInputs& inputs)
{
    RestartPlan plan;
    if (!inputs.m_RestartDaily)
    {
        plan.m_Text = "Auto restart disabled";
        return plan;
    }
    if (!inputs.m_ServerRunning)
        return plan;
    const uint32_t untilRestart =
        SecondsUntilRestart(SecondsOfDay(inputs.m_RestartTime), SecondsOfDay(inputs.m_NowLocal));
    const uint64_t minimum = SecondsOfDay(inputs.m_MinimumUptime);
    if (untilRestart + inputs.m_ServerUptime.ToSeconds() < minimum)
    {
        plan.m_Text = "Skipping today's auto-restart";
        return plan;
    }
    plan.m_Text = "Restart in " + nrv::FormatSeconds(untilRestart);
    plan.m_NextRestart = inputs.m_Now + TimeSpan::FromSeconds(untilRestart);
    plan.m_HasWarningTimes = true;
    for (size_t i = 0; i < plan.m_WarningTimes.size(); ++i)
        plan.m_WarningTimes[i] =
            plan.m_NextRestart - TimeSpan::FromSeconds(SecondsOfDay(inputs.m_WarningDelays[i]));
    return plan;
}

RestartStep CheckRestartStep(Timestamp nextRestart, const std::array<Timestamp, 3>& warningTimes,
                             Timestamp lastCheck, Timestamp now)
{
    RestartStep step;
    if (nextRestart.m_Value == 0)
        return step;
    if (nextRestart < now)
    {
        step.m_RestartDue = true;
        return step;
    }
    // Each instant belongs to exactly one step interval (last, now], so a warning goes out once, on the first
    // step at or after it, even when a step falls exactly on it.
    if (lastCheck.m_Value != 0)
        for (size_t i = 0; i < warningTimes.size(); ++i)
            step.m_WarningDue[i] = lastCheck < warningTimes[i] && warningTimes[i] <= now;
    step.m_UpdateLastCheck = true;
    return step;
}

void Tovrin::ScheduleRestart()
{
    RestartInputs inputs;
    inputs.m_RestartDaily = IsChecked(IDC_RESTART_DAILY);
    inputs.m_ServerRunning = m_ServerPid != 0;
    inputs.m_Now = Now();
    inputs.m_NowLocal = inputs.m_Now;
    Timestamp::ToLocal(inputs.m_NowLocal);
    // The pickers count as they stand, so an unsaved restart time takes effect at once; the lead times are
    // saved.
    inputs.m_RestartTime = GetPickerValue(IDC_RESTART_TIME);
    inputs.m_MinimumUptime = GetPickerValue(IDC_MINIMUM_UPTIME);
    inputs.m_ServerUptime = m_ServerUptime;
    inputs.m_WarningDelays = m_WarningDelays;

    RestartPlan plan = PlanRestart(inputs);
    // A restart that installs an update goes through the same instant and warnings, when it comes first.
    if (inputs.m_ServerRunning)
        MergeUpdateRestart(plan, m_Updates->GetPlannedRestart(), inputs.m_Now);
    m_RestartText = plan.m_Text;
    m_NextRestart = plan.m_NextRestart;
    if (plan.m_HasWarningTimes)
        m_WarningTimes = plan.m_WarningTimes;
}

void Tovrin::CheckRestartSchedule(Timestamp now)
{
    const RestartStep step = CheckRestartStep(m_NextRestart, m_WarningTimes, m_LastSupervisorCheck, now);
    const bool forUpdate = m_Updates->OwnsRestart(m_NextRestart);
    if (step.m_RestartDue)
    {
        NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Starting the server auto-restart procedure...");
        // Fire once: until the schedule is recomputed, a quickly restarted server must not be restarted
        // again.
        m_NextRestart = Timestamp{};
        m_StartReason = c_StartByDailyRestart;
        RestartGameServer();
        if (forUpdate)
        {
            m_StartReason = c_StartByUpdate;
            m_Updates->RestartBegun();
        }
        return;
    }
    for (size_t i = 0; i < step.m_WarningDue.size(); ++i)
        if (step.m_WarningDue[i])
            Broadcast(forUpdate ? String(m_Updates->GetWarningText(i)) : m_WarningMessages[i]);
    if (step.m_UpdateLastCheck)
        m_LastSupervisorCheck = now;
}
