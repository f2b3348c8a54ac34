/*
 * Pure helpers of the update checks with no state of their own. They compute the doubling pauses
 * after unanswered checks and the restart that installs an update, placed just past the longest
 * warning lead with one warning per lead. They merge that restart into the daily RestartPlan when
 * it comes first, and they build the status texts for builds, mods and times that UpdateChecker
 * and its status lines use.
 */
#include "UpdatePolicy.h"

#include <algorithm>

#include "nrv/Time.h"

#include "RestartSchedule.h"

using nrv::TimeSpan;
using nrv::Timestamp;

TimeSpan GetRetryPause(uint32_t unknownInRow, uint32_t checkMinutes)
{
    // For example, with a 30-minute interval the first failure gives 0 doublings and 1 minute, and
    // the fourth gives 8 minutes. The sixth would be 32 minutes and is capped at 30. The cap of 16
    // doublings keeps the shift small, and an interval of 0 is treated as 1 minute.
    const uint32_t doublings = std::min<uint32_t>(unknownInRow == 0 ? 0 : unknownInRow - 1, 16);
    const uint64_t minutes =
        std::min<uint64_t>(uint64_t{1} << doublings, std::max<uint32_t>(checkMinutes, 1));
    return TimeSpan::FromSeconds(minutes * 60);
}

std::string GetUpdateWarningText(uint32_t leadSeconds)
{
    std::string lead;
    // 300 gives "5 minutes" and 60 gives "1 minute". 90 is not whole minutes and gives "90
    // seconds"; 0 gives "0 seconds".
    if (leadSeconds % 60 == 0 && leadSeconds > 0)
        lead = std::to_string(leadSeconds / 60) + (leadSeconds == 60 ? " minute" : " minutes");
    else
        lead = std::to_string(leadSeconds) + (leadSeconds == 1 ? " second" : " seconds");
    return "The server restarts in " + lead + " to install an update";
}

PlannedUpdateRestart PlanUpdateRestart(Timestamp now, const std::array<uint32_t, 3>& leadSeconds)
{
    PlannedUpdateRestart plan;
    // The array always has three entries, so max_element never returns end.
    const uint32_t longest = *std::max_element(leadSeconds.begin(), leadSeconds.end());
    // Room for the schedule, recomputed every five seconds, to take the plan in, and for one step after that:
    // a warning fires only on a step after one that already saw the schedule.
    plan.m_At = now + TimeSpan::FromSeconds(longest + e_UpdateRestartRoomSeconds);
    for (size_t i = 0; i < leadSeconds.size(); ++i)
    {
        plan.m_WarningTimes[i] = plan.m_At - TimeSpan::FromSeconds(leadSeconds[i]);
        plan.m_WarningTexts[i] = GetUpdateWarningText(leadSeconds[i]);
    }
    return plan;
}

bool MergeUpdateRestart(RestartPlan& plan, const std::optional<PlannedUpdateRestart>& update, Timestamp now)
{
    // The update wins a tie and also wins when no daily restart is planned (0). An earlier daily
    // restart stays and keeps its own warnings.
    if (!update || (plan.m_NextRestart.m_Value != 0 && plan.m_NextRestart < update->m_At))
        return false;
    plan.m_NextRestart = update->m_At;
    plan.m_WarningTimes = update->m_WarningTimes;
    plan.m_HasWarningTimes = true;
    // An instant already past shows 0 seconds instead of subtracting a later time from an earlier
    // one.
    const uint64_t seconds = update->m_At > now ? (update->m_At - now).ToSeconds() : 0;
    plan.m_Text = "Restart for an update in " + nrv::FormatSeconds(seconds);
    return true;
}

std::string JoinIds(const std::vector<std::string>& ids)
{
    std::string text;
    for (const std::string& id : ids)
        text += (text.empty() ? "" : ", ") + id;
    return text;
}

std::string DescribeBuilds(std::optional<uint64_t> installed, bool installedRead, bool interrupted,
                           std::optional<uint64_t> available)
{
    // The cases are checked in this order: no available build gives no text, an unread or missing
    // installed build is due, differing builds are available, the same build cut off half-way is
    // due, and otherwise it is up to date.
    if (!available)
        return std::string();
    const std::string to = std::to_string(*available);
    if (!installedRead || !installed)
        return "Server update due: the installed build is unknown (build " + to + " is available)";
    const std::string from = std::to_string(*installed);
    if (*installed != *available)
        return "Server update available: build " + from + " \u2192 " + to;
    if (interrupted)
        return "Server update due: the last install of build " + from + " stopped half-way";
    return "Server build " + from + " is up to date";
}

std::string DescribeOutdatedMods(const std::vector<std::string>& ids)
{
    if (ids.empty())
        return std::string();
    return ids.size() == 1 ? "1 mod has an update: " + ids.front()
                           : std::to_string(ids.size()) + " mods have updates: " + JoinIds(ids);
}

std::string FormatTimeOfDay(Timestamp when)
{
    // 16 bytes fit "HH:MM:SS UTC", which is 12 characters, and the terminating NUL.
    char text[16] = {};
    Timestamp::Format(when, text, sizeof(text), "%H:%M:%S UTC", false);
    return text;
}

std::string FormatBuild(std::optional<uint64_t> build)
{
    return build ? std::to_string(*build) : std::string("unknown");
}
