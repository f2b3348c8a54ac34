#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Valve's server query (A2S) as Steam game servers answer it over UDP: the requests, and the reading of the
// answers. Everything here takes bytes and gives values; nothing touches a socket.

// What A2S_INFO tells about the server.
struct QueryInfo
{
    std::string m_Name;
    std::string m_Map;
    std::string m_Folder;
    std::string m_Game;
    int32_t m_Players = 0;
    int32_t m_MaxPlayers = 0;
    int32_t m_Bots = 0;
    std::string m_Version;
};

// One entry of A2S_PLAYER.
struct QueryPlayer
{
    std::string m_Name;
    int32_t m_Score = 0;
    float m_Seconds = 0; // how long the player has been on
};

// The kind of a whole answer: the byte after the four 0xFF.
enum class QueryAnswerKind : uint8_t
{
    e_Challenge = 'A', // S2C_CHALLENGE: send the request again with the number it carries
    e_Info = 'I',
    e_Players = 'D',
};

// A2S_INFO, with the challenge when the server asked for one.
std::string MakeInfoRequest(std::optional<uint32_t> challenge);
// A2S_PLAYER: without a challenge it asks for one (0xFFFFFFFF), as servers require.
std::string MakePlayerRequest(std::optional<uint32_t> challenge);

// One datagram as it came: a whole answer (its bytes after the four 0xFF) or a piece of a split one.
struct QueryDatagram
{
    bool m_Split = false;
    std::string m_Message; // whole: the kind byte and what follows; split: the piece's payload
    uint32_t m_SplitId = 0;
    uint32_t m_Total = 0;  // pieces of the split answer
    uint32_t m_Number = 0; // this piece, from 0
};

// False, with a reason, for a datagram that is neither; compressed split answers are refused too (the game's
// servers never send them).
bool ReadQueryDatagram(std::string_view data, QueryDatagram& datagram, const char** why);

// Gathers the pieces of split answers. An answer is whole once every piece of its id has come; a piece that
// does not fit the pieces before it (another total, a number out of range) is refused.
class SplitAnswers
{
public:
    // At most this many pieces and answers in the making; more is a flood.
    static constexpr uint32_t c_MaxPieces = 16;
    static constexpr size_t c_MaxOpen = 4;

    // The whole answer once the piece completes it (its bytes after the four 0xFF); false for a piece that is
    // refused, with the reason.
    bool Add(const QueryDatagram& piece, std::optional<std::string>& whole, const char** why);
    void Clear() { m_Open.clear(); }

private:
    struct Open
    {
        uint32_t m_Total = 0;
        std::map<uint32_t, std::string> m_Pieces;
    };
    std::map<uint32_t, Open> m_Open;
};

// Each reads a whole answer (its bytes after the four 0xFF). False, with a reason, for the wrong kind, a
// short answer, a string without its end, a count that does not match the entries, or bytes left over.
bool ParseChallenge(std::string_view message, uint32_t& challenge, const char** why);
bool ParseInfo(std::string_view message, QueryInfo& info, const char** why);
bool ParsePlayers(std::string_view message, std::vector<QueryPlayer>& players, const char** why);
