#include "AgonesClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "nrv/Log.h"
#include "nrv/Thread.h"

namespace
{
using Clock = std::chrono::steady_clock;

// Indexed by Kind, so the order of both tables must match the enum: ready, health, label,
// shutdown.
const char* const c_Paths[] = {"/ready", "/health", "/metadata/label", "/shutdown"};
const char* const c_Methods[] = {"POST", "POST", "PUT", "POST"};

int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped to zero once the deadline has passed, because a negative poll timeout would wait
    // forever.
    return left > 0 ? static_cast<int>(left) : 0;
}

bool WaitFor(int fd, short events, Clock::time_point deadline)
{
    while (true)
    {
        pollfd waiter{fd, events, 0};
        // An EINTR retry recomputes the remaining time, so interruptions never extend the
        // deadline; a timeout or any other error gives false.
        const int ready = poll(&waiter, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0;
    }
}

// The status code of an HTTP/1.x status line; 0 when there is none.
int StatusOf(const std::string& answer)
{
    // Twelve characters are the minimum for "HTTP/1.1 200"; atoi at offset 9 reads the code, e.g.
    // "HTTP/1.1 204 No Content" gives 204.
    if (answer.compare(0, 7, "HTTP/1.") != 0 || answer.size() < 12)
        return 0;
    return std::atoi(answer.c_str() + 9);
}
} // namespace

std::chrono::milliseconds AgonesClient::ReadyRetryPause(uint32_t failures)
{
    // 1, 2, 4, ... seconds, at most a minute apart.
    const uint32_t doublings = std::min<uint32_t>(failures > 0 ? failures - 1 : 0, 6);
    // Failures 0 and 1 give 1 s, 2 gives 2 s, 3 gives 4 s; from 7 on the shift stops at 64 s and
    // the cap gives 60 s.
    return std::min<std::chrono::milliseconds>(std::chrono::seconds(1) * (1u << doublings),
                                               std::chrono::seconds(60));
}

bool AgonesClient::Send(uint16_t port, const char* method, const std::string& path, const std::string& body,
                        std::chrono::milliseconds timeout, std::string& why)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    // Non-blocking, so connect, send and recv can all be bounded by the one deadline through poll.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        why = std::string("no socket: ") + std::strerror(errno);
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request = std::string(method) + " " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    std::string answer;
    bool ok = false;
    // EINPROGRESS means the connection is still pending; writability below signals it finished,
    // and SO_ERROR tells whether it succeeded.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 && errno != EINPROGRESS)
        why = std::string("cannot connect: ") + std::strerror(errno);
    else if (!WaitFor(fd, POLLOUT, deadline))
        why = "no connection within the time limit";
    else
    {
        int error = 0;
        socklen_t length = sizeof(error);
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        size_t sent = 0;
        if (error != 0)
            why = std::string("cannot connect: ") + std::strerror(error);
        while (error == 0 && sent < request.size())
        {
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
            const ssize_t count = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (count > 0)
                sent += static_cast<size_t>(count);
            else if (count < 0 && (errno == EAGAIN || errno == EINTR) && WaitFor(fd, POLLOUT, deadline))
                continue;
            else
            {
                why = "the request could not be sent";
                break;
            }
        }
        // The status line is all that matters; it comes first.
        while (sent == request.size() && answer.find("\r\n") == std::string::npos && answer.size() < 4096)
        {
            if (!WaitFor(fd, POLLIN, deadline))
            {
                why = "no answer within the time limit";
                break;
            }
            char buffer[1024];
            const ssize_t count = recv(fd, buffer, sizeof(buffer), 0);
            if (count < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (count <= 0)
            {
                why = "the connection closed without an answer";
                break;
            }
            answer.append(buffer, static_cast<size_t>(count));
        }
        // Status 0 covers a partial or non-HTTP answer; a reason already set by a transport
        // failure is kept rather than overwritten.
        const int status = StatusOf(answer);
        ok = status >= 200 && status < 300;
        if (!ok && why.empty())
            why = status != 0 ? "answered " + std::to_string(status) : "the answer is not HTTP";
    }
    close(fd);
    return ok;
}

AgonesClient::AgonesClient(uint16_t port) : m_Port(port)
{
    // The thread runs until a shutdown has been attempted, or until stopping leaves nothing due.
    m_Thread = std::thread([this] { Run(); });
}

AgonesClient::~AgonesClient()
{
    {
        std::lock_guard lock(m_Mutex);
        m_Stopping = true;
    }
    m_Wake.notify_all();
    // A request already in flight finishes first, so the join may wait for it and then for the
    // final shutdown.
    m_Thread.join();
}

void AgonesClient::WantReady()
{
    {
        std::lock_guard lock(m_Mutex);
        m_Wanted[e_Ready] = true;
        m_ReadyFailures = 0;
        // Starts a fresh retry window and makes ready due at once, even if an earlier ready was
        // still being retried.
        m_ReadyFirstTry = m_ReadyNextTry = Clock::now();
    }
    m_Wake.notify_all();
}

void AgonesClient::CancelReady()
{
    std::lock_guard lock(m_Mutex);
    // No wake is needed: the thread notices the cleared flag the next time it looks, at worst when
    // its retry wait ends.
    m_Wanted[e_Ready] = false;
}

void AgonesClient::WantHealth()
{
    {
        std::lock_guard lock(m_Mutex);
        m_Wanted[e_Health] = true;
    }
    m_Wake.notify_all();
}

void AgonesClient::WantPlayers(int32_t players)
{
    {
        std::lock_guard lock(m_Mutex);
        m_Wanted[e_Label] = true;
        // Only the latest count is kept, so several calls before the thread runs send a single
        // label update.
        m_LabelBody = "{\"key\":\"players\",\"value\":\"" + std::to_string(players) + "\"}";
    }
    m_Wake.notify_all();
}

void AgonesClient::WantShutdown()
{
    {
        std::lock_guard lock(m_Mutex);
        m_Wanted[e_Shutdown] = true;
    }
    m_Wake.notify_all();
}

bool AgonesClient::TakeDue(Kind& kind, std::string& body, Clock::time_point& until)
{
    const Clock::time_point now = Clock::now();
    until = Clock::time_point::max();
    // Ready comes first. Its flag stays set when taken and is cleared only by success,
    // cancellation or giving up here.
    if (m_Wanted[e_Ready])
    {
        if (now - m_ReadyFirstTry > c_ReadyRetryFor)
        {
            m_Wanted[e_Ready] = false;
            NRV_LOG(nrv::e_DataError, nrv::e_Tovrin,
                    "Agones: gave up telling the SDK server that the game "
                    "server is ready");
        }
        else if (m_ReadyNextTry <= now)
        {
            kind = e_Ready;
            body = "{}";
            return true;
        }
        else
            until = m_ReadyNextTry;
    }
    // The remaining kinds are one-shot, cleared when taken and served in this fixed order.
    for (Kind next : {e_Health, e_Label, e_Shutdown})
        if (m_Wanted[next])
        {
            kind = next;
            body = next == e_Label ? m_LabelBody : "{}";
            m_Wanted[next] = false;
            return true;
        }
    return false;
}

void AgonesClient::Run()
{
    nrv::SetCurrentThreadName("Agones SDK Thread");
    std::unique_lock lock(m_Mutex);
    while (!m_ShutdownSent)
    {
        // Once stopping, only a shutdown still wanted is delivered.
        if (m_Stopping)
            for (Kind other : {e_Ready, e_Health, e_Label})
                m_Wanted[other] = false;
        Kind kind = e_Ready;
        std::string body;
        Clock::time_point until;
        if (!TakeDue(kind, body, until))
        {
            // A wanted shutdown would have been taken above, so stopping with nothing due ends the
            // thread.
            if (m_Stopping)
                break;
            if (until == Clock::time_point::max())
                m_Wake.wait(lock);
            else
                m_Wake.wait_until(lock, until);
            continue;
        }
        // Unlocked so Want calls proceed while the request, of up to c_RequestTimeout, is in
        // progress.
        lock.unlock();
        std::string why;
        const bool ok = Send(m_Port, c_Methods[kind], c_Paths[kind], body, c_RequestTimeout, why);
        lock.lock();
        Report(kind, ok, why);
    }
}

// Under the lock. Failures are logged once until the next success: health fails every 2 s while the SDK
// server is away.
void AgonesClient::Report(Kind kind, bool ok, const std::string& why)
{
    // Set whether or not the shutdown succeeded, so it is attempted only once.
    if (kind == e_Shutdown)
        m_ShutdownSent = true;
    if (kind == e_Ready)
    {
        if (ok)
            m_Wanted[e_Ready] = false;
        else
            m_ReadyNextTry = Clock::now() + ReadyRetryPause(++m_ReadyFailures);
    }
    if (ok && m_Failing[kind])
        NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Agones: %s %s reaches the SDK server again",
                c_Methods[kind], c_Paths[kind]);
    else if (ok && kind == e_Ready)
        NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Agones: the game server is ready");
    else if (!ok && !m_Failing[kind])
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "Agones: %s %s to 127.0.0.1:%u failed: %s%s",
                c_Methods[kind], c_Paths[kind], static_cast<unsigned>(m_Port), why.c_str(),
                kind == e_Ready ? " (tried again with growing pauses)" : "");
    // Recorded after logging, so the checks above compare against the previous outcome of this
    // kind.
    m_Failing[kind] = !ok;
}
