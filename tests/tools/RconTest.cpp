/*
 * Drives the server's remote console over TCP with the test's RconClient. It covers login with
 * right, wrong and empty passwords, command replies, and the faulty behaviours the server shows
 * when knobs in standin.conf ask for them: silence, wrong ids, odd size fields, and replies split
 * into pieces or merged into one write. Each test writes the config with the console on, starts
 * the server, waits for its listening line and connects, and most log in before sending commands.
 * Passwords must never show up in the log.
 */
#include <csignal>

#include <gtest/gtest.h>

#include "ServerFixture.h"
#include "StandinSupport.h"

namespace standin::test
{
namespace
{
// Exec and auth response share the value 2; only the direction of the packet tells them apart.
constexpr int32_t kAuth = 3;
constexpr int32_t kExec = 2;
constexpr int32_t kAuthResponse = 2;
constexpr int32_t kResponseValue = 0;

class Rcon : public InstalledServer
{
protected:
    // Starts the server with its console on and the given knobs, and connects a client.
    void StartWith(const std::string& knobs, const std::string& password = "rcon-secret")
    {
        // Turns the console on, with the given password in Game.ini.
        WriteConfig(true, password);
        // Keeps close_delay_ms=50 in front of the test's own knobs.
        WriteKnobs("close_delay_ms=50\n" + knobs);
        StartServer();
        // Connecting before this line appears could be refused.
        ASSERT_TRUE(WaitForLog("LogRcon: Listening on TCP port")) << LogText();
        ASSERT_TRUE(m_Client.Connect(m_RconPort));
    }

    void LogIn()
    {
        // A successful login echoes the request id; a refused one answers -1.
        ASSERT_TRUE(m_Client.Send(42, kAuth, "rcon-secret"));
        auto reply = m_Client.Receive();
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->m_Type, kAuthResponse);
        ASSERT_EQ(reply->m_Id, 42);
    }

    RconClient m_Client;
};

TEST_F(Rcon, BroadcastReachesTheLogAndTheDatabase)
{
    StartWith("");
    LogIn();
    ASSERT_TRUE(m_Client.Send(42, kExec, "broadcast Restart in 5 minutes"));
    auto reply = m_Client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->m_Id, 42);
    EXPECT_EQ(reply->m_Type, kResponseValue);
    EXPECT_EQ(reply->m_Body, "Broadcast sent");
    EXPECT_TRUE(Contains(LogText(), "LogRcon: Broadcast: Restart in 5 minutes\r\n"));
    // The log records the broadcast but never the password.
    EXPECT_FALSE(Contains(LogText(), "rcon-secret"));
}

TEST_F(Rcon, WrongPasswordIsAnsweredWithMinusOneAndCommandsAreRefused)
{
    StartWith("");
    ASSERT_TRUE(m_Client.Send(42, kAuth, "guess"));
    auto reply = m_Client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->m_Type, kAuthResponse);
    EXPECT_EQ(reply->m_Id, -1);
    ASSERT_TRUE(m_Client.Send(42, kExec, "broadcast sneaky"));
    // After a failed login, a command gets no reply and the server closes the connection.
    EXPECT_TRUE(m_Client.WaitClosed());
    EXPECT_FALSE(Contains(LogText(), "Broadcast: sneaky"));
    // The guessed password stays out of the log as well.
    EXPECT_FALSE(Contains(LogText(), "guess"));
}

TEST_F(Rcon, AnEmptyPasswordLetsNoOneIn)
{
    StartWith("", "");
    // Even sending the same empty password is refused.
    ASSERT_TRUE(m_Client.Send(42, kAuth, ""));
    auto reply = m_Client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->m_Id, -1);
}

TEST_F(Rcon, ValveStyleSendsAnEmptyResponseValueBeforeTheAuthReply)
{
    StartWith("rcon_empty_before_auth=1\n");
    ASSERT_TRUE(m_Client.Send(42, kAuth, "guess"));
    auto first = m_Client.Receive();
    auto second = m_Client.Receive();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->m_Type, kResponseValue);
    EXPECT_EQ(first->m_Id, 42);
    // 10 is the size of a packet with an empty body.
    EXPECT_EQ(first->m_Size, 10);
    EXPECT_EQ(second->m_Type, kAuthResponse);
    EXPECT_EQ(second->m_Id, -1);
}

TEST_F(Rcon, SilentServerAcceptsAndNeverAnswers)
{
    StartWith("rcon_silent=1\n");
    ASSERT_TRUE(m_Client.Send(42, kAuth, "rcon-secret"));
    // The connection stays open, but nothing arrives within 300 ms.
    EXPECT_FALSE(m_Client.Receive(300));
}

TEST_F(Rcon, WrongIdsOnCommandReplies)
{
    StartWith("rcon_wrong_ids=1\n");
    LogIn();
    ASSERT_TRUE(m_Client.Send(42, kExec, "listplayers"));
    auto reply = m_Client.Receive();
    ASSERT_TRUE(reply);
    // With this knob set, the reply carries the request id plus one.
    EXPECT_EQ(reply->m_Id, 43);
}

struct SizeCase
{
    const char* m_Name;
    const char* m_Knobs;
    int32_t m_Size;
};

// For LargestAcceptedReply, 10230 body bytes plus 10 gives 10240. The last three sizes fall
// outside 10..16384, where Receive returns after reading the size field alone.
const SizeCase kSizes[] = {
    {"EmptyReply", "rcon_empty_reply=1\n", 10},
    {"LargestAcceptedReply", "rcon_reply_body_length=10230\n", 10240},
    {"TooSmall", "rcon_reply_size=9\n", 9},
    {"Oversized", "rcon_reply_size=20000\n", 20000},
    {"Negative", "rcon_reply_size=-5\n", -5},
};

void PrintTo(const SizeCase& size, std::ostream* out)
{
    *out << size.m_Name;
}

class RconReplySize : public Rcon, public ::testing::WithParamInterface<SizeCase>
{
};

TEST_P(RconReplySize, CommandReplyCarriesTheSize)
{
    StartWith(GetParam().m_Knobs);
    LogIn();
    ASSERT_TRUE(m_Client.Send(42, kExec, "broadcast hello"));
    auto reply = m_Client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->m_Size, GetParam().m_Size);
    // The command still runs, whatever size field its reply carries.
    EXPECT_TRUE(Contains(LogText(), "Broadcast: hello"));
}

INSTANTIATE_TEST_SUITE_P(Sizes, RconReplySize, ::testing::ValuesIn(kSizes),
                         [](const auto& info) { return std::string(info.param.m_Name); });

class RconWriteMode : public Rcon, public ::testing::WithParamInterface<const char*>
{
};

// The reply arrives in pieces; read completely, it is still one packet.
TEST_P(RconWriteMode, RepliesInPiecesAreStillWholePackets)
{
    // The 20 ms pause between pieces lets each one arrive in a recv of its own.
    StartWith(std::string("rcon_write_mode=") + GetParam() + "\nrcon_write_pause_ms=20\n");
    LogIn();
    ASSERT_TRUE(m_Client.Send(42, kExec, "broadcast pieces"));
    auto reply = m_Client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->m_Id, 42);
    EXPECT_EQ(reply->m_Body, "Broadcast sent");
    // Two or more recv calls for a single packet show that it came in pieces.
    EXPECT_GE(reply->m_Reads, 2);
}

INSTANTIATE_TEST_SUITE_P(Modes, RconWriteMode, ::testing::Values("split", "bytes"));

TEST_F(Rcon, CoalescedRepliesShareOneWrite)
{
    StartWith("rcon_coalesce=1\nrcon_empty_before_auth=1\n");
    ASSERT_TRUE(m_Client.Send(42, kAuth, "rcon-secret"));
    // A single read of up to 4096 bytes must hold both 14-byte packets and nothing else.
    std::string bytes = m_Client.ReadOnce(4096);
    EXPECT_EQ(bytes, EncodeRcon(42, kResponseValue, "") + EncodeRcon(42, kAuthResponse, ""));
}

TEST_F(Rcon, SeveralPacketsInOneWriteAreAllAnswered)
{
    StartWith("");
    // All three packets go out in one send, so the server must split them out of a single read.
    ASSERT_TRUE(m_Client.SendRaw(EncodeRcon(42, kAuth, "rcon-secret") +
                                 EncodeRcon(7, kExec, "broadcast one") +
                                 EncodeRcon(8, kExec, "broadcast two")));
    for (int32_t id : {42, 7, 8})
    {
        auto reply = m_Client.Receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->m_Id, id);
    }
    std::string log = LogText();
    // The broadcasts run in the order they were sent.
    EXPECT_LT(log.find("Broadcast: one"), log.find("Broadcast: two"));
}

TEST_F(Rcon, AnInvalidSizeClosesTheConnection)
{
    StartWith("");
    std::string packet = EncodeRcon(42, kAuth, "rcon-secret");
    // Byte 0 is the low byte of the little-endian size. The 11-byte body made the size 21, so the
    // upper three bytes are 0 and the size becomes 5.
    packet[0] = 5; // size 5: below the header's own length
    ASSERT_TRUE(m_Client.SendRaw(packet));
    EXPECT_TRUE(m_Client.WaitClosed());
    EXPECT_TRUE(WaitForLog("invalid packet size 5"));
}
} // namespace
} // namespace standin::test
