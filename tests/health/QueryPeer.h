/*
 * Binds two loopback UDP sockets and reports the first one's port. A thread polls that socket and
 * passes each received datagram's sender, with both sockets, to the handler, so a reply can come
 * from the socket that was asked or from the other one. The destructor sets the stop flag, joins
 * the thread, and only then closes the sockets, so the thread never polls a closed descriptor.
 * SendTo and InfoAnswer build and send those replies.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

// A peer on loopback that answers every datagram with what the handler makes of it, from its own socket or
// from another one.
class FakePeer
{
public:
    using Handler = std::function<void(int own, int other, const sockaddr_in& from)>;
    explicit FakePeer(Handler handler) : m_Handler(std::move(handler))
    {
        m_Socket = Bind();
        m_Other = Bind();
        sockaddr_in local{};
        socklen_t length = sizeof local;
        getsockname(m_Socket, reinterpret_cast<sockaddr*>(&local), &length);
        m_Port = ntohs(local.sin_port);
        // The thread starts last because Run reads m_Socket and m_Handler, which must be set
        // before it begins.
        m_Thread = std::thread([this] { Run(); });
    }
    ~FakePeer()
    {
        m_Stop = true;
        m_Thread.join();
        close(m_Socket);
        close(m_Other);
    }
    uint16_t Port() const { return m_Port; }

private:
    static int Bind()
    {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        return fd;
    }
    void Run()
    {
        while (!m_Stop)
        {
            pollfd wait{m_Socket, POLLIN, 0};
            // The 20 ms timeout caps how long the destructor waits after setting m_Stop before the
            // join returns.
            if (poll(&wait, 1, 20) <= 0)
                continue;
            // The request's bytes are never looked at, only its sender. A datagram longer than
            // 1500 bytes is cut short.
            char request[1500];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            if (recvfrom(m_Socket, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &length) >
                0)
                m_Handler(m_Socket, m_Other, from);
        }
    }

    Handler m_Handler;
    int m_Socket = -1;
    int m_Other = -1;
    uint16_t m_Port = 0;
    // Atomic because the destructor writes it on one thread while Run reads it on another.
    std::atomic<bool> m_Stop = false;
    std::thread m_Thread;
};

inline void SendTo(int fd, const sockaddr_in& to, const std::string& bytes)
{
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// A2S_INFO's answer with the name and counts given, as an old server sends it without a challenge.
inline std::string InfoAnswer(const std::string& name, int players, int maxPlayers)
{
    // Unlike a bare message, this starts with the four 0xFF bytes, so it goes out as a whole
    // datagram. Each count is cast to one char, so values over 255 wrap.
    return std::string("\xFF\xFF\xFF\xFFI\x11", 6) + name + '\0' + "m" + '\0' + "f" + '\0' + "g" + '\0' +
           std::string("\x01\x00", 2) + static_cast<char>(players) + static_cast<char>(maxPlayers) +
           std::string("\x00"
                       "dl"
                       "\x00\x00",
                       5) +
           "v" + '\0';
}
