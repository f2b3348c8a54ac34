/*
 * Follows one server process at a time through Step, which the supervisor calls each step. A new
 * pid restarts the watch. A hung server being closed is only waited on, then killed once.
 * Otherwise a due query is begun, a finished one is folded into the kept answers and events, and
 * the hang check decides whether to ask for a restart. NoteRestartUnderWay must follow a restart,
 * so the old pid is not judged again while it closes.
 */
#include "ServerHealth.h"

#include "nrv/Log.h"

#include "LauncherEvents.h"
#include "LauncherIni.h"
#include "LauncherKeys.h"

using nrv::TimeSpan;
using nrv::Timestamp;

namespace
{
// Negative counts give zero, so a negative setting means no grace or no wait. For example, 5
// minutes of 60 seconds give 300 seconds' worth of ticks.
TimeSpan Minutes(TimeSpan minute, int32_t count)
{
    return TimeSpan{minute.m_Ticks * static_cast<uint64_t>(count > 0 ? count : 0)};
}
} // namespace

void ServerHealth::Configure(const LauncherIni& ini)
{
    m_Settings.m_RestartUnresponsive = ReadLauncherBool(ini, "Health", "RestartUnresponsive");
    m_Settings.m_GraceMinutes = ReadLauncherInteger(ini, "Health", "GraceMinutes");
    m_Settings.m_UnresponsiveMinutes = ReadLauncherInteger(ini, "Health", "UnresponsiveMinutes");
    m_Settings.m_PostponeRestartMaxMinutes = ReadLauncherInteger(ini, "Health", "PostponeRestartMaxMinutes");
}

std::optional<int64_t> ServerHealth::GetSecondsSinceAnswer(Timestamp now) const
{
    if (m_LastAnswer.m_Value == 0)
        return std::nullopt;
    return now < m_LastAnswer ? 0 : static_cast<int64_t>((now - m_LastAnswer).ToSeconds());
}

HealthAction ServerHealth::Step(const HealthInputs& inputs, LauncherEvents& events)
{
    const Timestamp now = inputs.m_Now;
    // Any change of pid, including to 0, restarts the watch with a fresh grace.
    if (inputs.m_ServerPid != m_WatchedPid)
        Watch(inputs.m_ServerPid, now);
    // Until the hung server has gone, killed or not, it is not judged again: a killed process can still be
    // seen for a step or two.
    if (m_ClosingPid != 0)
    {
        if (inputs.m_ServerPid != m_ClosingPid)
            m_ClosingPid = 0;
        else
        {
            // The kill is asked for only once: after e_Kill, later steps return e_None until the
            // pid changes.
            if (m_Killed || now < m_KillAt)
                return HealthAction::e_None;
            m_Killed = true;
            return HealthAction::e_Kill;
        }
    }
    if (m_WatchedPid == 0 || inputs.m_ShuttingDown)
        return HealthAction::e_None;

    // The finished query's result is taken before a new query may begin, because Begin resets the
    // result.
    TakeQueryResult(now, events);
    if (!m_Query.IsRunning() && now >= m_NextQuery)
    {
        // The next query is timed from when this one begins, so queries start every
        // m_QueryInterval whatever they take, and the IsRunning test keeps them from overlapping.
        m_NextQuery = now + m_QueryInterval;
        m_Query.m_Bound = m_QueryBound;
        m_QueryOpen = true;
        // Begin returns false when the query ended at once (bad address, no socket, a failed
        // send); that failure is taken now.
        if (!m_Query.Begin(inputs.m_Address, inputs.m_QueryPort, ServerQuery::Clock::now()))
            TakeQueryResult(now, events);
    }
    if (CheckUnresponsive(now, events) && m_Settings.m_RestartUnresponsive)
        return HealthAction::e_Restart;
    return HealthAction::e_None;
}

void ServerHealth::NoteRestartUnderWay(uint32_t pid, Timestamp now)
{
    m_ClosingPid = pid;
    // With the 60-second c_KillAfter, a restart noted at t gives a kill at t+60 s if the same pid
    // still runs.
    m_KillAt = now + m_KillAfter;
    m_Killed = false;
}

// A server that appears, changes or goes begins a watch of its own: what the last one answered says nothing
// about it.
void ServerHealth::Watch(uint32_t pid, Timestamp now)
{
    m_WatchedPid = pid;
    m_SeenSince = now;
    m_RestartHeldSince = {}; // a restart that waited for players is moot once its server has gone
    m_LastAnswer = {};
    m_NextQuery = now;
    m_Ready = false;
    m_Unresponsive = false;
    m_FailureLogged = false;
    m_Answering.reset();
    m_Players.reset();
    m_MaxPlayers.reset();
    m_ServerName.reset();
    m_PlayerNames.clear();
    m_Query.Cancel();
    m_QueryOpen = false;
}

void ServerHealth::TakeQueryResult(Timestamp now, LauncherEvents& events)
{
    // m_QueryOpen keeps a result from being taken twice, since Step keeps returning true once the
    // query has finished.
    if (!m_QueryOpen || !m_Query.Step(ServerQuery::Clock::now()))
        return;
    m_QueryOpen = false;
    const ServerQuery::Result& result = m_Query.GetResult();
    if (result.m_Answered)
    {
        TakeAnswer(result, now, events);
        return;
    }
    // A failed query marks the server as not answering, which also makes GetKnownPlayers unknown;
    // the hang itself is judged from m_LastAnswer.
    m_Answering = false;
    if (!m_FailureLogged)
        NRV_LOG(nrv::e_Info1, nrv::e_Tovrin, "The game server did not answer its query: %s",
                result.m_Error.c_str());
    // Logged once per run of failures; an answer clears the flag.
    m_FailureLogged = true;
}

void ServerHealth::TakeAnswer(const ServerQuery::Result& result, Timestamp now, LauncherEvents& events)
{
    // Taken before the update, so the first answer, which changes the count from unknown, also
    // emits e_PlayersChanged.
    const std::optional<int32_t> before = m_Players;
    m_Answering = true;
    m_FailureLogged = false;
    m_LastAnswer = now;
    m_Players = result.m_Info.m_Players;
    m_MaxPlayers = result.m_Info.m_MaxPlayers;
    m_ServerName = result.m_Info.m_Name;
    // Names are replaced only when the players part came; otherwise the last list stays.
    if (result.m_Players)
    {
        m_PlayerNames.clear();
        for (const QueryPlayer& player : *result.m_Players)
            m_PlayerNames.push_back(player.m_Name);
    }
    if (!m_Ready)
    {
        m_Ready = true;
        NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "The game server answers its query port as '%s'",
                m_ServerName->c_str());
        events.Emit(LauncherEventType::e_ServerReady, EventLevel::e_Info, "The game server is ready",
                    {{"server_name", *m_ServerName}});
    }
    if (m_Unresponsive)
    {
        m_Unresponsive = false;
        NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "The game server answers its query port again");
        events.Emit(LauncherEventType::e_ServerAnswering, EventLevel::e_Info,
                    "The game server answers its query port again");
    }
    if (before != m_Players)
        events.Emit(
            LauncherEventType::e_PlayersChanged, EventLevel::e_Info,
            std::to_string(*m_Players) + " of " + std::to_string(*m_MaxPlayers) + " players on",
            {{"players", std::to_string(*m_Players)}, {"max_players", std::to_string(*m_MaxPlayers)}});
}

// True while the server counts as hung; said once per hang.
bool ServerHealth::CheckUnresponsive(Timestamp now, LauncherEvents& events)
{
    const TimeSpan grace = Minutes(m_Minute, m_Settings.m_GraceMinutes);
    const TimeSpan unresponsive = Minutes(m_Minute, m_Settings.m_UnresponsiveMinutes);
    // Example: seen at 0 with a 10-minute grace and 5 unresponsive minutes. Never answering hangs
    // from 15, an answer at 12 moves it to 17, and an answer at 2 still gives 10.
    if (now < GetUnresponsiveInstant(m_SeenSince, m_LastAnswer, grace, unresponsive))
        return false;
    // Logged and emitted on the first step of a hang; later steps only return true until
    // TakeAnswer clears m_Unresponsive.
    if (!m_Unresponsive)
    {
        m_Unresponsive = true;
        const char* what = m_Settings.m_RestartUnresponsive ? "restarting it" : "it is left running";
        NRV_LOG(nrv::e_Important, nrv::e_Tovrin,
                "The game server (process %u) has not answered its query port for %d minutes: %s",
                m_WatchedPid, static_cast<int>(m_Settings.m_UnresponsiveMinutes), what);
        events.Emit(LauncherEventType::e_ServerUnresponsive, EventLevel::e_Warning,
                    "The game server has not answered its query port for " +
                        std::to_string(m_Settings.m_UnresponsiveMinutes) + " minutes",
                    {{"pid", std::to_string(m_WatchedPid)},
                     {"restart", m_Settings.m_RestartUnresponsive ? "true" : "false"}});
    }
    return true;
}
