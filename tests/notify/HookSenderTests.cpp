// The sender thread against the stand-in receiver: real HTTP on loopback, the answers a chat service gives.
#include <gtest/gtest.h>

#include <chrono>

#include "HookSender.h"
#include "LogCapture.h"
#include "NotifyTestSupport.h"

using namespace notifytest;
using Clock = std::chrono::steady_clock;

namespace
{
// Builds a hook that accepts every event, with the host taken from its URL.
HookSettings Hook(const std::string& name, const std::string& url, HookKind kind = HookKind::e_Json)
{
    HookSettings hook;
    hook.m_Name = name;
    hook.m_Url = url;
    hook.m_Host = GetUrlHost(url);
    hook.m_Kind = kind;
    hook.m_Events.set();
    return hook;
}

HookMessage Message(const std::string& text)
{
    LauncherEvent event{
        LauncherEventType::e_BackupDone, EventLevel::e_Info, text, {{"n", text}}, nrv::Timestamp::Now()};
    return {event, "Sender test", 0};
}

HookSender::Limits Fast()
{
    HookSender::Limits limits;
    limits.m_PauseScale = 0.05; // retries after 100, 200, ... ms
    limits.m_Request = {2, 3};
    return limits;
}
} // namespace

TEST(HookSenderTest, A429PausesTheHookAsRetryAfterAsks)
{
    HookReceiverProcess receiver({"hook_reply=429,204", "hook_retry_after=2"});
    ASSERT_TRUE(receiver.IsRunning());
    HookSender::Limits limits = Fast();
    limits.m_PauseScale = 1; // the receiver's word counts as given
    HookSender sender({Hook("chat", receiver.HookUrl("chat"))}, limits);
    const auto posted = Clock::now();
    sender.Post(0, Message("first"));
    sender.Post(0, Message("second"));
    ASSERT_TRUE(WaitFor([&] { return receiver.Accepted("chat").size() == 2; }));
    const auto took = Clock::now() - posted;
    // The 429 asked for 2 s, so both deliveries cannot finish sooner than that.
    EXPECT_GE(took, std::chrono::seconds(2));
    const auto requests = receiver.Requests("chat");
    // The receiver answers 429 and then 204, so the first message is sent twice before the second
    // is sent once.
    ASSERT_EQ(requests.size(), 3u) << "the refused one again, then the next";
    EXPECT_EQ(requests[0].second, "429");
    EXPECT_EQ(EventNames(receiver.Accepted("chat")),
              (std::vector<std::string>{"backup_done", "backup_done"}));
    EXPECT_EQ(receiver.Accepted("chat")[0]["text"].m_String, "first") << "order kept";
    // Everything was delivered, so Stop reports nothing unsent.
    EXPECT_EQ(sender.Stop(std::chrono::seconds(1)), 0u);
}

TEST(HookSenderTest, A404DisablesTheHookOnceAndOthersGoOn)
{
    LogCapture log;
    HookReceiverProcess receiver({"hook_reply_gone=404", "hook_reply_ok=500,204"});
    ASSERT_TRUE(receiver.IsRunning());
    HookSender sender(
        {Hook("gone", receiver.HookUrl("gone", "Secr3tT0ken")), Hook("ok", receiver.HookUrl("ok"))}, Fast());
    for (const char* text : {"one", "two", "three"})
    {
        sender.Post(0, Message(text));
        sender.Post(1, Message(text));
    }
    ASSERT_TRUE(WaitFor([&] { return receiver.Accepted("ok").size() == 3; }));
    // One 404 disables gone, while ok retries past its 500 and delivers all three messages.
    EXPECT_TRUE(sender.IsDisabled(0));
    EXPECT_FALSE(sender.IsDisabled(1));
    EXPECT_EQ(receiver.Requests("gone").size(), 1u) << "nothing more after the 404";
    sender.Post(0, Message("four"));
    // The three messages for gone and the one posted after it was disabled all stay unsent.
    EXPECT_EQ(sender.Stop(std::chrono::seconds(1)), 4u) << "all four: none reached the receiver";
    EXPECT_EQ(log.Starting("Hook gone (127.0.0.1:").size(), 1u) << "the disabling is logged once";
    for (const std::string& line : log.Messages())
        EXPECT_EQ(line.find("Secr3tT0ken"), std::string::npos) << line;
    EXPECT_EQ(receiver.Output().find("Secr3tT0ken"), std::string::npos);
}

TEST(HookSenderTest, FailingReceiverIsTriedFiveTimesThenTheMessageIsGivenUp)
{
    LogCapture log;
    HookReceiverProcess receiver({"hook_reply=500"});
    ASSERT_TRUE(receiver.IsRunning());
    HookSender sender({Hook("broken", receiver.HookUrl("broken"))}, Fast());
    sender.Post(0, Message("lost"));
    // With the 0.05 scale the pauses between the five tries are short, so the message is soon
    // given up and counted as unsent.
    ASSERT_TRUE(WaitFor([&] { return sender.GetUnsentCount() == 1; }));
    EXPECT_EQ(receiver.Requests("broken").size(), 5u);
    EXPECT_EQ(log.Starting("Hook broken (127.0.0.1:").size(), 5u) << "four retries and the end";
}

// A full queue drops its oldest messages; the next message says how many.
TEST(HookSenderTest, FullQueueDropsTheOldestAndTheNextMessageSaysSo)
{
    HookReceiverProcess receiver({"hook_reply=429,204", "hook_retry_after=1"});
    ASSERT_TRUE(receiver.IsRunning());
    HookSender::Limits limits = Fast();
    limits.m_QueueLength = 3;
    limits.m_PauseScale = 1;
    HookSender sender({Hook("chat", receiver.HookUrl("chat"))}, limits);
    sender.Post(0, Message("m0"));
    // m0 is paused by the 429 and still takes one of the three queue places, so of m1 to m6 only
    // m5 and m6 fit and four are dropped; the count rides on the next message sent, which is m0's
    // retry.
    ASSERT_TRUE(WaitFor([&] { return receiver.Requests("chat").size() == 1; })) << "paused by the 429";
    for (int i = 1; i <= 6; ++i)
        sender.Post(0, Message("m" + std::to_string(i)));
    ASSERT_TRUE(WaitFor([&] { return receiver.Accepted("chat").size() == 3; }));
    const auto bodies = receiver.Accepted("chat");
    EXPECT_EQ(bodies[0]["details"]["n"].m_String, "m0");
    EXPECT_EQ(bodies[0]["details"]["dropped_messages"].m_String, "4");
    EXPECT_EQ(bodies[1]["details"]["n"].m_String, "m5");
    EXPECT_EQ(bodies[2]["details"]["n"].m_String, "m6");
    EXPECT_FALSE(bodies[1]["details"].Has("dropped_messages"));
}

// A receiver that never answers holds neither the poster nor the end beyond its bound.
TEST(HookSenderTest, SilentReceiverNeverHoldsThePostOrTheEnd)
{
    LogCapture log;
    HookReceiverProcess receiver({"hook_reply=silent", "silent_ms=60000"});
    ASSERT_TRUE(receiver.IsRunning());
    HookSender::Limits limits;
    limits.m_Request = {5, 30};
    HookSender sender({Hook("mute", receiver.HookUrl("mute"))}, limits);
    const auto begin = Clock::now();
    for (int i = 0; i < 100; ++i)
        sender.Post(0, Message("m" + std::to_string(i)));
    // Post only queues, so 100 calls return in under 500 ms even though the receiver never
    // answers.
    EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(500));
    ASSERT_TRUE(WaitFor([&] { return receiver.Requests("mute").size() == 1; }));
    const auto stopping = Clock::now();
    EXPECT_EQ(sender.Stop(std::chrono::milliseconds(500)), 100u)
        << "queued, dropped from the queue, under way";
    // Stop waits only for its 500 ms bound; the rest of the 2500 ms covers ending the request that
    // is under way.
    EXPECT_LT(Clock::now() - stopping, std::chrono::milliseconds(2500));
    // The losses are summed into one log line rather than one line per message.
    EXPECT_EQ(log.Starting("100 hook messages could not be sent").size(), 1u);
}
