/*
 * Checks IniFile parsing against a table of texts, each naming the section and key to look up and
 * the expected value, or nullptr when the key should be absent. It also reads a file full of
 * repeated and emptied sections, and tests typed reads whose out-of-range or malformed values fall
 * back to the given default. Section and key names match regardless of case. A later definition of
 * a key replaces an earlier one, even across repeated section headers.
 */
#include <gtest/gtest.h>

#include "IniFile.h"

namespace
{
struct IniCase
{
    const char* m_Name;
    const char* m_Text;
    const char* m_Section;
    const char* m_Key;
    const char* m_Expected; // nullptr: not found
};

// Each m_Name must be a valid test name, because the instantiation below uses it as the case
// suffix. PortIsNotGameServerQueryPort shows that a key matches only as a whole name, never as the
// tail of a longer one.
const IniCase kCases[] = {
    {"RepeatedSectionsMerge", "[A]\nx=1\n[B]\ny=2\n[A]\nz=3\n", "A", "x", "1"},
    {"RepeatedSectionsMergeLater", "[A]\nx=1\n[B]\ny=2\n[A]\nz=3\n", "A", "z", "3"},
    {"LaterDefinitionWins", "[A]\nx=1\n[B]\nx=9\n[A]\nx=2\n", "A", "x", "2"},
    {"BlankLinesAndCrLf", "[A]\r\n\r\n\r\n  x = 5 \r\n\r\n", "A", "x", "5"},
    {"LoneCarriageReturns", "[A]\rx=6\r", "A", "x", "6"},
    {"NamesIgnoreCase", "[url]\nPORT=7\n", "URL", "Port", "7"},
    {"PortIsNotGameServerQueryPort", "[OnlineSubsystemSteam]\nGameServerQueryPort=27015\n",
     "OnlineSubsystemSteam", "Port", nullptr},
    {"KeyBeforeAnySectionIsNothing", "x=1\n[A]\n", "A", "x", nullptr},
    {"CommentsAreNothing", "[A]\n;x=1\n#x=2\n", "A", "x", nullptr},
    {"QuotesAreRemoved", "[A]\nName=\"My Server\"\n", "A", "Name", "My Server"},
    {"ValueKeepsLaterEquals", "[A]\nKey=a=b\n", "A", "Key", "a=b"},
    {"EmptyValue", "[A]\nKey=\n", "A", "Key", ""},
    {"ScriptSectionNames", "[/Script/Engine.GameSession]\nMaxPlayers=40\n", "/Script/Engine.GameSession",
     "MaxPlayers", "40"},
};

// Lets gtest print a failing case by its name instead of the raw bytes of the struct.
void PrintTo(const IniCase& test, std::ostream* out)
{
    *out << test.m_Name;
}

class IniFileCases : public ::testing::TestWithParam<IniCase>
{
};

TEST_P(IniFileCases, ReadsLikeTheGame)
{
    const IniCase& test = GetParam();
    standin::IniFile file;
    file.Parse(test.m_Text);
    auto value = file.Find(test.m_Section, test.m_Key);
    // The streamed *value is evaluated only when the expectation fails, that is, when a value
    // exists. value_or keeps a missing value from throwing and shows it as "<missing>".
    if (test.m_Expected == nullptr)
        EXPECT_FALSE(value.has_value()) << *value;
    else
        EXPECT_EQ(value.value_or("<missing>"), test.m_Expected);
}

// Names each instance after m_Name, e.g. Cases/IniFileCases.ReadsLikeTheGame/EmptyValue.
INSTANTIATE_TEST_SUITE_P(Cases, IniFileCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.m_Name); });

// Engine.ini after the launcher saved it three times: every older definition after the first header is an
// empty line, each save appended its header and key again.
const char* kRewrittenThreeTimes = "[URL]\r\n"
                                   "\r\n"
                                   "[OnlineSubsystem]\r\n"
                                   "\r\n"
                                   "[OnlineSubsystem]\r\n"
                                   "\r\n"
                                   "[URL]\r\n"
                                   "\r\n"
                                   "[OnlineSubsystem]\r\n"
                                   "\r\n"
                                   "[URL]\r\n"
                                   "\r\n"
                                   "[OnlineSubsystem]\r\n"
                                   "ServerName=Third Name\r\n"
                                   "[URL]\r\n"
                                   "Port=7300\r\n";

TEST(IniFile, ReadsAFileTheLauncherRewroteThreeTimes)
{
    standin::IniFile file;
    file.Parse(kRewrittenThreeTimes);
    // Only the last OnlineSubsystem and URL headers carry keys; the empty earlier ones add nothing
    // and take nothing away.
    EXPECT_EQ(file.GetString("OnlineSubsystem", "ServerName", "?"), "Third Name");
    // 7300 lies within 1..65534, so it is returned instead of the default 7777.
    EXPECT_EQ(file.GetInt("URL", "Port", 7777, 1, 65534), 7300);
}

TEST(IniFile, NumbersOutOfRangeOrMalformedFallBack)
{
    standin::IniFile file;
    file.Parse("[URL]\nPort=65535\n[G]\nMaxPlayers=abc\n[R]\nRconEnabled=TRUE\n");
    // 65535 is one above the maximum of 65534, so the default 7777 comes back. Likewise "abc" is
    // not a number, so the next read gives 30.
    EXPECT_EQ(file.GetInt("URL", "Port", 7777, 1, 65534), 7777);
    EXPECT_EQ(file.GetInt("G", "MaxPlayers", 30, 1, 70), 30);
    // "TRUE" counts as true, so boolean words are read regardless of case.
    EXPECT_TRUE(file.GetBool("R", "RconEnabled", false));
}
} // namespace
