// The reading of A2S answers: sound answers, and every kind of malformed one refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "QueryAnswers.h"

namespace
{
// Takes an explicit length, so embedded NUL bytes survive; building from a plain char pointer
// would stop at the first one.
std::string Bytes(const char* text, size_t size)
{
    return std::string(text, size);
}

// Writes the low `bytes` bytes of value, least significant first, and drops the rest.
// Int(0x04030201) gives 01 02 03 04, and Int(1, 2) gives 01 00.
std::string Int(uint32_t value, int bytes = 4)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// An A2S_INFO answer as the game's server sends it, after the four 0xFF.
std::string InfoMessage(const std::string& name = "Vorlund EU 1", int players = 3, int max = 30,
                        const std::string& extra = Bytes("\x80\x61\x1e", 3))
{
    // Player and max counts are cast to one char each. Passing an empty `extra` gives a message
    // that ends right after the version's NUL.
    return "I" + Bytes("\x11", 1) + name + '\0' + "Map" + '\0' + "Folder" + '\0' + "Game" + '\0' + Int(1, 2) +
           static_cast<char>(players) + static_cast<char>(max) + Bytes("\0dl\0\0", 5) + "1.0" + '\0' + extra;
}

// The count byte is written independently of names.size(), so a test can make them disagree. Each
// entry is a zero byte, the NUL-ended name, then four-byte score and time.
std::string PlayerMessage(uint8_t count, const std::vector<std::string>& names)
{
    std::string out = "D" + std::string(1, static_cast<char>(count));
    for (const std::string& name : names)
        out += Bytes("\0", 1) + name + '\0' + Int(7) + Int(0x42c80000); // score 7, 100.0 s
    return out;
}

// Split(9, 3, 0, p) puts 9 into the four id bytes and 3, 0 into the next two bytes. The payload
// follows a fixed two-byte field.
std::string Split(uint32_t id, int total, int number, const std::string& payload)
{
    return Bytes("\xFE\xFF\xFF\xFF", 4) + Int(id) + static_cast<char>(total) + static_cast<char>(number) +
           Int(1248, 2) + payload;
}
} // namespace

// For info the challenge is appended after the request's NUL, so the request grows from 25 to 29
// bytes. For players it replaces the four 0xFF bytes, so that request stays 9 bytes. 0x04030201 is
// sent as 01 02 03 04.
TEST(QueryAnswers, RequestsCarryTheChallengeWhereServersExpectIt)
{
    EXPECT_EQ(MakeInfoRequest(std::nullopt), Bytes("\xFF\xFF\xFF\xFFTSource Engine Query\0", 25));
    EXPECT_EQ(MakeInfoRequest(0x04030201),
              Bytes("\xFF\xFF\xFF\xFFTSource Engine Query\0\x01\x02\x03\x04", 29));
    EXPECT_EQ(MakePlayerRequest(std::nullopt), Bytes("\xFF\xFF\xFF\xFFU\xFF\xFF\xFF\xFF", 9));
    EXPECT_EQ(MakePlayerRequest(0x04030201), Bytes("\xFF\xFF\xFF\xFFU\x01\x02\x03\x04", 9));
}

TEST(QueryAnswers, ReadsInfoChallengeAndPlayers)
{
    QueryInfo info;
    const char* why = nullptr;
    ASSERT_TRUE(ParseInfo(InfoMessage(), info, &why)) << why;
    EXPECT_EQ(info.m_Name, "Vorlund EU 1");
    EXPECT_EQ(info.m_Players, 3);
    EXPECT_EQ(info.m_MaxPlayers, 30);
    EXPECT_EQ(info.m_Version, "1.0");
    // An old server ends before the extra data flag.
    ASSERT_TRUE(ParseInfo(InfoMessage("Old", 0, 10, ""), info, &why)) << why;

    uint32_t challenge = 0;
    // A challenge is "A" followed by exactly four bytes, read back little-endian. The short and
    // long cases below are refused.
    ASSERT_TRUE(ParseChallenge("A" + Int(0xDEADBEEF), challenge, &why));
    EXPECT_EQ(challenge, 0xDEADBEEFu);

    std::vector<QueryPlayer> players;
    ASSERT_TRUE(ParsePlayers(PlayerMessage(2, {"Aldric", "Brynja"}), players, &why)) << why;
    ASSERT_EQ(players.size(), 2u);
    EXPECT_EQ(players[1].m_Name, "Brynja");
    EXPECT_EQ(players[1].m_Score, 7);
    EXPECT_FLOAT_EQ(players[1].m_Seconds, 100.0f);
    // The vector held two players before this call and is empty after it, so a parse replaces the
    // vector's contents instead of appending.
    ASSERT_TRUE(ParsePlayers(PlayerMessage(0, {}), players, &why));
    EXPECT_TRUE(players.empty());
}

TEST(QueryAnswers, RefusesMalformedAnswers)
{
    // The info cases cut this message: find("Game") + 5 ends just after "Game" and its NUL, and
    // size() - 4 drops the three extra bytes and the version's NUL.
    const std::string info = InfoMessage();
    // m_Kind picks the parser: 'I' for info, 'A' for challenge, anything else for players. For
    // players, substr(0, 4) stops inside the name "a", and substr(0, 10) keeps one byte of the
    // time.
    struct Case
    {
        const char* m_What;
        std::string m_Message;
        char m_Kind;
    } cases[] = {
        {"empty", "", 'I'},
        {"info of the wrong kind", "X" + info.substr(1), 'I'},
        {"a challenge where info was read", "A" + Int(1), 'I'},
        {"info cut in its name", info.substr(0, 5), 'I'},
        {"info cut before its counts", info.substr(0, info.find("Game") + 5), 'I'},
        {"info without its version's end", info.substr(0, info.size() - 4), 'I'},
        {"info whose extra data is short", InfoMessage("x", 1, 2, Bytes("\x80\x61", 2)), 'I'},
        {"info with bytes after its extra data", InfoMessage("x", 1, 2, Bytes("\x00zz", 3)), 'I'},
        {"short challenge", "A" + Int(1, 3), 'A'},
        {"long challenge", "A" + Int(1) + "x", 'A'},
        {"players fewer than counted", PlayerMessage(3, {"a", "b"}), 'D'},
        {"players more than counted", PlayerMessage(1, {"a", "b"}), 'D'},
        {"player name without its end", PlayerMessage(1, {"a"}).substr(0, 4), 'D'},
        {"player entry cut in its time", PlayerMessage(1, {"a"}).substr(0, 10), 'D'},
    };
    // Each case gets fresh outputs, so nothing left over from an earlier case can satisfy or spoil
    // the checks.
    for (const Case& c : cases)
    {
        const char* why = nullptr;
        QueryInfo info;
        std::vector<QueryPlayer> players;
        uint32_t challenge = 0;
        const bool read = c.m_Kind == 'I'   ? ParseInfo(c.m_Message, info, &why)
                          : c.m_Kind == 'A' ? ParseChallenge(c.m_Message, challenge, &why)
                                            : ParsePlayers(c.m_Message, players, &why);
        EXPECT_FALSE(read) << c.m_What;
        EXPECT_NE(why, nullptr) << c.m_What;
        // Even a players parse that fails partway, such as after "a" and "b" of a count of 3, must
        // leave the vector empty.
        EXPECT_TRUE(players.empty()) << c.m_What;
    }
}

TEST(QueryAnswers, ReadsDatagramsAndRefusesBadHeaders)
{
    QueryDatagram datagram;
    const char* why = nullptr;
    // A datagram that starts with four 0xFF bytes is whole: it is not split, and its message is
    // everything after those four bytes.
    ASSERT_TRUE(ReadQueryDatagram(Bytes("\xFF\xFF\xFF\xFF", 4) + "A" + Int(5), datagram, &why));
    EXPECT_FALSE(datagram.m_Split);
    EXPECT_EQ(datagram.m_Message, "A" + Int(5));

    // Piece numbers must lie below the total, so Split(1, 2, 2) is refused, and a total of 0 is
    // refused as well.
    for (const std::string& bad : {std::string(), Bytes("\xFF\xFF\xFF\xFF", 4), std::string("garbage!"),
                                   Bytes("\xFE\xFF\xFF\xFF\x01\x00", 6),      // short split header
                                   Split(0x80000001, 2, 0, "x"),              // compressed
                                   Split(1, 2, 2, "x"), Split(1, 0, 0, "x")}) // out of range
        EXPECT_FALSE(ReadQueryDatagram(bad, datagram, &why)) << testing::PrintToString(bad);
}

TEST(QueryAnswers, JoinsSplitAnswersInAnyOrder)
{
    const std::string whole = Bytes("\xFF\xFF\xFF\xFF", 4) + InfoMessage();
    SplitAnswers split;
    std::optional<std::string> joined;
    const char* why = nullptr;
    QueryDatagram pieces[3];
    // The whole answer, four 0xFF bytes included, is cut into 20, 20 and the rest under id 9.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(ReadQueryDatagram(Split(9, 3, i, whole.substr(i * 20, i == 2 ? std::string::npos : 20)),
                                      pieces[i], &why));
    // Pieces 2 and 0 arrive first and produce nothing. Only the last missing piece yields the
    // joined answer, which comes back without its four-byte header.
    for (int i : {2, 0})
    {
        ASSERT_TRUE(split.Add(pieces[i], joined, &why));
        EXPECT_FALSE(joined);
    }
    ASSERT_TRUE(split.Add(pieces[1], joined, &why));
    ASSERT_TRUE(joined);
    EXPECT_EQ(*joined, InfoMessage());
}

TEST(QueryAnswers, RefusesSplitPiecesThatDoNotFitOrFlood)
{
    SplitAnswers split;
    std::optional<std::string> joined;
    const char* why = nullptr;
    QueryDatagram piece;
    ASSERT_TRUE(ReadQueryDatagram(Split(1, 2, 0, "x"), piece, &why));
    ASSERT_TRUE(split.Add(piece, joined, &why));
    // Id 1 is still open with a total of 2, so a piece claiming a total of 3 for it is refused.
    ASSERT_TRUE(ReadQueryDatagram(Split(1, 3, 1, "y"), piece, &why));
    EXPECT_FALSE(split.Add(piece, joined, &why)) << "another total for the same answer";

    ASSERT_TRUE(ReadQueryDatagram(Split(2, 200, 0, "x"), piece, &why));
    EXPECT_FALSE(split.Add(piece, joined, &why)) << "more pieces than any answer needs";

    // Each of these ids gets one of its two pieces, so all stay open. Add's result is not checked
    // here, because id 1 may still hold a slot and the last of these may already be refused.
    for (uint32_t id = 10; id < 10 + SplitAnswers::c_MaxOpen; ++id)
    {
        ASSERT_TRUE(ReadQueryDatagram(Split(id, 2, 0, "x"), piece, &why));
        split.Add(piece, joined, &why);
    }
    ASSERT_TRUE(ReadQueryDatagram(Split(99, 2, 0, "x"), piece, &why));
    EXPECT_FALSE(split.Add(piece, joined, &why)) << "too many answers in the making";

    // Whole, but not an answer.
    SplitAnswers fresh;
    // A one-piece answer completes at once, but its payload lacks the four 0xFF bytes, so Add
    // fails and sets nothing.
    ASSERT_TRUE(ReadQueryDatagram(Split(5, 1, 0, "noheader"), piece, &why));
    EXPECT_FALSE(fresh.Add(piece, joined, &why));
    EXPECT_FALSE(joined);
}
