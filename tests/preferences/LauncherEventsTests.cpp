/*
 * Checks that event names map to types and back, that unknown names give nothing, and how
 * LauncherEvents delivers events and keeps recent ones.
 */
#include "LauncherEvents.h"

#include <gtest/gtest.h>

TEST(LauncherEventsTest, NamesRoundTripAndListenersHearInOrder)
{
    for (int32_t i = 0; i < static_cast<int32_t>(LauncherEventType::e_Count); ++i)
    {
        auto type = static_cast<LauncherEventType>(i);
        EXPECT_EQ(FindEventByName(GetEventName(type)), type);
    }
    EXPECT_STREQ(GetEventName(LauncherEventType::e_ServerCrashed), "server_crashed");
    EXPECT_FALSE(FindEventByName("server_crash"));
    EXPECT_EQ(FindLevelByName("warning"), EventLevel::e_Warning);

    LauncherEvents events;
    // A fixed clock makes each stored event's time 42.
    events.m_Clock = [] { return nrv::Timestamp{42}; };
    std::vector<std::string> heard;
    int32_t first = events.Subscribe([&](const LauncherEvent& e) { heard.push_back("1:" + e.m_Text); });
    events.Subscribe(
        [&](const LauncherEvent& e)
        {
            heard.push_back("2:" + e.GetDetail("reason"));
            // A listener that emits (a hook that reports its own failure) does not break the walk.
            if (e.m_Type == LauncherEventType::e_ServerStarted)
                events.Emit(LauncherEventType::e_Backoff, EventLevel::e_Warning, "nested");
        });
    events.Emit(LauncherEventType::e_ServerStarted, EventLevel::e_Info, "started", {{"reason", "operator"}});
    events.Unsubscribe(first);
    events.Emit(LauncherEventType::e_ServerStopped, EventLevel::e_Info, "stopped");
    // Listener 2 emits Backoff while listener 2 is still handling ServerStarted. That nested event
    // reaches both listeners at once, before the outer walk ends, and an absent "reason" detail
    // reads as "". After Unsubscribe(first), only listener 2 hears ServerStopped.
    EXPECT_EQ(heard, (std::vector<std::string>{"1:started", "2:operator", "1:nested", "2:", "2:"}));
    // The three events are the outer start, the nested backoff and the stop.
    ASSERT_EQ(events.GetRecent().size(), 3u);
    EXPECT_EQ(events.GetRecent().front().m_Time.m_Value, 42u);
    for (int i = 0; i < 100; ++i)
        events.Emit(LauncherEventType::e_PlayersChanged, EventLevel::e_Info, "p");
    // After 100 more events, the recent list stays at c_RecentLimit entries.
    EXPECT_EQ(events.GetRecent().size(), LauncherEvents::c_RecentLimit);
}
