// When a server counts as hung, and when a due restart waits for its players.
#include <gtest/gtest.h>

#include "HealthRules.h"
#include "RestartSchedule.h"

using nrv::TimeSpan;
using nrv::Timestamp;

namespace
{
// A fixed start instant; At(m) is m minutes after it.
constexpr Timestamp c_Start = Timestamp::FromUnixSeconds(1'700'000'000);

Timestamp At(int minutes)
{
    return c_Start + TimeSpan{static_cast<uint64_t>(minutes) * TimeSpan::e_Minute};
}
} // namespace

// The result is the later of last answer plus the unresponsive span and the end of grace. A server
// that never answered gets grace end plus the span: At(1) gives 6, raised to the grace end 10;
// At(8) gives 13; never answered gives 10+5=15.
TEST(HealthRules, UnresponsiveCountsFromTheLastAnswerButNeverInsideTheGrace)
{
    const TimeSpan grace{10 * TimeSpan::e_Minute};
    const TimeSpan unresponsive{5 * TimeSpan::e_Minute};
    struct Case
    {
        const char* m_What;
        Timestamp m_LastAnswer;
        Timestamp m_Expected;
    } cases[] = {
        {"never answered: from the grace's end", Timestamp{}, At(15)},
        {"answered early in the grace, then silent", At(1), At(10)},
        {"answered near the grace's end", At(8), At(13)},
        {"answered long after the grace", At(60), At(65)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetUnresponsiveInstant(c_Start, c.m_LastAnswer, grace, unresponsive), c.m_Expected)
            << c.m_What;
}

// The wait holds only while players are known and above zero, waiting is allowed, and now is
// before held-since plus the cap. At exactly At(45) with a 45-minute cap the wait ends, and
// m_PlayersStillOn reports the players left on.
TEST(HealthRules, DueRestartWaitsOnlyForKnownPlayersAndOnlyAsLongAsAllowed)
{
    struct Case
    {
        const char* m_What;
        std::optional<int32_t> m_Players;
        int32_t m_MaxMinutes;
        Timestamp m_HeldSince;
        Timestamp m_Now;
        bool m_Wait;
        bool m_PlayersStillOn;
    } cases[] = {
        {"players on, waiting allowed: the wait begins", 3, 45, {}, At(0), true, false},
        {"waiting is off", 3, 0, {}, At(0), false, false},
        {"nobody on", 0, 45, {}, At(0), false, false},
        {"players unknown: no wait for them", std::nullopt, 45, {}, At(0), false, false},
        {"still players on within the wait", 2, 45, At(0), At(44), true, false},
        {"emptied early", 0, 45, At(0), At(10), false, false},
        {"stopped answering during the wait", std::nullopt, 45, At(0), At(10), false, false},
        {"the wait ran out with players on", 1, 45, At(0), At(45), false, true},
    };
    for (const Case& c : cases)
    {
        const RestartHold hold = DecideRestartHold(
            {c.m_Players, c.m_MaxMinutes, TimeSpan::FromSeconds(60), c.m_HeldSince, c.m_Now});
        EXPECT_EQ(hold.m_Wait, c.m_Wait) << c.m_What;
        EXPECT_EQ(hold.m_PlayersStillOn, c.m_PlayersStillOn) << c.m_What;
        // Held-since is kept when it is already set, becomes now when a wait begins, and is
        // cleared whenever there is no wait.
        EXPECT_EQ(hold.m_HeldSince,
                  c.m_Wait ? (c.m_HeldSince.m_Value ? c.m_HeldSince : c.m_Now) : Timestamp{})
            << c.m_What;
    }
}

TEST(HealthRules, PostponedRestartLineSaysHowManyAndUntilWhen)
{
    // 02:00 UTC is 04:00 in the tests' zone, two hours east.
    const Timestamp twoUtc = Timestamp::FromUnixSeconds(1'700'013'600 - 1'700'013'600 % 86'400 + 2 * 3600);
    RestartHold hold = DecideRestartHold({3, 45, TimeSpan::FromSeconds(60), {}, twoUtc});
    EXPECT_EQ(hold.m_Text, "Restart postponed: 3 players on, at the latest at 04:45");
    // A wait begun at 02:00 and checked ten minutes later keeps the 04:45 deadline, counted from
    // held-since; a single player gives the singular "player".
    hold = DecideRestartHold({1, 45, TimeSpan::FromSeconds(60), twoUtc, twoUtc + TimeSpan::FromSeconds(600)});
    EXPECT_EQ(hold.m_Text, "Restart postponed: 1 player on, at the latest at 04:45");
}
