/*
 * Tests the daily-restart scheduling functions against one fixed day and a fixed UTC+2 zone. The
 * fixture holds default inputs: a daily restart at 04:00, a server running for five hours, and
 * warnings 15, 5 and 1 minutes ahead. Each test may change these before Inputs stamps them with a
 * UTC instant and its local reading. PlanRestart turns the inputs into the next restart instant, a
 * status text and the warning instants. RunSteps then drives CheckRestartStep once a second and
 * re-plans every fifth second, to show which warnings and which restart actually fire, and when.
 */
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RestartSchedule.h"

using nrv::TimeSpan;
using nrv::Timestamp;

namespace
{
// 2024-03-05 00:00:00 UTC; the machine's zone is fixed at UTC+2 without daylight saving for every test here.
constexpr int64_t e_Day = 1'709'596'800;
// Two hours in seconds; LocalTime subtracts it so that the local clock shows the requested time,
// which only holds while the zone set in SetUpTestSuite stays UTC+2.
constexpr int64_t e_ZoneOffset = 2 * 3600;

class RestartScheduleTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // POSIX TZ strings invert the sign, so "TST-2" puts local time two hours ahead of UTC;
        // tzset makes the C library use it before any test converts a time.
        setenv("TZ", "TST-2", 1);
        tzset();
    }

    // The UTC instant at which the local clock shows h:m:s on the test day.
    static Timestamp LocalTime(int h, int m, int s)
    {
        // For example, LocalTime(4, 0, 0) is e_Day + 14400 - 7200, which is 02:00 UTC and 04:00 on
        // the local clock.
        return Timestamp::FromUnixSeconds(e_Day + h * 3600 + m * 60 + s - e_ZoneOffset);
    }
    // A picker's value: some day (the day part never counts) and the time of day.
    static Timestamp Picker(int h, int m, int s)
    {
        // The three-day offset gives a nonzero date part; Picker(0, 15, 0) is 3 * 86400 + 900,
        // which is read as a 900-second lead.
        return Timestamp::FromUnixSeconds(3 * 86'400 + h * 3600 + m * 60 + s);
    }

    RestartInputs Inputs(Timestamp now) const
    {
        // Copies the fixture's inputs, so anything a test body changes in m_Inputs before this
        // call takes effect.
        RestartInputs inputs = m_Inputs;
        inputs.m_Now = now;
        inputs.m_NowLocal = now;
        // ToLocal converts m_NowLocal in place and reports success; a failed conversion would
        // leave the plan working from a UTC reading.
        EXPECT_TRUE(Timestamp::ToLocal(inputs.m_NowLocal));
        return inputs;
    }

    RestartInputs m_Inputs = []
    {
        RestartInputs inputs;
        inputs.m_RestartDaily = true;
        inputs.m_ServerRunning = true;
        inputs.m_RestartTime = Picker(4, 0, 0);
        inputs.m_ServerUptime = TimeSpan::FromSeconds(5 * 3600);
        inputs.m_WarningDelays = {Picker(0, 15, 0), Picker(0, 5, 0), Picker(0, 1, 0)};
        return inputs;
    }();
};

TEST_F(RestartScheduleTest, TimeLeftUntilTheRestartTimeOfDay)
{
    struct Case
    {
        int h, m, s;
        const char* text;
        int64_t until;
    };
    // Each row gives the local time, the expected text and the seconds until the restart. At
    // 04:00:03 today's restart is 3 s past, so the next one is tomorrow, 86400 - 3 = 86397 s away;
    // at 02:55 it is 65 minutes, or 3900 s.
    const Case cases[] = {
        {3, 59, 58, "Restart in 2 seconds", 2},
        {4, 0, 0, "Restart in 0 seconds", 0},
        {4, 0, 3, "Restart in 23 hours, 59 minutes, 57 seconds", 86'397},
        {2, 55, 0, "Restart in 1 hour, 5 minutes, 0 seconds", 3'900},
    };
    for (const Case& c : cases)
    {
        const Timestamp now = LocalTime(c.h, c.m, c.s);
        const RestartPlan plan = PlanRestart(Inputs(now));
        EXPECT_EQ(plan.m_Text, c.text);
        EXPECT_EQ(plan.m_NextRestart, now + TimeSpan::FromSeconds(c.until)) << c.text;
        ASSERT_TRUE(plan.m_HasWarningTimes);
        // Each warning instant is the restart minus its lead; index 0 has the 15-minute lead,
        // hence 900 s.
        EXPECT_EQ(plan.m_WarningTimes[0], plan.m_NextRestart - TimeSpan::FromSeconds(900));
        EXPECT_EQ(plan.m_WarningTimes[2], plan.m_NextRestart - TimeSpan::FromSeconds(60));
    }
}

TEST_F(RestartScheduleTest, MinimumUptimeSkipsTodayUntilTheRestartSecondHasPassed)
{
    // Started at 03:40, restart at 04:00, at least one hour of running wanted.
    m_Inputs.m_MinimumUptime = Picker(1, 0, 0);
    m_Inputs.m_ServerUptime = TimeSpan::FromSeconds(10 * 60);
    // At 03:50 with 10 minutes of uptime, the server would have run only 20 minutes by 04:00,
    // short of the one hour required, so nothing is scheduled and no warnings are produced.
    const RestartPlan at0350 = PlanRestart(Inputs(LocalTime(3, 50, 0)));
    EXPECT_EQ(at0350.m_Text, "Skipping today's auto-restart");
    EXPECT_EQ(at0350.m_NextRestart.m_Value, 0u);
    EXPECT_FALSE(at0350.m_HasWarningTimes);

    // Twenty minutes and one second of uptime at 04:00:01 is the same 03:40 start; once the
    // restart second has passed, the next restart is tomorrow's, 86399 s away.
    m_Inputs.m_ServerUptime = TimeSpan::FromSeconds(20 * 60 + 1);
    const Timestamp now = LocalTime(4, 0, 1);
    const RestartPlan at0400 = PlanRestart(Inputs(now));
    EXPECT_EQ(at0400.m_NextRestart, now + TimeSpan::FromSeconds(86'399));
}

TEST_F(RestartScheduleTest, UntickedBoxOrStoppedServerSchedulesNothing)
{
    m_Inputs.m_RestartDaily = false;
    RestartPlan plan = PlanRestart(Inputs(LocalTime(3, 0, 0)));
    EXPECT_EQ(plan.m_Text, "Auto restart disabled");
    EXPECT_EQ(plan.m_NextRestart.m_Value, 0u);
    EXPECT_FALSE(plan.m_HasWarningTimes);

    m_Inputs.m_RestartDaily = true;
    m_Inputs.m_ServerRunning = false;
    plan = PlanRestart(Inputs(LocalTime(3, 0, 0)));
    // A stopped server gets an empty text, unlike the disabled case.
    EXPECT_EQ(plan.m_Text, "");
    EXPECT_EQ(plan.m_NextRestart.m_Value, 0u);
}

// The launcher's loop over an injected clock: a step every second, the schedule recomputed every fifth.
struct StepLog
{
    std::vector<std::pair<int, Timestamp>> m_Warnings; // which warning, at which step
    Timestamp m_Restart;
};

StepLog RunSteps(RestartInputs inputs, Timestamp from, Timestamp to)
{
    StepLog run;
    RestartPlan plan;
    Timestamp lastCheck;
    int step = 0;
    // Both ends are inclusive, so a restart due exactly at `to` is still seen.
    for (Timestamp now = from; now <= to; now = now + TimeSpan::FromSeconds(1), ++step)
    {
        if (step % 5 == 0)
        {
            inputs.m_Now = inputs.m_NowLocal = now;
            Timestamp::ToLocal(inputs.m_NowLocal);
            const RestartPlan next = PlanRestart(inputs);
            // The restart is always replaced, but warnings are kept from an earlier plan when the
            // new plan has none.
            plan.m_NextRestart = next.m_NextRestart;
            if (next.m_HasWarningTimes)
                plan.m_WarningTimes = next.m_WarningTimes;
        }
        const RestartStep due = CheckRestartStep(plan.m_NextRestart, plan.m_WarningTimes, lastCheck, now);
        if (due.m_RestartDue)
        {
            // Returning here means warnings due on the same step as the restart are not recorded.
            run.m_Restart = now;
            return run;
        }
        for (int i = 0; i < 3; ++i)
            if (due.m_WarningDue[i])
                run.m_Warnings.emplace_back(i, now);
        if (due.m_UpdateLastCheck)
            lastCheck = now;
    }
    return run;
}

TEST_F(RestartScheduleTest, ThreeWarningsThenTheRestartInOrder)
{
    // A step that lands exactly on 04:00 does not restart (see the zero-lead test), so the restart
    // fires on the following step.
    const StepLog run = RunSteps(m_Inputs, LocalTime(3, 40, 0), LocalTime(4, 0, 10));
    ASSERT_EQ(run.m_Warnings.size(), 3u);
    EXPECT_EQ(run.m_Warnings[0], std::make_pair(0, LocalTime(3, 45, 0)));
    EXPECT_EQ(run.m_Warnings[1], std::make_pair(1, LocalTime(3, 55, 0)));
    EXPECT_EQ(run.m_Warnings[2], std::make_pair(2, LocalTime(3, 59, 0)));
    EXPECT_EQ(run.m_Restart, LocalTime(4, 0, 1));
}

TEST_F(RestartScheduleTest, RestartTwoSecondsAwayFiresWithinTwoSteps)
{
    const StepLog run = RunSteps(m_Inputs, LocalTime(3, 59, 58), LocalTime(4, 0, 10));
    EXPECT_LE(run.m_Restart, LocalTime(4, 0, 1));
    EXPECT_GT(run.m_Restart, LocalTime(4, 0, 0));
}

TEST_F(RestartScheduleTest, ZeroLeadTimeFiresOnlyOnAStepAtTheRestartInstant)
{
    m_Inputs.m_WarningDelays[1] = Picker(0, 0, 0);
    const RestartPlan plan = PlanRestart(Inputs(LocalTime(3, 59, 0)));
    EXPECT_EQ(plan.m_WarningTimes[1], plan.m_NextRestart);

    const Timestamp restart = plan.m_NextRestart;
    const RestartStep onTheInstant =
        CheckRestartStep(restart, plan.m_WarningTimes, restart - TimeSpan::FromSeconds(1), restart);
    // On the restart instant only the zero-lead warning fires; any later step fires the restart
    // instead and sends no warnings.
    EXPECT_FALSE(onTheInstant.m_RestartDue);
    EXPECT_EQ(onTheInstant.m_WarningDue, (std::array<bool, 3>{false, true, false}));

    // A step past the instant restarts and sends nothing.
    const Timestamp later = restart + TimeSpan::FromMilliseconds(400);
    const RestartStep past =
        CheckRestartStep(restart, plan.m_WarningTimes, restart - TimeSpan::FromMilliseconds(600), later);
    EXPECT_TRUE(past.m_RestartDue);
    EXPECT_EQ(past.m_WarningDue, (std::array<bool, 3>{}));
}

TEST_F(RestartScheduleTest, LeadTimeLongerThanTheTimeLeftNeverFires)
{
    // The server is first seen at 03:58, when the 15- and 5-minute warnings already lie in the past.
    const StepLog run = RunSteps(m_Inputs, LocalTime(3, 58, 0), LocalTime(4, 0, 10));
    // Because the first step only records the time, the 15- and 5-minute instants, already past at
    // 03:58, are never sent.
    ASSERT_EQ(run.m_Warnings.size(), 1u);
    EXPECT_EQ(run.m_Warnings[0], std::make_pair(2, LocalTime(3, 59, 0)));
}

TEST_F(RestartScheduleTest, StepChecksNothingWithoutSchedule)
{
    const std::array<Timestamp, 3> warnings = {LocalTime(3, 0, 0), LocalTime(3, 0, 0), LocalTime(3, 0, 0)};
    // A default Timestamp as the restart means no schedule, so nothing fires and the last-check
    // time is left unchanged.
    const RestartStep step = CheckRestartStep(Timestamp{}, warnings, LocalTime(2, 0, 0), LocalTime(3, 30, 0));
    EXPECT_FALSE(step.m_RestartDue);
    EXPECT_FALSE(step.m_UpdateLastCheck);
    EXPECT_EQ(step.m_WarningDue, (std::array<bool, 3>{}));
}

TEST_F(RestartScheduleTest, FirstStepOfARunningServerOnlyRemembersTheTime)
{
    // No previous step: a warning whose instant has passed is not sent late.
    const std::array<Timestamp, 3> warnings = {LocalTime(3, 45, 0), LocalTime(3, 55, 0), LocalTime(3, 59, 0)};
    const RestartStep step = CheckRestartStep(LocalTime(4, 0, 0), warnings, Timestamp{}, LocalTime(3, 50, 0));
    EXPECT_EQ(step.m_WarningDue, (std::array<bool, 3>{}));
    EXPECT_TRUE(step.m_UpdateLastCheck);
}

TEST(SecondsOfDay, CountsFromMidnightOfTheValuesOwnDay)
{
    // Five whole days plus 3723 s gives 3723, which is 01:02:03.
    EXPECT_EQ(SecondsOfDay(Timestamp::FromUnixSeconds(5 * 86'400 + 3723)), 3723u);
    // Values stored as seconds plus one day read the same.
    EXPECT_EQ(SecondsOfDay(Timestamp{(86'400ULL + 900) * TimeSpan::e_Second}), 900u);
    // The first argument is the restart's second of the day and the second is now's: a restart at
    // 0, seen at 86399, is 1 s away across midnight.
    EXPECT_EQ(SecondsUntilRestart(0, 86'399), 1u);
    EXPECT_EQ(SecondsUntilRestart(86'399, 0), 86'399u);
}

} // namespace
