/*
 * Talks to a game server's remote console over one short TCP connection. Tovrin::Broadcast gathers
 * settings into an RconTarget, and SendRconBroadcast connects, sends an auth packet, checks the
 * reply and then sends one command. PutInt32 and GetInt32 frame the packets as little-endian
 * 32-bit fields. Every blocking step goes through WaitFor with a deadline from WaitDeadline, so a
 * silent or slow peer ends the exchange instead of stalling it. Connect must succeed before
 * SendPacket or ReceivePacket are used, and Close, which the destructor also runs, releases the
 * socket.
 */
#include "Rcon.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "nrv/Log.h"
#include "nrv/Time.h"

#include "Tovrin.h"

using nrv::String;

namespace
{

// Appends the four bytes of value lowest first; through the unsigned cast a negative id such as -1
// goes out as four 0xFF bytes.
void PutInt32(std::string& out, int32_t value)
{
    const uint32_t bits = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((bits >> shift) & 0xFF));
}

// Assembles from in[3] down to in[0], so in[0] ends up lowest; the unsigned char cast keeps bytes
// above 0x7F from sign-extending into the upper bits. Example: bytes 0A 00 00 00 give 10.
int32_t GetInt32(const char* in)
{
    uint32_t bits = 0;
    for (int i = 3; i >= 0; --i)
        bits = (bits << 8) | static_cast<unsigned char>(in[i]);
    return static_cast<int32_t>(bits);
}

// Every deadline in this file is a value of this clock, so all of them compare with one another.
int64_t NowMs()
{
    return static_cast<int64_t>(nrv::GetMonotonicMilliseconds());
}

} // namespace

// Building from c_str() is what stops the text at the first zero byte, dropping the body's closing
// zero bytes and anything after them.
String RconPacket::GetText() const
{
    return String(m_Body.c_str());
}

// The earlier of now + m_WaitMs and m_DeadlineMs, where 0 means no overall deadline. Example: now
// 10000 and m_WaitMs 3000 with m_DeadlineMs 12000 give 12000; with m_DeadlineMs 0 they give 13000.
int64_t RconConnection::WaitDeadline() const
{
    const int64_t own = NowMs() + m_WaitMs;
    return m_DeadlineMs > 0 && m_DeadlineMs < own ? m_DeadlineMs : own;
}

// Polls until the socket is ready or deadlineMs passes. The remaining time is recomputed after
// each interrupted poll, so EINTR does not lengthen the wait. A deadline already passed still
// polls once with timeout 0. Error flags such as POLLERR also make poll report readiness, leaving
// the caller's next send or recv to see the error.
bool RconConnection::WaitFor(short events, int64_t deadlineMs)
{
    for (;;)
    {
        const int64_t left = deadlineMs - NowMs();
        pollfd entry{m_Socket, events, 0};
        const int ready = poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready > 0)
            return true;
        // ready 0 is the timeout; any error other than EINTR is final.
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// Only the first address from getaddrinfo is tried. A socket left from an earlier call is closed
// first so it does not leak.
bool RconConnection::Connect(const String& host, const String& port)
{
    Close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // The host is always a dotted address; a name would mean a resolver wait that nothing can bound.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* addresses = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &addresses) != 0 || addresses == nullptr)
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin,
                "getaddrinfo failed hostname resolution for Rcon access on host %s:%s", host, port);
        return false;
    }
    // Non-blocking from the start, so connect returns EINPROGRESS instead of blocking, and the
    // wait below can be bounded.
    m_Socket = socket(addresses->ai_family, addresses->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                      addresses->ai_protocol);
    if (m_Socket < 0)
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "Failed creating Rcon socket");
        freeaddrinfo(addresses);
        return false;
    }
    bool connected = connect(m_Socket, addresses->ai_addr, addresses->ai_addrlen) == 0;
    // A pending connect is finished once the socket turns writable. A failed connect also makes it
    // writable, so SO_ERROR has to tell success from refusal.
    if (!connected && errno == EINPROGRESS && WaitFor(POLLOUT, WaitDeadline()))
    {
        int error = 0;
        socklen_t length = sizeof(error);
        connected = getsockopt(m_Socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    // Freed on each path after the socket exists; the earlier failure path frees it itself.
    freeaddrinfo(addresses);
    if (!connected)
    {
        // Close sets m_Socket back to -1, so IsOpen reports false after a failed connect.
        Close();
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "Failed connecting to the Game Server Rcon socket");
    }
    return connected;
}

// m_Size counts id and type (8 bytes) plus the body and its two closing zero bytes. Example: body
// "abc" gives 13. A body over e_MaxBody builds nothing and only prints a warning.
std::optional<RconPacket> RconConnection::BuildPacket(int32_t id, int32_t type, const std::string& body)
{
    if (body.size() > static_cast<size_t>(e_MaxBody))
    {
        std::fprintf(stderr, "Warning: Command string too long (%d). Maximum allowed: %d.\n",
                     static_cast<int>(body.size()), e_MaxBody);
        return std::nullopt;
    }
    return RconPacket{static_cast<int32_t>(body.size()) + 10, id, type, body};
}

bool RconConnection::SendPacket(const RconPacket& packet)
{
    std::string wire;
    // The frame is 4 bytes of size plus m_Size bytes, so body length + 14 in all.
    wire.reserve(packet.m_Body.size() + 14);
    PutInt32(wire, packet.m_Size);
    PutInt32(wire, packet.m_Id);
    PutInt32(wire, packet.m_Type);
    wire += packet.m_Body;
    wire.append(2, '\0');
    // One deadline for the whole packet, so a run of partial sends cannot restart the wait each
    // time.
    const int64_t deadline = WaitDeadline();
    for (size_t sent = 0; sent < wire.size();)
    {
        // MSG_NOSIGNAL turns a peer that has closed into an EPIPE error instead of a signal that
        // would end the process.
        const ssize_t count = send(m_Socket, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
        if (count > 0)
            sent += static_cast<size_t>(count);
        else if (count < 0 && errno == EINTR)
            continue;
        else if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || !WaitFor(POLLOUT, deadline))
            return false;
    }
    return true;
}

// Calls recv until count bytes are in buffer. received holds the progress even on failure, so the
// caller can tell a close before the first byte from a cut-off packet. A wait that expires is
// reported as e_ReadClosed.
RconConnection::ReadResult RconConnection::ReadFully(char* buffer, size_t count, int64_t deadlineMs,
                                                     size_t& received)
{
    received = 0;
    while (received < count)
    {
        const ssize_t got = recv(m_Socket, buffer + received, count - received, 0);
        if (got > 0)
            received += static_cast<size_t>(got);
        else if (got == 0)
            return e_ReadClosed;
        else if (errno == EINTR)
            continue;
        else if (errno != EAGAIN && errno != EWOULDBLOCK)
            return e_ReadFailed;
        else if (!WaitFor(POLLIN, deadlineMs))
            return e_ReadClosed;
    }
    return e_ReadComplete;
}

void RconConnection::Discard(size_t upTo, int64_t deadlineMs)
{
    // One read at most: whatever follows a bad size is unusable, and the connection is closed afterwards
    // anyway.
    char scrap[e_MaxSize];
    // A size of 0 announces nothing to discard; a read of no bytes would look like a lost connection.
    if (upTo == 0 || !WaitFor(POLLIN, deadlineMs))
        return;
    // The read is capped by both upTo and the scrap buffer of e_MaxSize bytes. A recv of no bytes
    // means the peer has closed.
    if (recv(m_Socket, scrap, upTo < sizeof(scrap) ? upTo : sizeof(scrap), 0) == 0)
        std::fputs("Connection lost.\n", stderr);
}

// Reads the 4-byte size, then exactly that many more bytes, all under one deadline. Id and type
// are the first 8 of those bytes, and the rest, closing zero bytes included, becomes m_Body.
// Example: size 10 leaves a body of two zero bytes, the empty reply.
std::optional<RconPacket> RconConnection::ReceivePacket()
{
    const int64_t deadline = WaitDeadline();
    char sizeField[4];
    size_t got = 0;
    const ReadResult sizeResult = ReadFully(sizeField, sizeof(sizeField), deadline, got);
    if (sizeResult != e_ReadComplete)
    {
        // A close before any byte counts as a lost connection. A partial field or a socket error
        // counts as a bad size, and -1 is printed when nothing arrived.
        if (got == 0 && sizeResult == e_ReadClosed)
            std::fputs("Connection lost.\n", stderr);
        else
            std::fprintf(stderr, "Error: recv() failed. Invalid packet size (%d).\n",
                         got == 0 ? -1 : int(got));
        return std::nullopt;
    }
    const int32_t size = GetInt32(sizeField);
    // Sizes outside [e_MinSize, e_MaxSize] are refused. A negative size is drained as e_MaxSize
    // bytes.
    if (size < e_MinSize || size > e_MaxSize)
    {
        std::fprintf(stderr, "Warning: invalid packet size (%d). Must over 10 and less than %d.\n", size,
                     e_MaxSize);
        Discard(size < 0 ? e_MaxSize : static_cast<size_t>(size), deadline);
        return std::nullopt;
    }
    std::string data(static_cast<size_t>(size), '\0');
    const ReadResult bodyResult = ReadFully(data.data(), data.size(), deadline, got);
    if (bodyResult != e_ReadComplete)
    {
        if (got == 0 && bodyResult == e_ReadClosed)
            std::fputs("Connection lost.\n", stderr);
        else
        {
            std::fprintf(stderr,
                         "Warning: recv() return value (%d) does not match expected packet size (%d).\n",
                         got == 0 ? -1 : int(got), size);
            // After a cut-off or failed body the stream position is lost, so up to e_MaxSize bytes
            // are drained.
            Discard(e_MaxSize, deadline);
        }
        return std::nullopt;
    }
    return RconPacket{size, GetInt32(data.data()), GetInt32(data.data() + 4), data.substr(8)};
}

// The empty response value is recognised by its size: e_MinSize means a body of only the two zero
// bytes.
bool RconConnection::ReceiveAuthReply()
{
    std::optional<RconPacket> reply = ReceivePacket();
    // Valve's servers send one empty response value before the auth reply; it answers nothing.
    if (reply && reply->m_Type == e_TypeResponseValue && reply->m_Size == e_MinSize)
        reply = ReceivePacket();
    // Only an auth reply answers the password: id -1 refuses it, our own id accepts it.
    return reply && reply->m_Type == e_TypeAuthResponse && reply->m_Id == e_RequestId;
}

// Success needs only a reply whose id is e_RequestId, whatever its type. A reply longer than the
// empty 10-byte packet is logged along with its text.
bool RconConnection::Execute(const String& command)
{
    const std::optional<RconPacket> packet = BuildPacket(e_RequestId, e_TypeCommand, command);
    if (!packet || !SendPacket(*packet))
        return false;
    const std::optional<RconPacket> reply = ReceivePacket();
    if (!reply || reply->m_Id != e_RequestId)
        return false;
    if (reply->m_Size > e_MinSize)
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "Sent RCON command '%s', received '%s' back", command,
                reply->GetText());
    return true;
}

// Can be called repeatedly: after the first call m_Socket is -1 and nothing is closed again.
void RconConnection::Close()
{
    if (m_Socket >= 0)
        close(m_Socket);
    m_Socket = -1;
}

// inet_pton accepts only a complete dotted IPv4 address, so a host name or a malformed multihome
// value falls through to localIp.
String ChooseRconHost(bool multihomeEnabled, const String& multihomeIp, const String& localIp)
{
    in_addr parsed{};
    if (multihomeEnabled && inet_pton(AF_INET, multihomeIp.c_str(), &parsed) == 1)
        return multihomeIp;
    // Without Multihome the server listens on every address, so it is reached on this machine's loopback
    // until an adapter is chosen.
    return localIp.empty() ? String(c_RconLoopback) : localIp;
}

bool SendRconBroadcast(const RconTarget& target, const String& message)
{
    if (!target.m_Enabled || message.empty())
        return false;
    // m_DeadlineMs is set before Connect, so connect, auth and command all share target.m_BoundMs,
    // while each single wait stays capped by m_WaitMs. The connection's destructor closes the
    // socket on every return.
    RconConnection connection(target.m_WaitMs);
    connection.m_DeadlineMs = NowMs() + target.m_BoundMs;
    String port;
    // Decimal text, as AI_NUMERICSERV in Connect requires.
    port.Format("%u", target.m_Port);
    if (!connection.Connect(target.m_Host, port))
        return false;
    const std::optional<RconPacket> auth =
        connection.BuildPacket(RconConnection::e_RequestId, RconConnection::e_TypeAuth, target.m_Password);
    if (!auth || !connection.SendPacket(*auth))
        return false;
    // Execute runs only after the server has accepted the password.
    return connection.ReceiveAuthReply() && connection.Execute("broadcast " + message);
}

bool Tovrin::Broadcast(const String& message)
{
    // m_WaitMs and m_BoundMs keep their RconTarget defaults.
    RconTarget target;
    target.m_Enabled = m_RconEnabled;
    target.m_Host = ChooseRconHost(m_MultihomeEnabled, m_MultihomeIp, m_LocalIp);
    target.m_Port = m_RconPort;
    target.m_Password = m_RconPassword;
    return SendRconBroadcast(target, message);
}
