#include <clocale>
#include <cwctype>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "CaseMapping.h"
#include "IniSearch.h"

namespace
{

struct FindCase
{
    const char* m_Name;
    IniNameKind m_Kind;
    const char* m_Text;
    size_t m_Expected; // c_IniNotFound when the name must not be found
};

class FindTest : public testing::TestWithParam<FindCase>
{
};

TEST_P(FindTest, FindsOnlyRealDefinitions)
{
    const FindCase& c = GetParam();
    EXPECT_EQ(IniNeedle(c.m_Name, c.m_Kind).FindIn(c.m_Text, 0), c.m_Expected) << c.m_Text;
}

constexpr auto e_Key = IniNameKind::e_Key;
constexpr auto e_Header = IniNameKind::e_Header;
constexpr size_t e_No = c_IniNotFound;

INSTANTIATE_TEST_SUITE_P(
    Keys, FindTest,
    testing::Values(FindCase{"Port", e_Key, "Port=7777", 0}, FindCase{"Port", e_Key, "  \tPort \t= 7777", 3},
                    FindCase{"Port", e_Key, "GameServerQueryPort=27015\r\nPort=7777", 27},
                    FindCase{"Port", e_Key, "GameServerQueryPort=27015", e_No},
                    FindCase{"Port", e_Key, "ServerName=My Port=Best\r\n", e_No},
                    FindCase{"Port", e_Key, "Ports=1\nPort", e_No},
                    FindCase{"Port", e_Key, "Port\r\n=1", e_No}, FindCase{"Port", e_Key, "x\rPORT=1", 2},
                    FindCase{"Port", e_Key, "x\n\nport=1", 3},
                    FindCase{"Port", e_Key, "\xEF\xBB\xBFPort=1", 3},
                    FindCase{"Port", e_Key, "\xBFPort=1", e_No}, FindCase{"", e_Key, "=1", e_No},
                    // Long enough to go through the block scan, with a near miss in every block.
                    FindCase{"serverRegion", e_Key,
                             "[ServerSettings]\r\nAdminPassword=serverRegion=1\r\nserverRegionX=2\r\n"
                             "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n  SERVERREGION =3\r\n",
                             83}));

INSTANTIATE_TEST_SUITE_P(Headers, FindTest,
                         testing::Values(FindCase{"[URL]", e_Header, "[URL]", 0},
                                         FindCase{"[URL]", e_Header, "ServerName=[URL]\r\n [url] \r\n", 19},
                                         FindCase{"[URL]", e_Header, "ServerName=\r\n[URL]x\r\n", e_No},
                                         FindCase{"[URL]", e_Header, "[URL] ;note\r\n", e_No},
                                         FindCase{"[URL]", e_Header, "[/Script/URL]\r\n", e_No},
                                         FindCase{"[RconPlugin]", e_Header, "\r\n\t[RCONPLUGIN]\t\r\n", 3}));

// Case-insensitive by characters: multi-byte letters fold, and letters whose capital is plain ASCII match it.
INSTANTIATE_TEST_SUITE_P(
    Characters, FindTest,
    testing::Values(FindCase{"Größe", e_Key, "GRÖßE=1", 0}, FindCase{"Σκοπός", e_Key, "x=1\nΣΚΟΠΌΣ=1", 4},
                    FindCase{"Порт", e_Key, "ПОРТ=1", 0}, FindCase{"Порт", e_Key, "ПОРЬ=1", e_No},
                    FindCase{"Title", e_Key, "tıtle=1", 0}, FindCase{"Size", e_Key, "ſize=1", 0},
                    FindCase{"Ab", e_Key, "a\xC3=1\nab=2", 5}, FindCase{"a\xC3", e_Key, "A\xC3=1", 0},
                    FindCase{"a\xC3", e_Key, "A\xC4=1", e_No}));

TEST(IniSearch, SearchStartsAtTheGivenPosition)
{
    std::string text = "K=1\r\n[S]\r\nK=2\r\n";
    IniNeedle key("K", e_Key);
    EXPECT_EQ(key.FindIn(text, 0), 0u);
    EXPECT_EQ(key.FindIn(text, 1), 10u);
    EXPECT_EQ(key.FindIn(text, 11), e_No);
}

// The fast scan works on 64-byte chunks: a definition must be found wherever it falls against their borders,
// behind near misses (a lead byte after a blank, a line start with another letter) in every chunk.
TEST(IniSearch, FindsAtEveryOffset)
{
    const std::pair<const char*, const char*> names[] = {
        {"Key", "kEY"}, {"Index", "\xC4\xB1ndex"}, {"[S]", "[s]"}};
    for (auto [name, spelling] : names)
    {
        IniNeedle needle(name, name[0] == '[' ? e_Header : e_Key);
        std::string ending = std::string(spelling) + (name[0] == '[' ? "\r\n" : "=1\r\n");
        for (size_t offset = 0; offset < 200; ++offset)
        {
            std::string text;
            while (text.size() < offset)
                text += std::string(" k [\r\n", std::min<size_t>(6, offset - text.size()));
            text += "\n" + ending;
            EXPECT_EQ(needle.FindIn(text, 0), offset + 1) << name << " at " << offset;
            text.insert(offset + 1, "Z");
            EXPECT_EQ(needle.FindIn(text, 0), e_No) << name << " at " << offset;
        }
    }
}

TEST(IniSearch, EraseLeavesTheLinesAndTouchesNothingElse)
{
    std::string text = "[URL]\r\nPort=1\r\nGameServerQueryPort=2\r\n  port = 3\nServerName=Port=4\rPort";
    EXPECT_EQ(EraseIniDefinitions(text, IniNeedle("Port", e_Key), 0), 2u);
    EXPECT_EQ(text, "[URL]\r\n\r\nGameServerQueryPort=2\r\n  \nServerName=Port=4\rPort");
    EXPECT_EQ(EraseIniDefinitions(text, IniNeedle("Port", e_Key), 0), 0u);
}

TEST(IniSearch, EraseStartsAtTheGivenPosition)
{
    std::string text = "K=1\n[S]\nK=2\nK=3";
    EXPECT_EQ(EraseIniDefinitions(text, IniNeedle("K", e_Key), 4), 2u);
    EXPECT_EQ(text, "K=1\n[S]\n\n");
}

// A name holding a line break: each definition ends at the line end after the name, so the erase moves on.
TEST(IniSearch, EraseOfANameWithALineBreakEnds)
{
    std::string text = "\n\r=1\n\r=2\nB";
    EXPECT_EQ(EraseIniDefinitions(text, IniNeedle("\r", e_Key), 0), 2u);
    EXPECT_EQ(text, "\n\n\nB");
}

TEST(IniSearch, StrayBytesAreCharactersOfTheirOwn)
{
    const char text[] = "\xE2\x82=1";
    uint32_t codePoint = 0;
    EXPECT_EQ(DecodeCharacter(text, text + 4, codePoint), 1u);
    EXPECT_EQ(codePoint, c_StrayByteBase + 0xE2);
    EXPECT_EQ(ToUpperCodePoint(codePoint), codePoint);
    const char overlong[] = "\xC0\xAF";
    EXPECT_EQ(DecodeCharacter(overlong, overlong + 2, codePoint), 1u);
    const char euro[] = "\xE2\x82\xAC";
    EXPECT_EQ(DecodeCharacter(euro, euro + 3, codePoint), 3u);
    EXPECT_EQ(codePoint, 0x20ACu);
}

// The built-in table must agree with the C library's mapping in a UTF-8 locale, for every code point, while
// the process itself stays in the "C" locale.
TEST(CaseMapping, AgreesWithTheCLibrary)
{
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    size_t mismatches = 0;
    for (uint32_t codePoint = 0; codePoint <= 0x10FFFF; ++codePoint)
    {
        if (ToUpperCodePoint(codePoint) != static_cast<uint32_t>(std::towupper(codePoint)))
            ++mismatches;
    }
    std::setlocale(LC_CTYPE, "C");
    EXPECT_EQ(mismatches, 0u);
}

} // namespace
