/*
 * Holds a set of nonblocking UDP sockets, answers datagrams arriving on the last one through a
 * QueryResponder, and sends those answers after the responder's delay. Bind opens the sockets in
 * port order. Serve polls them once, drains the others and passes query datagrams to Answer, which
 * queues replies in m_Outgoing. SendDue then sends every reply whose time has come, from the last
 * socket. Close runs from the destructor and at the start of Bind, and drops both the sockets and
 * the pending replies.
 */
#include "UdpPorts.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "QueryResponder.h"

namespace standin
{
namespace
{
// Delayed answers kept at most: a flood of requests does not grow the server without end.
constexpr size_t c_MaxOutgoing = 256;
} // namespace

bool UdpPorts::Bind(const std::string& address, const std::vector<int>& ports, std::string& error)
{
    // Starting from nothing means a second Bind never leaves the old sockets open or old replies
    // queued.
    Close();
    for (int port : ports)
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(static_cast<uint16_t>(port));
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        // An empty address keeps INADDR_ANY, binding every local address.
        if (!address.empty())
            inet_pton(AF_INET, address.c_str(), &local.sin_addr);
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0)
        {
            m_Sockets.push_back(fd);
            continue;
        }
        error = "cannot bind UDP port " + std::to_string(port) + ": " + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        // Releasing the sockets bound so far keeps the all-or-nothing rule: a failure on the third
        // port also frees the first two.
        Close();
        return false;
    }
    return true;
}

void UdpPorts::Serve(int timeoutMs, QueryResponder* responder, double uptimeSeconds)
{
    const auto now = std::chrono::steady_clock::now();
    // The wait is shortened so that poll wakes when the earliest queued reply is due; an overdue
    // reply makes the timeout 0. For example, a timeout of 1000 with a reply due in 40 ms polls
    // for 40 ms.
    for (const Outgoing& outgoing : m_Outgoing)
        timeoutMs = std::min<int>(
            timeoutMs,
            std::max<int>(
                0, static_cast<int>(
                       std::chrono::duration_cast<std::chrono::milliseconds>(outgoing.m_Due - now).count())));
    std::vector<pollfd> waits;
    for (int fd : m_Sockets)
        waits.push_back({fd, POLLIN, 0});
    if (poll(waits.data(), waits.size(), timeoutMs) > 0)
    {
        char datagram[1500];
        for (size_t i = 0; i < waits.size(); ++i)
        {
            if (!(waits[i].revents & POLLIN))
                continue;
            // Only the last socket counts as the query port. Without a responder, it is drained
            // and dropped like the others.
            if (responder && i + 1 == waits.size())
                Answer(waits[i].fd, *responder, uptimeSeconds);
            else
                while (recv(waits[i].fd, datagram, sizeof datagram, 0) > 0)
                    ;
        }
    }
    // SendDue runs even when poll timed out or saw nothing, so delayed replies still go out on
    // time.
    SendDue();
}

void UdpPorts::Answer(int fd, QueryResponder& responder, double uptimeSeconds)
{
    char datagram[1500];
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    ssize_t got = 0;
    // Reads until recvfrom fails, which on these nonblocking sockets includes having no datagram
    // left. A zero-length datagram gives 0 and is still passed to the responder.
    while ((got = recvfrom(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&peer), &length)) >=
           0)
    {
        char address[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
        const std::string from = std::string(address) + ":" + std::to_string(ntohs(peer.sin_port));
        // Every reply to this datagram shares one due time: now plus the responder's delay.
        const auto due =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(responder.GetHabits().m_DelayMs);
        // Once 256 replies are queued, further ones are dropped, not held back.
        for (std::string& bytes :
             responder.Answer(std::string(datagram, static_cast<size_t>(got)), from, uptimeSeconds))
            if (m_Outgoing.size() < c_MaxOutgoing)
                m_Outgoing.push_back({due, peer, std::move(bytes)});
        // recvfrom may shrink length to the peer's actual size, so it is reset before the next
        // read.
        length = sizeof peer;
    }
    if (!m_Sockets.empty())
        SendDue();
}

void UdpPorts::SendDue()
{
    if (m_Sockets.empty())
        return;
    // Replies leave from the query socket, the last one bound, so clients see them come from the
    // port they asked.
    const int query = m_Sockets.back();
    const auto now = std::chrono::steady_clock::now();
    // A due reply is sent once and removed whatever sendto returns; replies not yet due stay
    // queued in their order.
    std::erase_if(m_Outgoing,
                  [&](const Outgoing& outgoing)
                  {
                      if (outgoing.m_Due > now)
                          return false;
                      sendto(query, outgoing.m_Bytes.data(), outgoing.m_Bytes.size(), 0,
                             reinterpret_cast<const sockaddr*>(&outgoing.m_Peer), sizeof outgoing.m_Peer);
                      return true;
                  });
}

void UdpPorts::Close()
{
    for (int fd : m_Sockets)
        close(fd);
    m_Sockets.clear();
    m_Outgoing.clear();
}
} // namespace standin
