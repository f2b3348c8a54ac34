/*
 * Tests whether the game's ports can be reached from outside. For each port it binds a local
 * socket, asks the diagnostics service through StartPortCheckRequest to probe that port, and waits
 * under a deadline for the service's "PING", answering "PONG". UDP tests read datagrams on the
 * bound socket; the TCP test listens, accepts one connection and reads from it. RunPortTest runs
 * the tests one after another and passes each result to its progress callback.
 */
#include "PortTest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "DiagnosticsService.h"

using nrv::String;

namespace
{
using Clock = std::chrono::steady_clock;

constexpr size_t e_ProbeBufferSize = 512;
constexpr int e_ListenBacklog = 3;

class Socket
{
public:
    explicit Socket(int fd) : m_Fd(fd) {}
    ~Socket() { Close(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int Fd() const { return m_Fd; }
    void Close()
    {
        if (m_Fd >= 0)
            close(m_Fd);
        m_Fd = -1;
    }
    // The old descriptor is closed first: the TCP test uses this to replace its listener with the
    // accepted connection, which closes the listener.
    void Reset(int fd)
    {
        Close();
        m_Fd = fd;
    }

private:
    int m_Fd;
};

int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // This is clamped at 0 because poll treats a negative timeout as a wait without end. A
    // deadline that has passed therefore gives a poll that returns at once.
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for the socket to become readable; false when the time runs out first.
bool WaitReadable(int fd, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    int ready;
    do
        ready = poll(&entry, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

bool IsPing(const char* data, ssize_t size)
{
    // Only the first four bytes are compared, so "PING\n" matches too. A failed receive's count of
    // -1 never matches.
    return size >= 4 && std::memcmp(data, "PING", 4) == 0;
}

bool Bind(int fd, const String& bindAddress, int32_t port)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Callers check the port against 1..65535 first, so the cast to 16 bits keeps its value.
    local.sin_port = htons(static_cast<uint16_t>(port));
    local.sin_addr.s_addr = BindAddressOf(bindAddress);
    return bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
}

bool IsPortNumber(int32_t port)
{
    return port >= 1 && port <= 65535;
}

// Receives on the accepted connection until "PING" (answered with "PONG"), a failure or the deadline.
bool AwaitTcpPing(int fd, Clock::time_point deadline)
{
    char buffer[e_ProbeBufferSize];
    while (WaitReadable(fd, RemainingMs(deadline)))
    {
        std::memset(buffer, 0, sizeof buffer);
        const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
        // The accepted socket is non-blocking, so a wake-up with no data yet gives EAGAIN and the
        // loop waits again instead of failing.
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (count <= 0)
            return false; // an error, or the service closed without "PING"
        if (IsPing(buffer, count))
            return send(fd, "PONG", 4, MSG_NOSIGNAL) == 4;
    }
    return false;
}
} // namespace

uint32_t BindAddressOf(const String& bindAddress)
{
    in_addr address{};
    if (inet_pton(AF_INET, bindAddress.c_str(), &address) == 1)
        return address.s_addr;
    // Anything inet_pton cannot read, such as "localhost" or an empty field, binds all local
    // addresses.
    return htonl(INADDR_ANY);
}

bool TestUdpPort(const String& serviceUrl, const String& bindAddress, int32_t port,
                 const PortTestWaits& waits)
{
    if (!IsPortNumber(port))
        return false;
    // Binding fails when the port is taken, for example by the running game server.
    Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.Fd() < 0 || !Bind(socket.Fd(), bindAddress, port) ||
        !StartPortCheckRequest(serviceUrl, "/udp.php?port=", static_cast<uint32_t>(port)))
        return false;
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(waits.m_UdpTotalMs);
    char buffer[e_ProbeBufferSize];
    // Each wait is the shorter of one receive time and what is left of the total. With the
    // defaults of 1600 and 5000 ms, silence ends the test after 1600 ms, while a stream of
    // datagrams that are not "PING" still ends it at 5000 ms.
    while (WaitReadable(socket.Fd(), std::min(waits.m_UdpReceiveMs, RemainingMs(limit))))
    {
        std::memset(buffer, 0, sizeof buffer);
        sockaddr_in sender{};
        socklen_t senderLength = sizeof sender;
        const ssize_t count = recvfrom(socket.Fd(), buffer, sizeof buffer, 0,
                                       reinterpret_cast<sockaddr*>(&sender), &senderLength);
        // A receive cut short by a signal falls through with a count of -1, which IsPing rejects,
        // so the loop goes on.
        if (count < 0 && errno != EINTR)
            return false;
        if (IsPing(buffer, count))
            return sendto(socket.Fd(), "PONG", 4, 0, reinterpret_cast<sockaddr*>(&sender), senderLength) == 4;
    }
    return false;
}

bool TestTcpPort(const String& serviceUrl, const String& bindAddress, int32_t port,
                 const PortTestWaits& waits)
{
    if (!IsPortNumber(port))
        return false;
    // The listener is non-blocking so that accept4 cannot stall past the deadline when a pending
    // connection vanishes between poll and accept.
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.Fd() < 0)
        return false;
    // Our own earlier test leaves its closed connection waiting on this port for a minute; a listener may
    // still bind then, while a port that another program listens on stays refused.
    const int reuse = 1;
    setsockopt(socket.Fd(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (!Bind(socket.Fd(), bindAddress, port) || listen(socket.Fd(), e_ListenBacklog) != 0 ||
        !StartPortCheckRequest(serviceUrl, "/tcp.php?port=", static_cast<uint32_t>(port)))
        return false;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waits.m_TcpMs);
    while (WaitReadable(socket.Fd(), RemainingMs(deadline)))
    {
        // If accept4 fails after poll reported a connection, the loop polls again under the same
        // deadline.
        const int connection = accept4(socket.Fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (connection >= 0)
        {
            socket.Reset(connection);
            // The accept and the PING share one deadline, so a slow accept leaves less time for
            // the PING.
            return AwaitTcpPing(socket.Fd(), deadline);
        }
    }
    return false;
}

PortTestResults RunPortTest(const PortTestPlan& plan, const String& serviceUrl,
                            const std::function<void(const PortTestResults&)>& progress,
                            const PortTestWaits& waits)
{
    PortTestResults results;
    auto step = [&](int32_t& result, bool accessible)
    {
        result = accessible ? e_PortAccessible : e_PortNotAccessible;
        if (progress)
            progress(results);
    };
    // Each test blocks until it has its answer or its time runs out, so with the default waits the
    // three UDP ports can take up to 15 seconds in the worst case.
    step(results.m_Game, TestUdpPort(serviceUrl, plan.m_BindAddress, plan.m_GamePort, waits));
    step(results.m_RawUdp, TestUdpPort(serviceUrl, plan.m_BindAddress, plan.m_RawUdpPort, waits));
    step(results.m_Query, TestUdpPort(serviceUrl, plan.m_BindAddress, plan.m_QueryPort, waits));
    if (plan.m_RconEnabled)
        step(results.m_Rcon, TestTcpPort(serviceUrl, plan.m_BindAddress, plan.m_RconPort, waits));
    else
    {
        // A disabled RCon is recorded as not tested, which AnyFailed does not count as a failure;
        // progress is still called so the caller sees the final state.
        results.m_Rcon = e_PortNotTested;
        if (progress)
            progress(results);
    }
    return results;
}
