#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nrv/Time.h"

struct RestartPlan;

// When and how often checks run, and the restart that applies an update: pure decisions on their inputs.

// A check that got no answer is tried again after 1, 2, 4, 8, ... minutes, never later than the usual
// interval.
nrv::TimeSpan GetRetryPause(uint32_t unknownInRow, uint32_t checkMinutes);
// After this many checks in a row without an answer the status says that updates cannot be checked.
inline constexpr uint32_t e_UnknownChecksReported = 3;
// The first check after the server was seen running.
inline constexpr nrv::TimeSpan c_FirstCheckDelay = nrv::TimeSpan::FromSeconds(60);

// A restart planned to install an update: the restart instant and the warnings before it, each with its own
// text.
struct PlannedUpdateRestart
{
    nrv::Timestamp m_At;
    std::array<nrv::Timestamp, 3> m_WarningTimes{};
    std::array<std::string, 3> m_WarningTexts;
};

inline constexpr uint32_t e_UpdateRestartRoomSeconds = 10;
// The warnings keep the operator's lead times, so every one of them is still ahead when the plan is made.
PlannedUpdateRestart PlanUpdateRestart(nrv::Timestamp now, const std::array<uint32_t, 3>& leadSeconds);
// "The server restarts in 5 minutes to install an update"
std::string GetUpdateWarningText(uint32_t leadSeconds);

// The update's restart takes the daily restart's place when it comes first; true when it did.
bool MergeUpdateRestart(RestartPlan& plan, const std::optional<PlannedUpdateRestart>& update,
                        nrv::Timestamp now);

// The status lines of the builds: "Server update available: build 123 → 456" and the like.
std::string DescribeBuilds(std::optional<uint64_t> installed, bool installedRead, bool interrupted,
                           std::optional<uint64_t> available);
// "2 mods have updates: 123456, 234567"
std::string DescribeOutdatedMods(const std::vector<std::string>& ids);
std::string JoinIds(const std::vector<std::string>& ids);
// "04:00:12 UTC"
std::string FormatTimeOfDay(nrv::Timestamp when);
// The build's number, or "unknown".
std::string FormatBuild(std::optional<uint64_t> build);
