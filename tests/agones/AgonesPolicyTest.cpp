// The Agones report's decisions, one supervisor step at a time.
#include <gtest/gtest.h>

#include "AgonesClient.h"
#include "AgonesPolicy.h"

namespace
{

using namespace std::chrono_literals;

// One step's facts, written as a short code: R running, A answering, H hung (running, not answering),
// D down, S restart requested (server running, closing), P start under way while down.
struct Step
{
    char m_State;
    std::optional<int32_t> m_Players = std::nullopt;
};

// Runs the steps one second apart and writes what each asked for: r ready, h health, c cancel ready,
// pN players label, '.' nothing.
std::string Walk(AgonesPolicy& policy, const std::vector<Step>& steps, std::chrono::seconds gap = 1s)
{
    static const auto s_Start = std::chrono::steady_clock::now();
    auto now = s_Start;
    std::string out;
    for (const Step& step : steps)
    {
        AgonesTick tick;
        tick.m_Now = now;
        tick.m_Running =
            step.m_State == 'R' || step.m_State == 'A' || step.m_State == 'H' || step.m_State == 'S';
        if (step.m_State == 'A' || step.m_State == 'S')
            tick.m_Answering = true;
        else if (step.m_State == 'H')
            tick.m_Answering = false;
        tick.m_RestartRequested = step.m_State == 'S';
        tick.m_StartUnderWay = step.m_State == 'P';
        tick.m_Players = step.m_Players;
        const AgonesWants wants = policy.Step(tick);
        std::string said;
        if (wants.m_CancelReady)
            said += 'c';
        if (wants.m_Ready)
            said += 'r';
        if (wants.m_Health)
            said += 'h';
        if (wants.m_Players)
            said += "p" + std::to_string(*wants.m_Players);
        out += (said.empty() ? "." : said) + " ";
        now += gap;
    }
    return out;
}

std::vector<Step> Steps(const std::string& codes)
{
    std::vector<Step> steps;
    for (char c : codes)
        steps.push_back({c});
    return steps;
}

TEST(AgonesPolicyTest, ReadyOncePerStartHealthEveryTwoSecondsWhileAnswering)
{
    const struct
    {
        const char* m_Name;
        const char* m_Steps;
        const char* m_Said;
    } cases[] = {
        // Unknown answers (no query yet) are not answers: ready waits for the first one.
        {"start", "DRRAAAAA", ". . . rh . h . h "},
        {"down, then started again", "AAADDAA", "rh . h c . rh . "},
        {"hung, then answering again", "AAHHHAA", "rh . . . . h . "},
        {"crash: no health while the launcher starts it again", "AADPPPA", "rh . c . . . rh "},
    };
    for (const auto& c : cases)
    {
        AgonesPolicy policy;
        EXPECT_EQ(Walk(policy, Steps(c.m_Steps)), c.m_Said) << c.m_Name;
    }
}

TEST(AgonesPolicyTest, HealthGoesOnThroughARestartTheLauncherMakes)
{
    AgonesPolicy policy;
    // Answering, then the daily restart: closing, down while SteamCMD and the launch run, up, answering.
    EXPECT_EQ(Walk(policy, Steps("AASSPPPPRRAA")), "rh . h . ch . h . h . rh . ");
    EXPECT_FALSE(policy.IsRestarting());

    // A restart that never comes back stops counting as one.
    AgonesPolicy stuck;
    std::vector<Step> steps = Steps("AS");
    steps.insert(steps.end(), 31, Step{'P'});
    const std::string said = Walk(stuck, steps, 60s);
    EXPECT_TRUE(said.ends_with("h . . ")) << said;
    EXPECT_FALSE(stuck.IsRestarting());

    // A start given up (the update failed): nothing under way, no more health.
    AgonesPolicy abandoned;
    EXPECT_EQ(Walk(abandoned, Steps("ASPPDDD")), "rh . ch . . . . ");
}

TEST(AgonesPolicyTest, PlayersLabelWhenTheCountIsKnownAndChanges)
{
    AgonesPolicy policy;
    EXPECT_EQ(Walk(policy, {{'A'}, {'A', 0}, {'A', 0}, {'A', 3}, {'A', 3}, {'A'}, {'A', 2}}),
              "rh p0 h p3 h . hp2 ");
}

TEST(AgonesPolicyTest, ShutdownOnceThenNothing)
{
    AgonesPolicy policy;
    policy.OnServerReady(); // the first answer's event counts before the status shows it
    EXPECT_EQ(Walk(policy, Steps("RR")), "rh . ");
    EXPECT_TRUE(policy.OnShutdown().m_Shutdown);
    EXPECT_FALSE(policy.OnShutdown().m_Shutdown);
    EXPECT_EQ(Walk(policy, {{'A', 4}, {'D'}, {'A'}}), ". . . ");
}

TEST(AgonesPolicyTest, ReadyIsTriedAgainWithGrowingPausesForAtLeastFiveMinutes)
{
    std::chrono::milliseconds waited{0};
    std::chrono::milliseconds last{0};
    uint32_t tries = 0;
    while (waited < 5min)
    {
        const auto pause = AgonesClient::ReadyRetryPause(++tries);
        EXPECT_GE(pause, last);
        EXPECT_LE(pause, 60s) << "a sidecar that comes late is found within a minute";
        last = pause;
        waited += pause;
    }
    EXPECT_GE(AgonesClient::c_ReadyRetryFor, 5min);
    EXPECT_LT(tries, 20u) << "not tried every second";
}

} // namespace
