#include "UdpPorts.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace standin
{
bool UdpPorts::Bind(const std::string& address, const std::vector<int>& ports, std::string& error)
{
    Close();
    for (int port : ports)
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(static_cast<uint16_t>(port));
        local.sin_addr.s_addr = htonl(INADDR_ANY);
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
        Close();
        return false;
    }
    return true;
}

void UdpPorts::Drain(int timeoutMs)
{
    std::vector<pollfd> waits;
    for (int fd : m_Sockets)
        waits.push_back({fd, POLLIN, 0});
    if (poll(waits.data(), waits.size(), timeoutMs) <= 0)
        return;
    char datagram[1500];
    for (const auto& wait : waits)
        if (wait.revents & POLLIN)
            while (recv(wait.fd, datagram, sizeof datagram, 0) > 0)
                ;
}

void UdpPorts::Close()
{
    for (int fd : m_Sockets)
        close(fd);
    m_Sockets.clear();
}
} // namespace standin
