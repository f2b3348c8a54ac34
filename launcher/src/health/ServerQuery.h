#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QueryAnswers.h"

// One query of a game server over its Steam query port: A2S_INFO and A2S_PLAYER, sent together, each again
// with the challenge when the server asks for one. Nothing here waits: Begin sends, each later Step reads
// what has come and sends what follows, so a query spans a few supervisor steps and ends within its bound.
class ServerQuery
{
public:
    using Clock = std::chrono::steady_clock;

    struct Result
    {
        bool m_Answered = false; // A2S_INFO answered
        QueryInfo m_Info;
        std::optional<std::vector<QueryPlayer>> m_Players; // when A2S_PLAYER answered as well
        std::string m_Error;                               // why it did not answer; empty when it did
    };

    ServerQuery() = default;
    ServerQuery(const ServerQuery&) = delete;
    ServerQuery& operator=(const ServerQuery&) = delete;
    ~ServerQuery() { Close(); }

    // Sends the requests to the IPv4 address and port. False, with the result's error, when no request could
    // go out; the query has then ended.
    bool Begin(const std::string& address, uint16_t port, Clock::time_point now);
    // Reads the answers that have come. True once the query has ended: answered, refused or out of time.
    bool Step(Clock::time_point now);
    bool IsRunning() const { return m_Running; }
    // Ends the query unanswered, without a result, and lets its socket go.
    void Cancel() { Close(); }
    const Result& GetResult() const { return m_Result; }

    // The longest a query may take from Begin to its end.
    std::chrono::milliseconds m_Bound{4000};
    // Datagrams read in one step at most; more are left to the socket's buffer, which drops the excess.
    static constexpr int c_ReadsPerStep = 64;
    // Challenges answered in one query at most: a server that asks again and again is not served for ever.
    static constexpr int c_MaxChallenges = 4;

private:
    enum class Part
    {
        e_Info,
        e_Players
    };
    struct Request
    {
        bool m_Done = false;
        std::optional<uint32_t> m_Challenge; // the one sent with it last
    };

    bool Open(const std::string& address, uint16_t port);
    bool Send(Part part);
    void Take(const std::string& message);
    void TakeChallenge(uint32_t challenge);
    bool Finish(std::string error);
    void Close();

    int m_Socket = -1;
    std::string m_Peer; // "address:port" the socket is connected to
    bool m_Running = false;
    std::optional<uint32_t> m_Challenge; // the server's last; sent with the next query's requests
    Clock::time_point m_Deadline;
    Request m_Requests[2];
    int m_Challenges = 0;
    SplitAnswers m_Split;
    std::string m_LastRefusal;
    Result m_Result;
};
