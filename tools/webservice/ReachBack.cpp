/*
 * Connects back to a caller's address on a chosen port, over TCP or UDP, to test whether the
 * caller's service answers. Each attempt waits a delay and sends the planned payloads with a gap
 * before each. It counts as success only when a reply starting with "PONG" arrives before a
 * deadline. All waits go through Pause and WaitFor, which work in short steps so that setting the
 * stop flag ends an attempt quickly. ParsePayloads turns a comma-separated text with backslash
 * escapes into those payloads.
 */
#include "ReachBack.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <thread>

namespace webservice
{

namespace
{
using Clock = std::chrono::steady_clock;

// Milliseconds until the deadline, never negative, so a passed deadline gives 0.
int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Sleeps in small steps so a closing service is not held up.
bool Pause(int ms, const std::atomic<bool>& stop)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::min(ms, e_MaxDelayMs));
    while (!stop && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(20, RemainingMs(deadline) + 1)));
    return !stop;
}

// Waits for the events on the socket until the deadline, in steps that notice the stop flag.
bool WaitFor(int fd, short events, Clock::time_point deadline, const std::atomic<bool>& stop)
{
    while (!stop)
    {
        const int left = RemainingMs(deadline);
        if (left == 0)
            return false;
        pollfd entry{fd, events, 0};
        // Polls in slices of at most 100 ms; EINTR retries, while any other poll error or the
        // deadline gives false. A ready socket may also be reporting an error, which the caller's
        // next call sees.
        const int ready = poll(&entry, 1, std::min(left, 100));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
    return false;
}

socklen_t AddressLength(const sockaddr_storage& address)
{
    return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

sockaddr_storage WithPort(const sockaddr_storage& caller, uint16_t port)
{
    // Copies the caller's address and only swaps the port, for either family.
    sockaddr_storage target = caller;
    if (target.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&target)->sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in*>(&target)->sin_port = htons(port);
    return target;
}

class Socket
{
public:
    // Non-blocking, so connect, send and recv never stall past the bounded waits; the descriptor
    // is closed when the object leaves scope.
    Socket(int family, int type) : m_Fd(socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
    ~Socket()
    {
        if (m_Fd >= 0)
            close(m_Fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int Fd() const { return m_Fd; }

private:
    int m_Fd;
};

bool StartsWithPong(const char* data, size_t size)
{
    return size >= 4 && std::memcmp(data, "PONG", 4) == 0;
}

bool ConnectBounded(int fd, const sockaddr_storage& target, const std::atomic<bool>& stop)
{
    // A non-blocking connect usually returns EINPROGRESS; the socket turning writable marks the
    // end, and SO_ERROR tells whether it succeeded.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&target), AddressLength(target)) == 0)
        return true;
    if (errno != EINPROGRESS)
        return false;
    if (!WaitFor(fd, POLLOUT, Clock::now() + std::chrono::milliseconds(e_ConnectTimeoutMs), stop))
        return false;
    int error = 0;
    socklen_t length = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}
} // namespace

bool ReachBackTcp(const sockaddr_storage& caller, uint16_t port, const ReachBackPlan& plan,
                  const std::atomic<bool>& stop)
{
    if (!plan.m_Enabled || !Pause(plan.m_DelayMs, stop))
        return false;
    Socket socket(caller.ss_family, SOCK_STREAM);
    if (socket.Fd() < 0 || !ConnectBounded(socket.Fd(), WithPort(caller, port), stop))
        return false;
    for (const std::string& payload : plan.m_Payloads)
    {
        // MSG_NOSIGNAL makes a peer that has gone away give an error instead of a SIGPIPE.
        if (!Pause(plan.m_GapMs, stop) || send(socket.Fd(), payload.data(), payload.size(), MSG_NOSIGNAL) < 0)
            return false;
    }
    // The answer may come in pieces; only its first four bytes count.
    char reply[e_MaxReplyBytes];
    size_t received = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(e_PongTimeoutMs);
    while (received < 4 && WaitFor(socket.Fd(), POLLIN, deadline, stop))
    {
        const ssize_t count = recv(socket.Fd(), reply + received, sizeof(reply) - received, 0);
        // Zero means the peer closed; EAGAIN or EINTR only goes back to waiting.
        if (count <= 0 && !(count < 0 && (errno == EAGAIN || errno == EINTR)))
            break;
        received += count > 0 ? static_cast<size_t>(count) : 0;
    }
    return StartsWithPong(reply, received);
}

bool ReachBackUdp(const sockaddr_storage& caller, uint16_t port, const ReachBackPlan& plan,
                  const std::atomic<bool>& stop)
{
    if (!plan.m_Enabled || !Pause(plan.m_DelayMs, stop))
        return false;
    Socket socket(caller.ss_family, SOCK_DGRAM);
    const sockaddr_storage target = WithPort(caller, port);
    // Connected, so only datagrams from the caller's port are read back.
    if (socket.Fd() < 0 ||
        connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&target), AddressLength(target)) != 0)
        return false;
    for (const std::string& payload : plan.m_Payloads)
    {
        if (!Pause(plan.m_GapMs, stop) || send(socket.Fd(), payload.data(), payload.size(), 0) < 0)
            return false;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(e_PongTimeoutMs);
    char reply[e_MaxReplyBytes];
    while (WaitFor(socket.Fd(), POLLIN, deadline, stop))
    {
        const ssize_t count = recv(socket.Fd(), reply, sizeof reply, 0);
        if (count < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (count < 0)
            return false; // the port was closed: the kernel reported it refused
        // A datagram not starting with PONG is ignored, and waiting goes on until the deadline.
        if (StartsWithPong(reply, static_cast<size_t>(count)))
            return true;
    }
    return false;
}

std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        // Escapes are \n, \r, \t and \xHH with two hex digits; any other escaped character stands
        // for itself, and a lone trailing backslash is kept.
        if (text[i] != '\\' || i + 1 == text.size())
        {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        if (next == 'n')
            out += '\n';
        else if (next == 'r')
            out += '\r';
        else if (next == 't')
            out += '\t';
        else if (next == 'x' && i + 2 < text.size() &&
                 std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                 std::isxdigit(static_cast<unsigned char>(text[i + 2])))
        {
            out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        }
        else
            out += next;
    }
    return out;
}

std::vector<std::string> ParsePayloads(const std::string& text)
{
    std::vector<std::string> payloads;
    size_t start = 0;
    while (start <= text.size() && payloads.size() < e_MaxPayloads)
    {
        // Commas always split, even after a backslash, so a comma inside a payload must be written
        // \x2c.
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        std::string payload = Unescape(text.substr(start, comma - start));
        // Empty payloads are dropped, each kept one is cut to e_MaxPayloadBytes, and at most
        // e_MaxPayloads are taken; "a\tb,,c" gives two.
        if (!payload.empty())
            payloads.push_back(payload.substr(0, e_MaxPayloadBytes));
        start = comma + 1;
    }
    return payloads;
}

} // namespace webservice
