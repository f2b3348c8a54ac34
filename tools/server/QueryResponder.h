#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The server's answers to Valve's server query (A2S_INFO, A2S_PLAYER) on its query port, as Steam game
// servers give them: a challenge first, then the answer to the request sent again with it. No sockets here: a
// request's bytes in, the datagrams to send back out, so the Linux and the Windows stand-in answer alike.
namespace standin
{
class Knobs;

// How the query port behaves; the defaults answer as the game's own server does.
struct QueryHabits
{
    bool m_Silent = false;      // nothing answers: a hung server
    int m_DelayMs = 0;          // each answer goes out this much later
    bool m_Garbage = false;     // each answer is replaced by a datagram with a wrong header and a cut answer
    int m_SplitPieces = 0;      // 2 or more: each answer in that many split datagrams
    bool m_NoChallenge = false; // answers at once, as old servers did
    std::vector<std::string> m_Players{"Aldric", "Brynja"};
};

// query_silent, query_delay_ms, query_garbage, query_split, query_no_challenge, query_players (names
// separated by commas; empty for none).
QueryHabits ReadQueryHabits(const Knobs& knobs);

// What A2S_INFO reports besides the players.
struct QueryFacts
{
    std::string m_Name;
    int m_MaxPlayers = 0;
    int m_GamePort = 0;
    bool m_Password = false;
    bool m_Vac = false;
    char m_Environment = 'l'; // 'l' Linux, 'w' Windows
};

class QueryResponder
{
public:
    QueryResponder(QueryFacts facts, QueryHabits habits, uint32_t secret);

    // The datagrams that answer one request from the peer (its address and port as text); none for a request
    // that is not one, or while silent.
    std::vector<std::string> Answer(const std::string& request, const std::string& peer,
                                    double uptimeSeconds);
    const QueryHabits& GetHabits() const { return m_Habits; }

private:
    uint32_t ChallengeFor(const std::string& peer) const;
    std::string InfoAnswer() const;
    std::string PlayerAnswer(double uptimeSeconds) const;
    std::vector<std::string> Shape(const std::string& answer);

    QueryFacts m_Facts;
    QueryHabits m_Habits;
    uint32_t m_Secret;
    uint32_t m_NextSplitId = 1;
};
} // namespace standin
