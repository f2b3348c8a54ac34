/*
 * Turns one query datagram into the datagrams that answer it, with no socket of its own. Answer
 * checks the header and kind, hands out a per-peer challenge unless the request already carries
 * the right one, builds the A2S_INFO or A2S_PLAYER reply from the facts and habits, and passes
 * every reply through Shape, which may split or spoil it. Challenge replies go through Shape too.
 * The only state that changes between calls is the split id counter.
 */
#include "QueryResponder.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "Knobs.h"

namespace standin
{
namespace
{
const std::string c_Header("\xFF\xFF\xFF\xFF", 4);
const std::string c_InfoPayload("Source Engine Query\0", 20);
// The game's Steam application id: A2S_INFO's 16-bit field cannot hold it, the extra game id does.
constexpr uint64_t c_AppId = 518262;
// The largest datagram the server sends; a split piece says so in its header.
constexpr int c_MaxDatagram = 1248;

void PutInteger(std::string& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Reads four bytes starting at at as a little-endian number with no bounds check, so callers check
// the request size first.
uint32_t GetInteger(const std::string& data, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(data[at + i])) << (8 * i);
    return value;
}

// Splits on commas and drops pieces that are empty after Trim, so "Aldric,,Brynja," gives two
// names and an empty text gives none.
std::vector<std::string> SplitNames(const std::string& text)
{
    std::vector<std::string> names;
    for (size_t start = 0;;)
    {
        const size_t comma = text.find(',', start);
        const std::string name = Trim(text.substr(start, comma == std::string::npos ? comma : comma - start));
        if (!name.empty())
            names.push_back(name);
        if (comma == std::string::npos)
            return names;
        start = comma + 1;
    }
}
} // namespace

QueryHabits ReadQueryHabits(const Knobs& knobs)
{
    QueryHabits habits;
    habits.m_Silent = knobs.GetBool("query_silent");
    habits.m_DelayMs = static_cast<int>(knobs.GetInt("query_delay_ms", 0));
    habits.m_Garbage = knobs.GetBool("query_garbage");
    habits.m_SplitPieces = static_cast<int>(knobs.GetInt("query_split", 0));
    habits.m_NoChallenge = knobs.GetBool("query_no_challenge");
    if (auto players = knobs.Find("query_players"))
        habits.m_Players = SplitNames(*players);
    return habits;
}

QueryResponder::QueryResponder(QueryFacts facts, QueryHabits habits, uint32_t secret)
    : m_Facts(std::move(facts)), m_Habits(std::move(habits)), m_Secret(secret)
{
}

// One number per peer, as the game's servers give it; never the value that asks for a challenge.
uint32_t QueryResponder::ChallengeFor(const std::string& peer) const
{
    // The hash of the peer text is mixed with the per-run secret, so a peer keeps its number for
    // the life of the process; 0 is also swapped for the fixed fallback.
    const uint32_t value = static_cast<uint32_t>(std::hash<std::string>{}(peer)) ^ m_Secret;
    return value == 0xFFFFFFFFu || value == 0 ? 0x5A5A5A5Au : value;
}

std::vector<std::string> QueryResponder::Answer(const std::string& request, const std::string& peer,
                                                double uptimeSeconds)
{
    if (m_Habits.m_Silent || request.size() < 5 || request.compare(0, 4, c_Header) != 0)
        return {};
    const char kind = request[4];
    const std::string challenge = c_Header + 'A';
    std::string answer;
    if (kind == 'T' && request.compare(5, c_InfoPayload.size(), c_InfoPayload) == 0)
    {
        const size_t at = 5 + c_InfoPayload.size();
        // The challenge counts only when it fills exactly the four bytes after the payload; a
        // request with more or fewer bytes is challenged again.
        const bool challenged = request.size() == at + 4 && GetInteger(request, at) == ChallengeFor(peer);
        if (!m_Habits.m_NoChallenge && !challenged)
            PutInteger(answer = challenge, ChallengeFor(peer), 4);
        else
            answer = InfoAnswer();
    }
    else if (kind == 'U' && request.size() == 9)
    {
        // A player request is exactly the header, the kind byte and four challenge bytes; with
        // m_NoChallenge any four bytes get the player list.
        if (!m_Habits.m_NoChallenge && GetInteger(request, 5) != ChallengeFor(peer))
            PutInteger(answer = challenge, ChallengeFor(peer), 4);
        else
            answer = PlayerAnswer(uptimeSeconds);
    }
    else
        return {};
    // Split and garbage habits therefore also hit the challenge step of the exchange.
    return Shape(answer);
}

std::string QueryResponder::InfoAnswer() const
{
    std::string out = c_Header + 'I';
    out += static_cast<char>(17); // protocol
    out += m_Facts.m_Name + '\0';
    out += std::string("Vorlund") + '\0';        // map
    out += std::string("VorlundSandbox") + '\0'; // folder
    out += std::string("Vorlund") + '\0';        // game
    // Only the low 16 bits fit here: 518262 & 0xFFFF is 59510, and the full id follows in the
    // extra data.
    PutInteger(out, c_AppId & 0xFFFF, 2);
    out += static_cast<char>(m_Habits.m_Players.size());
    out += static_cast<char>(m_Facts.m_MaxPlayers);
    out += static_cast<char>(0); // bots
    out += 'd';
    out += m_Facts.m_Environment;
    out += static_cast<char>(m_Facts.m_Password ? 1 : 0);
    out += static_cast<char>(m_Facts.m_Vac ? 1 : 0);
    out += std::string("1.0.0.0") + '\0';
    out += static_cast<char>(0x80 | 0x01); // extra data: game port, game id
    PutInteger(out, static_cast<uint64_t>(m_Facts.m_GamePort), 2);
    PutInteger(out, c_AppId, 8);
    return out;
}

std::string QueryResponder::PlayerAnswer(double uptimeSeconds) const
{
    std::string out = c_Header + 'D';
    out += static_cast<char>(m_Habits.m_Players.size());
    int index = 0;
    for (const std::string& name : m_Habits.m_Players)
    {
        // Players get indexes 0, 1 and so on and a score of 10 times their position, so the first
        // scores 10 and the second 20; every player shows the server uptime as its duration.
        out += static_cast<char>(index++);
        out += name + '\0';
        PutInteger(out, static_cast<uint64_t>(10 * index), 4); // score
        const float seconds = static_cast<float>(uptimeSeconds);
        uint32_t bits = 0;
        std::memcpy(&bits, &seconds, sizeof bits);
        PutInteger(out, bits, 4);
    }
    return out;
}

// The answer as the habits shape it: whole, split over several datagrams, or spoiled.
std::vector<std::string> QueryResponder::Shape(const std::string& answer)
{
    // Garbage gives two datagrams: a fixed 11-byte one and the first half of the real answer.
    if (m_Habits.m_Garbage)
        return {std::string("\x12\x34\x56\x78garbage", 11), answer.substr(0, answer.size() / 2)};
    const int pieces = m_Habits.m_SplitPieces;
    if (pieces < 2)
        return {answer};
    std::vector<std::string> out;
    // The piece size rounds up, so a 100-byte answer in 3 pieces gives 34, 34 and 32 bytes; with
    // more pieces than bytes, the last pieces carry only their 12-byte header.
    const size_t size = (answer.size() + pieces - 1) / pieces;
    // Each split answer takes the next id, masked to 31 bits, so the pieces of one answer share an
    // id and successive answers differ.
    const uint32_t id = m_NextSplitId++ & 0x7FFFFFFF;
    for (int number = 0; number < pieces; ++number)
    {
        std::string piece("\xFE\xFF\xFF\xFF", 4);
        PutInteger(piece, id, 4);
        piece += static_cast<char>(pieces);
        piece += static_cast<char>(number);
        PutInteger(piece, c_MaxDatagram, 2);
        const size_t from = std::min(answer.size(), size * static_cast<size_t>(number));
        piece += answer.substr(from, size);
        out.push_back(piece);
    }
    return out;
}
} // namespace standin
