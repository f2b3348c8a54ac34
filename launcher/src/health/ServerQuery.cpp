/*
 * Runs one A2S query at a time over a connected non-blocking UDP socket, without waiting. Begin
 * sends the info and player requests. Each Step reads the waiting datagrams, joins split pieces
 * and hands whole answers to Take, which answers a challenge by sending again. The query ends
 * through Finish when both parts are in, on a socket error, or at the deadline. The socket and the
 * last challenge are kept for the next query to the same address.
 */
#include "ServerQuery.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// Larger than any datagram a server sends; a split answer's pieces are smaller still.
constexpr size_t c_DatagramBytes = 4096;
} // namespace

bool ServerQuery::Begin(const std::string& address, uint16_t port, Clock::time_point now)
{
    m_Result = {};
    m_Requests[0] = m_Requests[1] = {};
    m_Challenges = 0;
    m_Split.Clear();
    m_LastRefusal.clear();
    m_Deadline = now + m_Bound;
    if (!Open(address, port))
        return !Finish(m_Result.m_Error);
    m_Running = true;
    // What came after the last query ended (a late answer) says nothing about this one.
    char datagram[c_DatagramBytes];
    // Up to c_ReadsPerStep waiting datagrams are read and dropped; recv fails once the socket is
    // empty, which ends the loop.
    for (int i = 0; i < c_ReadsPerStep && recv(m_Socket, datagram, sizeof datagram, MSG_TRUNC) >= 0; ++i)
        ;
    // Both requests go with the last challenge this socket learned, if any; Open drops it when the
    // server changes.
    m_Requests[0] = m_Requests[1] = {false, m_Challenge};
    if (!Send(Part::e_Info) || !Send(Part::e_Players))
    {
        const std::string error = std::string("cannot send the query: ") + std::strerror(errno);
        Close();
        return !Finish(error);
    }
    return true;
}

// The socket of the last query when it went to the same server; else a new one.
bool ServerQuery::Open(const std::string& address, uint16_t port)
{
    const std::string peerName = address + ":" + std::to_string(port);
    if (m_Socket >= 0 && m_Peer == peerName)
        return true;
    Close();
    m_Challenge.reset();
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1)
    {
        m_Result.m_Error = "not an IPv4 address: " + address;
        return false;
    }
    m_Socket = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Connected, so the kernel passes on only datagrams from the server's own address and port.
    if (m_Socket < 0 || connect(m_Socket, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0)
    {
        m_Result.m_Error = std::string("cannot open a query socket: ") + std::strerror(errno);
        Close();
        return false;
    }
    m_Peer = peerName;
    return true;
}

bool ServerQuery::Step(Clock::time_point now)
{
    if (!m_Running)
        return true;
    char datagram[c_DatagramBytes];
    for (int i = 0; i < c_ReadsPerStep && m_Running; ++i)
    {
        // MSG_TRUNC makes recv return the datagram's full length, so one larger than the buffer is
        // seen and refused below.
        const ssize_t got = recv(m_Socket, datagram, sizeof datagram, MSG_TRUNC);
        if (got < 0)
        {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                break;
            // ECONNREFUSED: nothing listens on the port.
            const std::string error = std::string("no answer: ") + std::strerror(errno);
            Close();
            return Finish(error);
        }
        if (static_cast<size_t>(got) > sizeof datagram)
        {
            m_LastRefusal = "datagram too large";
            continue;
        }
        QueryDatagram read;
        const char* why = nullptr;
        std::optional<std::string> whole;
        // A refused datagram leaves its reason in m_LastRefusal for the timeout message, and
        // reading goes on.
        if (!ReadQueryDatagram({datagram, static_cast<size_t>(got)}, read, &why))
            m_LastRefusal = why;
        else if (!read.m_Split)
            Take(read.m_Message);
        else if (!m_Split.Add(read, whole, &why))
            m_LastRefusal = why;
        else if (whole)
            Take(*whole);
    }
    if (!m_Running)
        return true;
    if (m_Requests[0].m_Done && m_Requests[1].m_Done)
        return Finish({});
    if (now < m_Deadline)
        return false;
    if (m_Requests[0].m_Done)
        return Finish({}); // the players' names stay unknown this time
    // With no info part, the error names the last refusal, which tells a server that sent bad data
    // from one that sent nothing.
    return Finish(m_LastRefusal.empty() ? "no answer in time" : "no valid answer in time: " + m_LastRefusal);
}

bool ServerQuery::Send(Part part)
{
    Request& request = m_Requests[static_cast<int>(part)];
    const std::string bytes =
        part == Part::e_Info ? MakeInfoRequest(request.m_Challenge) : MakePlayerRequest(request.m_Challenge);
    // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE; only a fully sent datagram counts.
    return send(m_Socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

void ServerQuery::Take(const std::string& message)
{
    const char* why = nullptr;
    // An empty message casts to 0, which matches no kind and falls to default.
    switch (static_cast<QueryAnswerKind>(message.empty() ? 0 : message[0]))
    {
    case QueryAnswerKind::e_Challenge:
    {
        uint32_t challenge = 0;
        if (ParseChallenge(message, challenge, &why))
            return TakeChallenge(challenge);
        break;
    }
    case QueryAnswerKind::e_Info:
        // A part already done is not parsed again and why stays null, so a repeated answer records
        // no refusal.
        if (!m_Requests[0].m_Done && ParseInfo(message, m_Result.m_Info, &why))
        {
            m_Requests[0].m_Done = true;
            return;
        }
        break;
    case QueryAnswerKind::e_Players:
    {
        std::vector<QueryPlayer> players;
        if (!m_Requests[1].m_Done && ParsePlayers(message, players, &why))
        {
            m_Requests[1].m_Done = true;
            m_Result.m_Players = std::move(players);
            return;
        }
        break;
    }
    default:
        why = "answer of an unknown kind";
    }
    if (why)
        m_LastRefusal = why;
}

// A challenge does not say which request it answers; the game's servers give one per client address, so each
// request still open goes again with it, once per number.
void ServerQuery::TakeChallenge(uint32_t challenge)
{
    // Counted across the whole query, so a server that keeps giving new numbers cannot make it
    // send without end.
    if (++m_Challenges > c_MaxChallenges)
    {
        m_LastRefusal = "too many challenges";
        return;
    }
    m_Challenge = challenge;
    for (Part part : {Part::e_Info, Part::e_Players})
    {
        Request& request = m_Requests[static_cast<int>(part)];
        // A request already sent with this number is not sent again, so a repeated challenge
        // causes no new sends.
        if (request.m_Done || request.m_Challenge == challenge)
            continue;
        request.m_Challenge = challenge;
        Send(part);
    }
}

bool ServerQuery::Finish(std::string error)
{
    // Answered depends on the info part alone; the error is dropped when the info part came, and
    // the player list is dropped when it did not.
    m_Result.m_Answered = m_Requests[0].m_Done;
    m_Result.m_Error = m_Result.m_Answered ? std::string() : std::move(error);
    if (!m_Result.m_Answered)
        m_Result.m_Players.reset();
    m_Running = false;
    return true;
}

void ServerQuery::Close()
{
    if (m_Socket >= 0)
        close(m_Socket);
    // Also clears the peer and stops the query, so the next Open makes a new socket.
    m_Socket = -1;
    m_Peer.clear();
    m_Running = false;
}
