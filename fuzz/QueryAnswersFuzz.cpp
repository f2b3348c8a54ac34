// The reader of Valve server query answers on whatever a peer may send. Input: datagrams, each preceded by its
// length as two bytes (little-endian); each is read as a datagram, split pieces are gathered, and every whole
// answer is read as a challenge, an info and a player answer. Checks that a sound info answer keeps its counts
// within a byte and that a player list has as many entries as it says.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "QueryAnswers.h"

namespace
{
void ReadWhole(std::string_view message)
{
    const char* why = nullptr;
    uint32_t challenge = 0;
    ParseChallenge(message, challenge, &why);
    QueryInfo info;
    if (ParseInfo(message, info, &why))
        FUZZ_CHECK(info.m_Players >= 0 && info.m_Players < 256 && info.m_MaxPlayers < 256);
    std::vector<QueryPlayer> players;
    if (ParsePlayers(message, players, &why))
        FUZZ_CHECK(message.size() >= 2 && players.size() == static_cast<unsigned char>(message[1]));
    else
        FUZZ_CHECK(players.empty());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    SplitAnswers split;
    while (rest.size() >= 2)
    {
        const size_t length = static_cast<unsigned char>(rest[0]) | static_cast<unsigned char>(rest[1]) << 8;
        rest.remove_prefix(2);
        const std::string_view bytes = rest.substr(0, length);
        rest.remove_prefix(bytes.size());
        QueryDatagram datagram;
        const char* why = nullptr;
        if (!ReadQueryDatagram(bytes, datagram, &why))
        {
            FUZZ_CHECK(why != nullptr);
            continue;
        }
        ReadWhole(datagram.m_Message);
        std::optional<std::string> whole;
        if (datagram.m_Split && split.Add(datagram, whole, &why) && whole)
            ReadWhole(*whole);
    }
    return 0;
}
