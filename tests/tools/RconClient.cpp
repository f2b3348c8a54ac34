// The test's own Source RCON peer: small, independent of the server's code.
#include <chrono>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "StandinSupport.h"

namespace standin::test
{
using Clock = std::chrono::steady_clock;

// Appends the value in little-endian order, low byte first; for example, 21 becomes the bytes
// 0x15, 0, 0, 0.
static void PutInt(std::string& out, int32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((static_cast<uint32_t>(value) >> shift) & 0xff);
}

// Rebuilds the value from data[3] down to data[0], undoing PutInt. Going through an unsigned value
// keeps a negative id such as -1 intact.
static int32_t GetInt(const char* data)
{
    uint32_t bits = 0;
    for (int i = 3; i >= 0; --i)
        bits = (bits << 8) | static_cast<unsigned char>(data[i]);
    return static_cast<int32_t>(bits);
}

// The size field counts the id, the type, the body and the two closing NUL bytes, but not itself.
// So an empty body gives size 10 and a 14-byte packet, and the body "rcon-secret" gives size 21.
std::string EncodeRcon(int32_t id, int32_t type, const std::string& body)
{
    std::string out;
    PutInt(out, static_cast<int32_t>(body.size() + 10));
    PutInt(out, id);
    PutInt(out, type);
    return out + body + std::string(2, '\0');
}

RconClient::~RconClient()
{
    // A negative descriptor means there is no socket to close.
    if (m_Fd >= 0)
        close(m_Fd);
}

bool RconClient::Connect(int port)
{
    m_Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int on = 1;
    // TCP_NODELAY sends each small packet without the delay that would hold it back to merge with
    // later writes.
    setsockopt(m_Fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Connects to the loopback address only.
    return connect(m_Fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
}

bool RconClient::Send(int32_t id, int32_t type, const std::string& body)
{
    return SendRaw(EncodeRcon(id, type, body));
}

bool RconClient::SendRaw(const std::string& bytes)
{
    // True only when a single send call takes every byte. MSG_NOSIGNAL makes writing to a closed
    // peer fail with an error instead of raising SIGPIPE in the test process.
    return send(m_Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

static int MsLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped at 0 because a negative poll timeout would wait forever; once the deadline has
    // passed, poll only checks what is already there.
    return left > 0 ? static_cast<int>(left) : 0;
}

// One deadline covers the whole read, however many pieces the data arrives in. reads counts every
// recv call that returned data, which the split-write tests check. Returns false on timeout, on a
// poll error, or when the peer closes or fails.
bool RconClient::ReadExactly(char* data, size_t count, int deadlineMs, int& reads)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(deadlineMs);
    size_t have = 0;
    while (have < count)
    {
        pollfd wait{m_Fd, POLLIN, 0};
        if (poll(&wait, 1, MsLeft(deadline)) <= 0)
            return false;
        ssize_t got = recv(m_Fd, data + have, count - have, 0);
        if (got <= 0)
            return false;
        have += static_cast<size_t>(got);
        ++reads;
    }
    return true;
}

std::optional<RconReply> RconClient::Receive(int timeoutMs)
{
    RconReply reply;
    char header[12];
    // Reads only the size field first, since its value decides how much more to read. Each
    // ReadExactly gets the full timeout, so one Receive can take up to twice timeoutMs.
    if (!ReadExactly(header, 4, timeoutMs, reply.m_Reads))
        return std::nullopt;
    reply.m_Size = GetInt(header);
    // 10 is the size of an empty packet and 16384 the largest accepted here. Outside that range,
    // the reply holds only the size and the read count, with id, type and body left at their
    // defaults.
    if (reply.m_Size < 10 || reply.m_Size > 16384)
        return reply; // a bad size: the caller looks at it, the rest is left unread
    std::string rest(static_cast<size_t>(reply.m_Size), '\0');
    if (!ReadExactly(rest.data(), rest.size(), timeoutMs, reply.m_Reads))
        return std::nullopt;
    reply.m_Id = GetInt(rest.data());
    reply.m_Type = GetInt(rest.data() + 4);
    // Building a string from a char pointer stops at the first NUL. That drops the two closing
    // NULs and any body text after an embedded NUL.
    reply.m_Body = std::string(rest.data() + 8);
    return reply;
}

// A single recv of at most limit bytes, so whatever the server sent in one write can be compared
// as is. Returns empty on timeout, close or error.
std::string RconClient::ReadOnce(size_t limit, int timeoutMs)
{
    pollfd wait{m_Fd, POLLIN, 0};
    if (poll(&wait, 1, timeoutMs) <= 0)
        return {};
    std::string data(limit, '\0');
    ssize_t got = recv(m_Fd, data.data(), limit, 0);
    data.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return data;
}

// Discards any data that still arrives. Returns true when recv reports end of stream or an error,
// and false if the deadline passes first.
bool RconClient::WaitClosed(int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char data[4096];
    for (;;)
    {
        pollfd wait{m_Fd, POLLIN, 0};
        if (poll(&wait, 1, MsLeft(deadline)) <= 0)
            return false;
        ssize_t got = recv(m_Fd, data, sizeof data, 0);
        if (got <= 0)
            return true;
    }
}
} // namespace standin::test
