#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "Rcon.h"
#include "ServerFixture.h"

using standin::test::Contains;

namespace
{
constexpr int32_t e_ShortWaitMs = 400;

// A stand-in server with its console on, started with the knobs a test gives.
class RconTest : public standin::test::InstalledServer
{
protected:
    void StartWithKnobs(const std::string& knobs)
    {
        // A new server per habit; its log starts empty so "up" means this one is up.
        standin::test::KillAndReap(m_Pid);
        m_Pid = 0;
        std::remove(Path("VorlundSandbox/Saved/Logs/VorlundSandbox.log").c_str());
        WriteConfig(true, "rcon-secret");
        WriteKnobs("close_delay_ms=50\nlog_interval_ms=100\n" + knobs);
        StartServer();
    }

    RconTarget Target() const
    {
        RconTarget target;
        target.m_Enabled = true;
        target.m_Host = "127.0.0.1";
        target.m_Port = static_cast<uint32_t>(m_RconPort);
        target.m_Password = "rcon-secret";
        target.m_WaitMs = e_ShortWaitMs;
        return target;
    }

    // The broadcast's result, with what it wrote to the standard error stream.
    bool Send(const RconTarget& target, const std::string& message, std::string* errors = nullptr)
    {
        testing::internal::CaptureStderr();
        const bool sent = SendRconBroadcast(target, message);
        const std::string written = testing::internal::GetCapturedStderr();
        if (errors != nullptr)
            *errors = written;
        return sent;
    }

    LogCapture m_Log;
};

std::string Flat(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

TEST_F(RconTest, BroadcastReachesTheServerLogAndThePasswordNeverTheLauncherLog)
{
    StartWithKnobs("");
    std::string errors;
    EXPECT_TRUE(Send(Target(), "Restart in 5 minutes", &errors));
    EXPECT_TRUE(WaitForLog("Broadcast: Restart in 5 minutes")) << LogText();
    EXPECT_TRUE(
        m_Log.Has("Sent RCON command 'broadcast Restart in 5 minutes', received 'Broadcast sent' back"));
    for (const std::string& message : m_Log.Messages())
        EXPECT_FALSE(Contains(message, "rcon-secret")) << message;
    EXPECT_FALSE(Contains(errors, "rcon-secret"));
}

TEST_F(RconTest, WrongPasswordSendsNoCommand)
{
    StartWithKnobs("");
    RconTarget target = Target();
    target.m_Password = "guess";
    EXPECT_FALSE(Send(target, "hello"));
    EXPECT_TRUE(WaitForLog("Wrong password from")) << LogText();
    EXPECT_FALSE(Contains(LogText(), "Command from"));
}

TEST_F(RconTest, WrongPasswordFailsAlsoWhenAnEmptyValueComesFirst)
{
    // The empty value is not the password's answer: the refusal after it is, and no command goes out.
    StartWithKnobs("rcon_empty_before_auth=1\n");
    RconTarget target = Target();
    target.m_Password = "guess";
    EXPECT_FALSE(Send(target, "hello"));
    EXPECT_TRUE(WaitForLog("Connection closed by")) << LogText();
    EXPECT_FALSE(Contains(LogText(), "Broadcast: hello"));
    EXPECT_FALSE(Contains(LogText(), "Command ")) << LogText();
}

TEST_F(RconTest, OnlyAnAuthReplyWithTheRequestIdAcceptsThePassword)
{
    struct Case
    {
        const char* m_Knobs;
        bool m_Sent;
    };
    const Case cases[] = {
        {"", true},
        {"rcon_empty_before_auth=1\n", true},                        // as Valve's servers answer
        {"rcon_empty_before_auth=1\nrcon_coalesce=1\n", true},       // both in one write
        {"rcon_empty_before_auth=2\n", false},                       // only one is skipped
        {"rcon_auth_reply=junk\n", false},                           // 10,240 bytes of junk
        {"rcon_auth_reply=value_type\n", false},                     // a response value, not an auth reply
        {"rcon_auth_reply=other_id\n", false},                       // an auth reply for another request
        {"rcon_empty_before_auth=1\nrcon_auth_reply=junk\n", false}, //
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Knobs);
        StartWithKnobs(c.m_Knobs);
        EXPECT_EQ(Send(Target(), "login test"), c.m_Sent);
        EXPECT_TRUE(WaitForLog("Connection closed by")) << LogText();
        // A refused answer sends no command at all.
        EXPECT_EQ(Contains(LogText(), "Command from"), c.m_Sent) << LogText();
        EXPECT_EQ(Contains(LogText(), "Broadcast: login test"), c.m_Sent);
    }
}

TEST_F(RconTest, SilentOrTricklingServerFailsWithinTheBound)
{
    for (const char* knobs : {"rcon_silent=1\n", "rcon_write_mode=bytes\nrcon_write_pause_ms=100\n"})
    {
        SCOPED_TRACE(knobs);
        StartWithKnobs(knobs);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(Send(Target(), "anyone there?"));
        const auto took = std::chrono::steady_clock::now() - start;
        // One bounded wait per step of the exchange at most; generous slack for a loaded machine.
        EXPECT_LT(took, std::chrono::milliseconds(3 * e_ShortWaitMs + 2000));
    }
}

// The worst peers, met with the launcher's own waits (3 s each, 5 s for the whole broadcast): each case gives
// its result in time and never holds the caller past the broadcast's bound.
TEST_F(RconTest, HostileServerNeverHoldsTheBroadcastPastItsBound)
{
    struct Case
    {
        std::string m_Knobs;
        bool m_Sent;
        std::string m_Error; // what the standard error stream must show
        int m_MinHoldMs;     // the case must really have waited this long
    };
    std::vector<Case> cases = {
        // The size field may or may not be whole when the wait ends, so either message may come.
        {"rcon_write_mode=bytes\nrcon_write_pause_ms=1000\n", false, "", 2500},
        // Each packet within its own wait, all of them together not within the broadcast's bound.
        {"rcon_empty_before_auth=1\nrcon_write_mode=bytes\nrcon_write_pause_ms=200\n", false, "", 4500},
        {"rcon_silent=1\n", false, "Connection lost.\n", 2500},
        {"rcon_spoil=auth\nrcon_endless=1\n", false, "", 0},
        {"rcon_endless=1\n", true, "", 0}, // the reply comes first; the stream after it is never read
        {"rcon_spoil=auth\nrcon_cut_answer=1\n", false, "does not match expected packet size", 0},
        {"rcon_cut_answer=1\n", false, "does not match expected packet size", 0},
    };
    for (const char* spoil : {"auth", "command"})
        for (const char* size : {"0", "9", "10241", "-1", "2147483648"})
        {
            const std::string shown = std::string(size) == "2147483648" ? "-2147483648" : size;
            cases.push_back({std::string("rcon_spoil=") + spoil + "\nrcon_reply_size=" + size + "\n", false,
                             "Warning: invalid packet size (" + shown + ").", 0});
        }
    RconTarget target = Target();
    target.m_WaitMs = RconConnection::e_DefaultWaitMs;
    target.m_BoundMs = RconConnection::e_DefaultBoundMs;
    int longestMs = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Knobs);
        StartWithKnobs(c.m_Knobs);
        std::string errors;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Send(target, "hostile", &errors), c.m_Sent) << errors;
        const int heldMs = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count());
        longestMs = std::max(longestMs, heldMs);
        std::printf("[hold] rcon %-60s %5d ms (bound %d ms)\n", Flat(c.m_Knobs).c_str(), heldMs,
                    target.m_BoundMs);
        EXPECT_GE(heldMs, c.m_MinHoldMs);
        // Slack for a busy machine to wake the caller once its deadline has passed.
        EXPECT_LE(heldMs, target.m_BoundMs + 1500);
        EXPECT_TRUE(Contains(errors, c.m_Error)) << errors;
        // Nothing was discarded, so nothing was lost: a size of 0 is not a closed connection.
        if (Contains(c.m_Knobs, "rcon_reply_size=0"))
        {
            EXPECT_FALSE(Contains(errors, "Connection lost.")) << errors;
        }
        if (Contains(c.m_Knobs, "rcon_endless"))
        {
            EXPECT_TRUE(WaitForLog("Endless stream ended after")) << LogText();
        }
    }
    std::printf("[hold] rcon longest %d ms (bound %d ms)\n", longestMs, target.m_BoundMs);
}

TEST_F(RconTest, ReplySizesAtAndBeyondTheLimits)
{
    struct Case
    {
        const char* knobs;
        bool sent;
        bool replyLogged;
        const char* error;
    };
    const Case cases[] = {
        {"rcon_reply_size=9\n", false, false,
         "Warning: invalid packet size (9). Must over 10 and less than 10240.\n"},
        {"rcon_empty_reply=1\n", true, false, ""},
        {"rcon_reply_body_length=10230\n", true, true, ""},
        {"rcon_reply_body_length=10231\n", false, false, "Warning: invalid packet size (10241)."},
        {"rcon_reply_size=-4\n", false, false, "Warning: invalid packet size (-4)."},
        {"rcon_wrong_ids=1\n", false, false, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.knobs);
        StartWithKnobs(c.knobs);
        LogCapture log;
        std::string errors;
        EXPECT_EQ(Send(Target(), "size test", &errors), c.sent);
        EXPECT_TRUE(Contains(errors, c.error)) << errors;
        EXPECT_EQ(log.Has("Sent RCON command 'broadcast size test'"), c.replyLogged);
    }
}

TEST_F(RconTest, RepliesInPiecesOrTogetherAreStillOnePacketEach)
{
    const char* habits[] = {"rcon_write_mode=split\n", "rcon_write_mode=bytes\nrcon_write_pause_ms=0\n",
                            "rcon_coalesce=1\nrcon_empty_before_auth=1\n"};
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(habits[i]);
        StartWithKnobs(habits[i]);
        const std::string message = "pieces " + std::to_string(i);
        std::string errors;
        EXPECT_TRUE(Send(Target(), message, &errors)) << errors;
        EXPECT_TRUE(WaitForLog("Broadcast: " + message)) << LogText();
    }
}

TEST_F(RconTest, LongestMessageIsSentOneMoreByteIsRefused)
{
    StartWithKnobs("");
    std::string errors;
    EXPECT_FALSE(Send(Target(), std::string(10'231, 'x'), &errors));
    EXPECT_EQ(errors, "Warning: Command string too long (10241). Maximum allowed: 10240.\n");
    const std::string longest(10'230, 'y');
    EXPECT_TRUE(Send(Target(), longest, &errors)) << errors;
    EXPECT_TRUE(WaitForLog("Broadcast: " + longest));
    EXPECT_FALSE(Contains(LogText(), "xxxxxxxxxx"));
}

TEST_F(RconTest, DisabledOrEmptyMessageOpensNoConnection)
{
    StartWithKnobs("");
    RconTarget target = Target();
    EXPECT_FALSE(Send(target, ""));
    target.m_Enabled = false;
    EXPECT_FALSE(Send(target, "hello"));
    // A later delivery proves the log was being written; no connection came before it.
    EXPECT_TRUE(Send(Target(), "marker"));
    ASSERT_TRUE(WaitForLog("Broadcast: marker"));
    const std::string log = LogText();
    EXPECT_EQ(log.find("Connection from"), log.rfind("Connection from"));
}

TEST_F(RconTest, MultihomeAddressChosenOnlyWhenOnAndValid)
{
    EXPECT_EQ(ChooseRconHost(true, "10.0.0.5", "192.168.1.20"), "10.0.0.5");
    EXPECT_EQ(ChooseRconHost(false, "10.0.0.5", "192.168.1.20"), "192.168.1.20");
    EXPECT_EQ(ChooseRconHost(true, "10.0.0", "192.168.1.20"), "192.168.1.20");
    EXPECT_EQ(ChooseRconHost(true, "localhost", "192.168.1.20"), "192.168.1.20");
    // No adapter chosen yet: the server, listening on every address without Multihome, is on loopback.
    EXPECT_EQ(ChooseRconHost(false, "", ""), "127.0.0.1");
    EXPECT_EQ(ChooseRconHost(false, "10.0.0.5", ""), "127.0.0.1");
    EXPECT_EQ(ChooseRconHost(true, "not an address", ""), "127.0.0.1");

    StartWithKnobs("");
    RconTarget target = Target();
    target.m_Host = ChooseRconHost(true, "127.0.0.1", "no-such-host.invalid");
    EXPECT_TRUE(Send(target, "via multihome"));
    target.m_Host = ChooseRconHost(true, "not an address", "127.0.0.1");
    EXPECT_TRUE(Send(target, "via adapter"));
    EXPECT_TRUE(WaitForLog("Broadcast: via adapter"));
}

TEST_F(RconTest, NobodyListeningIsAConnectFailure)
{
    RconTarget target = Target(); // the server never started, so the port is closed
    EXPECT_FALSE(Send(target, "hello"));
    EXPECT_TRUE(m_Log.Has("Failed connecting to the Game Server Rcon socket"));
    target.m_Host = "no-such-host.invalid";
    EXPECT_FALSE(Send(target, "hello"));
    EXPECT_TRUE(
        m_Log.Has("getaddrinfo failed hostname resolution for Rcon access on host no-such-host.invalid:"));
}

TEST(RconPacketTest, BuildPacketSizeCountsBodyAndHeader)
{
    RconConnection connection;
    const std::optional<RconPacket> packet = connection.BuildPacket(42, 3, "secret");
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->m_Size, 16);
    EXPECT_EQ(packet->m_Id, 42);
    EXPECT_EQ(packet->m_Type, 3);
    EXPECT_EQ(connection.BuildPacket(42, 2, std::string(10'240, 'a'))->m_Size, 10'250);
}

} // namespace
