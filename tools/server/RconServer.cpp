/*
 * Serves the RCON console on one background thread. Run polls a wake pipe, the listening socket
 * and every client. ServeClient feeds received bytes to TakeRconPacket, Answer acts on each
 * packet, and Reply applies the habits and queues the bytes that Flush and SendUnit write out.
 * Only that thread touches m_Clients while it runs; m_Broadcasts is shared with the caller of
 * TakeBroadcasts under m_Mutex. Stop wakes the thread through the pipe and joins it before closing
 * anything.
 */
#include "RconServer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "GameLog.h"
#include "Knobs.h"

namespace standin
{
static constexpr size_t kMaxClients = 16;

bool RconServer::Start(const std::string& address, int port, const std::string& password, std::string& error)
{
    m_Password = password;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!address.empty())
        inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    m_Listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(m_Listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (m_Listen < 0 || bind(m_Listen, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        listen(m_Listen, 8) != 0 || pipe2(m_Wake, O_CLOEXEC) != 0)
    {
        error = "cannot listen on TCP port " + std::to_string(port) + ": " + std::strerror(errno);
        // Stop closes whichever descriptors were opened and resets them to -1; with no thread
        // running, it writes nothing to the pipe.
        Stop();
        return false;
    }
    // The thread starts only once the socket and the pipe are ready, since Run polls both.
    m_Thread = std::thread([this] { Run(); });
    return true;
}

void RconServer::Stop()
{
    if (m_Thread.joinable())
    {
        char wake = 1;
        // One byte on the pipe wakes poll, and Run returns on any event on the pipe; clients are
        // closed only after the join because the thread owns them.
        ssize_t ignored = write(m_Wake[1], &wake, 1);
        (void)ignored;
        m_Thread.join();
    }
    for (Client& client : m_Clients)
        close(client.m_Fd);
    m_Clients.clear();
    for (int* fd : {&m_Listen, &m_Wake[0], &m_Wake[1]})
    {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

std::vector<std::string> RconServer::TakeBroadcasts()
{
    std::lock_guard lock(m_Mutex);
    return std::exchange(m_Broadcasts, {});
}

void RconServer::Run()
{
    for (;;)
    {
        // The waits are rebuilt on each pass: index 0 is the pipe, 1 the listener, and i + 2 is
        // client i.
        std::vector<pollfd> waits{{m_Wake[0], POLLIN, 0}, {m_Listen, POLLIN, 0}};
        for (const Client& client : m_Clients)
            waits.push_back({client.m_Fd, POLLIN, 0});
        if (poll(waits.data(), waits.size(), -1) < 0 && errno != EINTR)
            return;
        if (waits[0].revents != 0)
            return;
        // Serve before accepting: accepting may grow the list that the waits refer to.
        for (size_t i = m_Clients.size(); i-- > 0;)
        {
            // Walking backwards keeps the clients still to visit matched to their waits after an
            // erase; a hang-up or error event makes recv return 0 or less, so ServeClient returns
            // false.
            if (waits[i + 2].revents == 0 || ServeClient(m_Clients[i]))
                continue;
            close(m_Clients[i].m_Fd);
            m_Clients.erase(m_Clients.begin() + static_cast<long>(i));
        }
        if (waits[1].revents & POLLIN)
            AcceptClient();
    }
}

void RconServer::AcceptClient()
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = accept4(m_Listen, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    if (m_Clients.size() >= kMaxClients)
    {
        close(fd);
        return;
    }
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    timeval bound{2, 0}; // a peer that stops reading cannot hold the console
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    Client client;
    client.m_Fd = fd;
    client.m_Peer = std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
    m_Log.Write("LogRcon", "Connection from " + client.m_Peer);
    m_Clients.push_back(std::move(client));
}

bool RconServer::ServeClient(Client& client)
{
    char data[16384];
    ssize_t received = recv(client.m_Fd, data, sizeof data, 0);
    if (received <= 0)
    {
        m_Log.Write("LogRcon", "Connection closed by " + client.m_Peer);
        return false;
    }
    // When silent, bytes are read and dropped, the connection stays open and nothing answers.
    if (m_Habits.m_Silent)
        return true;
    client.m_Input.append(data, static_cast<size_t>(received));
    RconPacket packet;
    int32_t size = 0;
    // Every whole packet in the input is answered in order; when replies are coalesced, the Flush
    // below sends them all as one unit.
    for (;;)
    {
        RconParse result = TakeRconPacket(client.m_Input, packet, size);
        if (result == RconParse::e_NeedMore)
            break;
        if (result == RconParse::e_BadSize)
        {
            m_Log.Write("LogRcon", "Warning: invalid packet size " + std::to_string(size) + " from " +
                                       client.m_Peer + ", closing the connection");
            // A bad size closes the connection with no reply, and the rest of the input is never
            // parsed.
            return false;
        }
        if (!Answer(client, packet))
            return false;
        if (client.m_Closing)
            break;
    }
    Flush(client);
    if (client.m_Closing)
        m_Log.Write("LogRcon", "Closing the connection of " + client.m_Peer + " in the middle of a packet");
    return !client.m_Closing;
}

bool RconServer::Answer(Client& client, const RconPacket& packet)
{
    if (packet.m_Type == e_RconAuth)
    {
        // An empty password would let anyone in, so it lets no one in.
        client.m_Authenticated = !m_Password.empty() && packet.m_Body == m_Password;
        // The flag is overwritten by each auth packet, so a wrong password also logs out a client
        // that was already in.
        m_Log.Write("LogRcon",
                    (client.m_Authenticated ? "Authenticated " : "Wrong password from ") + client.m_Peer);
        for (int empty = 0; empty < m_Habits.m_EmptyBeforeAuth; ++empty)
            Reply(client, packet.m_Id, e_RconResponseValue, "", RconAnswer::e_Other);
        const int32_t id = client.m_Authenticated ? packet.m_Id : -1;
        switch (m_Habits.m_AuthReply)
        {
        case AuthReply::e_Normal:
            Reply(client, id, e_RconAuthResponse, "", RconAnswer::e_Auth);
            break;
        case AuthReply::e_Junk:
            // 10,240 bytes after the size field, the most a client takes: "JJJJ" as id and type, then 'J's.
            Reply(client, 0x4A4A4A4A, 0x4A4A4A4A, std::string(10'230, 'J'), RconAnswer::e_Auth);
            break;
        case AuthReply::e_ValueType:
            Reply(client, id, e_RconResponseValue, "", RconAnswer::e_Auth);
            break;
        case AuthReply::e_OtherId:
            // The id is one past what the client expects; after a wrong password this turns -1
            // into 0.
            Reply(client, id + 1, e_RconAuthResponse, "", RconAnswer::e_Auth);
            break;
        }
        return true;
    }
    if (packet.m_Type == e_RconExecCommand)
    {
        // A command sent before login closes the connection without a reply.
        if (!client.m_Authenticated)
        {
            m_Log.Write("LogRcon", "Command refused, " + client.m_Peer + " has not logged in; closing");
            return false;
        }
        m_Log.Write("LogRcon", "Command from " + client.m_Peer + ": " + packet.m_Body);
        Reply(client, packet.m_Id, e_RconResponseValue, RunCommand(packet.m_Body), RconAnswer::e_Command);
        return true;
    }
    // Clients mark the end of a multi-packet reply with an empty response value; it comes back empty.
    Reply(client, packet.m_Id, e_RconResponseValue, "", RconAnswer::e_Other);
    return true;
}

std::string RconServer::RunCommand(const std::string& command)
{
    // The verb is the lower-cased text before the first space, and the rest follows it: "BROADCAST
    // hello world" gives broadcast and "hello world".
    std::string trimmed = Trim(command);
    auto blank = trimmed.find(' ');
    std::string verb = ToLower(trimmed.substr(0, blank));
    std::string rest = blank == std::string::npos ? std::string() : trimmed.substr(blank + 1);
    if (verb == "broadcast")
    {
        if (rest.empty())
            return "Usage: broadcast <text>";
        m_Log.Write("LogRcon", "Broadcast: " + rest);
        // Only the push is locked, because the main thread takes the list through TakeBroadcasts
        // at the same time.
        std::lock_guard lock(m_Mutex);
        m_Broadcasts.push_back(rest);
        return "Broadcast sent";
    }
    if (verb == "listplayers")
        return "No players connected";
    return "Command not recognized: " + trimmed;
}

void RconServer::Reply(Client& client, int32_t id, int32_t type, std::string body, RconAnswer answer)
{
    if (answer == RconAnswer::e_Command)
    {
        // These habits touch only command replies: the body is emptied, or padded with 'x' or cut
        // to m_ReplyBodyLength, and the id is one off.
        if (m_Habits.m_EmptyReply)
            body.clear();
        if (m_Habits.m_ReplyBodyLength >= 0)
            body.resize(static_cast<size_t>(m_Habits.m_ReplyBodyLength), 'x');
        if (m_Habits.m_WrongIds)
            ++id;
    }
    // m_SpoiledAnswer picks which kind of answer is spoiled; only that kind gets m_ReplySize as
    // its size field, and an absent value keeps the natural size.
    const bool spoiled = answer == m_Habits.m_SpoiledAnswer;
    std::string packet = EncodeRconPacket(id, type, body, spoiled ? m_Habits.m_ReplySize : std::nullopt);
    if (spoiled && m_Habits.m_CutAnswer)
    {
        // Half a packet leaves the client waiting for bytes that never come; m_Closing makes
        // ServeClient drop the connection after the flush.
        packet.resize(packet.size() / 2);
        client.m_Closing = true;
    }
    client.m_Output += packet;
    // A cut or endless answer is flushed at once, so it goes out ahead of any junk stream and
    // before the connection closes.
    if (!m_Habits.m_Coalesce || client.m_Closing || (spoiled && m_Habits.m_Endless))
        Flush(client);
    if (spoiled && m_Habits.m_Endless && !client.m_Closing)
        SendEndlessStream(client.m_Fd);
}

// Full-size junk packets for as long as the client reads them (the send bound set at accept ends the stream
// when it stops reading); never longer than a minute.
void RconServer::SendEndlessStream(int fd)
{
    const std::string junk = EncodeRconPacket(0x4A4A4A4A, 0x4A4A4A4A, std::string(10'230, 'J'));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    unsigned long long sent = 0;
    while (std::chrono::steady_clock::now() < end)
    {
        // A send that fails, or times out under the two-second bound, ends the stream.
        const ssize_t count = send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
        if (count <= 0)
            break;
        sent += static_cast<unsigned long long>(count);
    }
    m_Log.Write("LogRcon", "Endless stream ended after " + std::to_string(sent) + " bytes");
}

void RconServer::Flush(Client& client)
{
    if (!client.m_Output.empty())
        SendUnit(client.m_Fd, client.m_Output);
    client.m_Output.clear();
}

void RconServer::SendUnit(int fd, std::string_view data)
{
    auto pause = [this] { std::this_thread::sleep_for(std::chrono::milliseconds(m_Habits.m_WritePauseMs)); };
    auto sendAll = [fd](std::string_view piece)
    {
        while (!piece.empty())
        {
            ssize_t sent = send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return;
            piece.remove_prefix(static_cast<size_t>(sent));
        }
    };
    if (m_Habits.m_WriteMode == WriteMode::e_Whole)
        return sendAll(data);
    // Split: half the size field, the rest of the header, the body; byte mode: every byte alone.
    size_t cuts[] = {2, 12};
    size_t start = 0;
    while (start < data.size())
    {
        // Split mode sends a 14-byte packet as 2, 10 and 2 bytes; byte mode sends 14 single bytes.
        // The cuts count from the start of the whole unit, so coalesced packets after the first go
        // out together with its body.
        size_t length = 1;
        if (m_Habits.m_WriteMode == WriteMode::e_Split)
            length = start < cuts[0]   ? cuts[0] - start
                     : start < cuts[1] ? cuts[1] - start
                                       : data.size() - start;
        length = std::min(length, data.size() - start);
        sendAll(data.substr(start, length));
        start += length;
        if (start < data.size())
            pause();
    }
}
} // namespace standin
