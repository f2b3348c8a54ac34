#include "RestartSchedule.h"

#include "nrv/Log.h"
#include "toolbox/ResourceIds.h"

#include "ServerHealth.h"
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

RestartHold DecideRestartHold(const RestartHoldInputs& inputs)
{
    RestartHold hold;
    const int32_t players = inputs.m_Players.value_or(0);
    if (inputs.m_MaxMinutes <= 0 || players <= 0)
        return hold;
    const Timestamp since = inputs.m_HeldSince.m_Value != 0 ? inputs.m_HeldSince : inputs.m_Now;
    const Timestamp latest =
        since + TimeSpan{inputs.m_Minute.m_Ticks * static_cast<uint64_t>(inputs.m_MaxMinutes)};
    if (inputs.m_Now >= latest)
    {
        hold.m_PlayersStillOn = true;
        return hold;
    }
    hold.m_Wait = true;
    hold.m_HeldSince = since;
    char clock[16] = {};
    Timestamp::Format(latest, clock, sizeof(clock), "%H:%M", true);
    hold.m_Text.Format("Restart postponed: %d player%s on, at the latest at %s", static_cast<int>(players),
                       players == 1 ? "" : "s", clock);
    return hold;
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
    if (m_Health->m_RestartHeldSince.m_Value != 0)
    {
        const RestartHold hold = GetRestartHold(inputs.m_Now);
        if (hold.m_Wait)
            m_RestartText = hold.m_Text;
    }
}

RestartHold Tovrin::GetRestartHold(Timestamp now) const
{
    return DecideRestartHold({m_Health->GetKnownPlayers(),
                              m_Health->GetSettings().m_PostponeRestartMaxMinutes, m_Health->m_Minute,
                              m_Health->m_RestartHeldSince, now});
}

// Whether a restart that is due now waits for the players to leave; while it waits the restart line says so.
// Every planned restart that fires through the schedule asks this first.
bool Tovrin::HoldDueRestart(Timestamp now)
{
    const RestartHold hold = GetRestartHold(now);
    if (hold.m_Wait && m_Health->m_RestartHeldSince.m_Value == 0)
        NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "%s", hold.m_Text.c_str());
    m_Health->m_RestartHeldSince = hold.m_HeldSince;
    if (hold.m_Wait)
    {
        m_RestartText = hold.m_Text;
        return true;
    }
    if (hold.m_PlayersStillOn)
    {
        NRV_LOG(nrv::e_Important, nrv::e_Tovrin,
                "The restart waited as long as it may; players are still on");
        BroadcastLastWarning();
    }
    return false;
}

// The warning with the shortest lead time, for players who stayed on through the wait.
void Tovrin::BroadcastLastWarning()
{
    const String* last = nullptr;
    uint32_t lead = 0;
    for (size_t i = 0; i < m_WarningMessages.size(); ++i)
        if (!m_WarningMessages[i].empty() && (!last || SecondsOfDay(m_WarningDelays[i]) <= lead))
        {
            last = &m_WarningMessages[i];
            lead = SecondsOfDay(m_WarningDelays[i]);
        }
    if (last)
        Broadcast(*last);
}

void Tovrin::CheckRestartSchedule(Timestamp now)
{
    const RestartStep step = CheckRestartStep(m_NextRestart, m_WarningTimes, m_LastSupervisorCheck, now);
    const bool held = m_Health->m_RestartHeldSince.m_Value != 0;
    // While a restart waits for the players to leave, the schedule stays cleared; a due update still owns it.
    const auto& update = m_Updates->GetPlannedRestart();
    const bool forUpdate = m_Updates->OwnsRestart(m_NextRestart) || (held && update && update->m_At <= now);
    if (step.m_RestartDue || held)
    {
        // Fire once: until the schedule is recomputed, a quickly restarted server must not be restarted
        // again.
        m_NextRestart = Timestamp{};
        if (HoldDueRestart(now))
            return;
        NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Starting the server auto-restart procedure...");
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
