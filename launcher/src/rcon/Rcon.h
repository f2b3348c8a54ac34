#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "nrv/String.h"

// One Source RCON packet. On the wire: size, id, type (32-bit little-endian), the body and two zero bytes;
// size counts everything after the size field.
struct RconPacket
{
    int32_t m_Size = 0;
    int32_t m_Id = 0;
    int32_t m_Type = 0;
    std::string m_Body; // as sent or received, without the two closing zero bytes of an outgoing packet

    // The reply's text: its body up to the first zero byte.
    nrv::String GetText() const;
};

// One short TCP connection to the game server's remote console. Every wait on the peer is bounded by
// m_WaitMs, and all of them together by m_DeadlineMs when one is set; an expired wait counts as a lost
// connection.
class RconConnection
{
public:
    static constexpr int32_t e_RequestId = 42;
    static constexpr int32_t e_AuthRefusedId = -1;
    static constexpr int32_t e_TypeResponseValue = 0;
    static constexpr int32_t e_TypeCommand = 2;
    static constexpr int32_t e_TypeAuthResponse = 2;
    static constexpr int32_t e_TypeAuth = 3;
    static constexpr int32_t e_MaxBody = 10240;
    static constexpr int32_t e_MinSize = 10;
    static constexpr int32_t e_MaxSize = 10240;
    // Long enough for a busy server on the same machine, short enough not to freeze the window for long.
    static constexpr int32_t e_DefaultWaitMs = 3000;
    // The most one broadcast may hold the window, however a peer spreads its bytes over the waits.
    static constexpr int32_t e_DefaultBoundMs = 5000;

    RconConnection() = default;
    explicit RconConnection(int32_t waitMs) : m_WaitMs(waitMs) {}
    ~RconConnection() { Close(); }
    RconConnection(const RconConnection&) = delete;
    RconConnection& operator=(const RconConnection&) = delete;

    bool Connect(const nrv::String& host, const nrv::String& port);
    std::optional<RconPacket> BuildPacket(int32_t id, int32_t type, const std::string& body);
    bool SendPacket(const RconPacket& packet);
    std::optional<RconPacket> ReceivePacket();
    // The answer to the auth packet: true only for an auth reply with the request's id. One empty response
    // value before it is skipped.
    bool ReceiveAuthReply();
    bool Execute(const nrv::String& command);
    void Close();
    bool IsOpen() const { return m_Socket >= 0; }

    int m_Socket = -1;
    int32_t m_WaitMs = e_DefaultWaitMs;
    int64_t m_DeadlineMs = 0; // monotonic milliseconds; 0: each wait only has its own bound

private:
    int64_t WaitDeadline() const;
    enum ReadResult
    {
        e_ReadComplete,
        e_ReadClosed, // the peer closed, or the wait expired, before the count was reached
        e_ReadFailed, // a socket error
    };
    ReadResult ReadFully(char* buffer, size_t count, int64_t deadlineMs, size_t& received);
    void Discard(size_t upTo, int64_t deadlineMs);
    bool WaitFor(short events, int64_t deadlineMs);
};

inline constexpr const char* c_RconLoopback = "127.0.0.1";

// Where the remote console is reached: the multihome address when it is on and a dotted IPv4 address, else
// the chosen adapter's address, else (no adapter chosen) the loopback address.
nrv::String ChooseRconHost(bool multihomeEnabled, const nrv::String& multihomeIp, const nrv::String& localIp);

// What one broadcast needs to know, taken from the launcher's saved settings.
struct RconTarget
{
    bool m_Enabled = false;
    nrv::String m_Host;
    uint32_t m_Port = 25575;
    nrv::String m_Password;
    int32_t m_WaitMs = RconConnection::e_DefaultWaitMs;
    int32_t m_BoundMs = RconConnection::e_DefaultBoundMs; // the whole exchange, from connect to reply
};

// Connects, authenticates, sends "broadcast " + message and reads the reply. True when the server answered
// the command; false when disabled, the message is empty, or anything on the way fails.
bool SendRconBroadcast(const RconTarget& target, const nrv::String& message);
