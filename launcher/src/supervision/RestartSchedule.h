#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "nrv/String.h"
#include "nrv/Time.h"

// Whole seconds since midnight of whatever day a picker's value carries; the pickers' day part never counts.
uint32_t SecondsOfDay(nrv::Timestamp value);

// Seconds from nowOfDay to the next restartOfDay: later today, or tomorrow once it has passed; 0 during the
// very second of the restart time.
uint32_t SecondsUntilRestart(uint32_t restartOfDay, uint32_t nowOfDay);

// What the daily restart computation reads: the window's check box and pickers, the saved lead times, the
// server.
struct RestartInputs
{
    bool m_RestartDaily = false; // the check box as it stands in the window
    bool m_ServerRunning = false;
    nrv::Timestamp m_Now;           // UTC
    nrv::Timestamp m_NowLocal;      // the same instant in local time
    nrv::Timestamp m_RestartTime;   // the picker's value
    nrv::Timestamp m_MinimumUptime; // the picker's value, read as a length
    nrv::TimeSpan m_ServerUptime;
    std::array<nrv::Timestamp, 3> m_WarningDelays{}; // the saved lead times
};

// The schedule: the line for the status panel, the UTC restart instant (0 when none) and, when one is
// scheduled, the three warning instants.
struct RestartPlan
{
    nrv::String m_Text;
    nrv::Timestamp m_NextRestart;
    bool m_HasWarningTimes = false;
    std::array<nrv::Timestamp, 3> m_WarningTimes{};
};

RestartPlan PlanRestart(const RestartInputs& inputs);

// What one supervisor step of a running server must do about the schedule.
struct RestartStep
{
    bool m_RestartDue = false;
    std::array<bool, 3> m_WarningDue{};
    bool m_UpdateLastCheck = false;
};

RestartStep CheckRestartStep(nrv::Timestamp nextRestart, const std::array<nrv::Timestamp, 3>& warningTimes,
                             nrv::Timestamp lastCheck, nrv::Timestamp now);

// A due restart that waits for an empty server, at most maxMinutes from when it began to wait. Players
// unknown (the server does not answer) or none: no wait.
struct RestartHoldInputs
{
    std::optional<int32_t> m_Players; // the last answer's count
    int32_t m_MaxMinutes = 0;         // 0: a restart never waits
    nrv::TimeSpan m_Minute = nrv::TimeSpan::FromSeconds(60);
    nrv::Timestamp m_HeldSince; // zero when the restart has not waited yet
    nrv::Timestamp m_Now;
};

struct RestartHold
{
    bool m_Wait = false;
    bool m_PlayersStillOn = false; // the wait ran out with players on: the last warning may go again
    nrv::Timestamp m_HeldSince;    // the wait's start while it waits; zero otherwise
    nrv::String m_Text;            // "Restart postponed: 3 players on, at the latest at 04:45" while it waits
};

RestartHold DecideRestartHold(const RestartHoldInputs& inputs);
