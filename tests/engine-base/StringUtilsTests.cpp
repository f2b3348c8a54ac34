/*
 * Table-driven checks of the StringUtils text helpers: trimming, trailing separators, character
 * replacement, splitting, tokenizing, integer and bool parsing, small formatters and the MD5
 * digest. Each row pairs an input with its exact expected output, and the input is streamed on
 * failure. Rows pin down edge cases callers rely on, such as what an output argument holds after a
 * failed parse or whether old tokens survive.
 */
#include <gtest/gtest.h>

#include "nrv/StringUtils.h"

using namespace nrv;
using namespace nrv::StringUtils;

TEST(StringUtils, TrimCharacters)
{
    // The set holds whitespace and both slash kinds; trimming touches only the ends, so the inner
    // space and the inner backslash survive.
    const char* folderSet = " \t\r\n\\/";
    const std::pair<const char*, const char*> cases[] = {
        {" \\/VorlundDedicatedServer/\\ \t", "VorlundDedicatedServer"},
        {"///", ""},
        {"", ""},
        {"a b", "a b"},
        {"\r\nx\\y\n", "x\\y"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(TrimCharacters(text, folderSet), expected) << text;
}

TEST(StringUtils, EnsureTrailingSeparator)
{
    // A trailing slash of either kind already counts as a separator, so no second one is added; an
    // empty path becomes the separator alone.
    EXPECT_EQ(EnsureTrailingSeparator("", '\\'), "\\");
    EXPECT_EQ(EnsureTrailingSeparator("/srv/a/", '\\'), "/srv/a/");
    EXPECT_EQ(EnsureTrailingSeparator("C:\\x\\", '/'), "C:\\x\\");
    EXPECT_EQ(EnsureTrailingSeparator("/srv/a", '/'), "/srv/a/");
}

TEST(StringUtils, ReplaceCharacterCounts)
{
    std::string text = "C:\\a\\b";
    // The return value is the number of characters replaced, and 0 when none match.
    EXPECT_EQ(ReplaceCharacter(text, '\\', '_'), 2u);
    EXPECT_EQ(text, "C:_a_b");
    EXPECT_EQ(ReplaceCharacter(text, '#', '_'), 0u);
}

TEST(StringUtils, SplitFirst)
{
    // SplitFirst returns the text before the first delimiter and leaves the rest, without the
    // delimiter, in its argument; with no delimiter it returns everything and empties the
    // argument, and a leading delimiter gives an empty first part.
    std::string text = "a b c";
    EXPECT_EQ(SplitFirst(text, ' '), "a");
    EXPECT_EQ(text, "b c");
    text = "abc";
    EXPECT_EQ(SplitFirst(text, ' '), "abc");
    EXPECT_EQ(text, "");
    text = "&x";
    EXPECT_EQ(SplitFirst(text, '&'), "");
    EXPECT_EQ(text, "x");
}

TEST(StringUtils, Tokenize)
{
    struct Case
    {
        const char* m_Text;
        const char* m_Delimiters;
        bool m_KeepEmpty;
        std::vector<String> m_Expected;
    };
    // Each delimiter character splits on its own. With m_KeepEmpty, empty pieces at the start and
    // between delimiters are kept but the trailing one is not, so ',1,,2,' gives four tokens
    // rather than five.
    const Case cases[] = {
        {",1,,2,", ",", false, {"1", "2"}},
        {",1,,2,", ",", true, {"", "1", "", "2"}},
        {"", ",", false, {}},
        {",,,", ",", false, {}},
        {"a b\tc", " \t", false, {"a", "b", "c"}},
        {"one", ",", false, {"one"}},
    };
    for (const Case& c : cases)
    {
        // The stale entry proves Tokenize clears its output before filling it, and the returned
        // count must equal the tokens stored.
        std::vector<String> tokens{"stale"};
        EXPECT_EQ(Tokenize(c.m_Text, c.m_Delimiters, tokens, c.m_KeepEmpty), c.m_Expected.size()) << c.m_Text;
        EXPECT_EQ(tokens, c.m_Expected) << c.m_Text;
    }
}

TEST(StringUtils, IntegerParsing)
{
    struct Case
    {
        const char* m_Text;
        bool m_IsInteger;
        bool m_Parses;
        uint32_t m_Unsigned;
        int32_t m_ToInteger;
    };
    // IsInteger and ParseUnsigned accept leading spaces and a sign but no trailing characters, and
    // on failure value keeps its 99. ToInteger takes the leading digits it can, 12 from 12x, and
    // both saturate to the int32 range; -1 parses as 4294967295 and the saturated negative as
    // 2147483648, the bit pattern of INT32_MIN.
    const Case cases[] = {
        {"", false, false, 99, 0},
        {" 7", true, true, 7, 7},
        {"12x", false, false, 99, 12},
        {"-1", true, true, 4294967295u, -1},
        {"+5", true, true, 5, 5},
        {"7 ", false, false, 99, 7},
        {" ", false, false, 99, 0},
        {"abc", false, false, 99, 0},
        {"99999999999", true, true, 2147483647u, 2147483647},
        {"-99999999999", true, true, 2147483648u, INT32_MIN},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(IsInteger(c.m_Text), c.m_IsInteger) << c.m_Text;
        uint32_t value = 99;
        EXPECT_EQ(ParseUnsigned(c.m_Text, value), c.m_Parses) << c.m_Text;
        EXPECT_EQ(value, c.m_Unsigned) << c.m_Text;
        EXPECT_EQ(ToInteger(c.m_Text), c.m_ToInteger) << c.m_Text;
    }
}

TEST(StringUtils, ParseBoolIsExact)
{
    // Only the exact spellings True, true and 1 are true; other case, padding or leading zeros are
    // false.
    for (const char* text : {"True", "true", "1"})
        EXPECT_TRUE(ParseBool(text)) << text;
    for (const char* text : {"TRUE", "yes", "", "01", " true"})
        EXPECT_FALSE(ParseBool(text)) << text;
}

TEST(StringUtils, SmallFormatters)
{
    EXPECT_EQ(ToString(0), "0");
    // ToString covers the largest uint64 value.
    EXPECT_EQ(ToString(18446744073709551615ULL), "18446744073709551615");
    // GetDirectoryPart cuts at the last slash of either kind and returns a name with no separator
    // unchanged.
    EXPECT_EQ(GetDirectoryPart("/opt/tovrin/tovrin"), "/opt/tovrin");
    EXPECT_EQ(GetDirectoryPart("C:\\Tools\\Tovrin.exe"), "C:\\Tools");
    EXPECT_EQ(GetDirectoryPart("tovrin"), "tovrin");
    // FormatPaddedInteger pads to the width with zeros or spaces, and width 0 adds no padding.
    EXPECT_EQ(FormatPaddedInteger(7, 3, true), "007");
    EXPECT_EQ(FormatPaddedInteger(7, 3, false), "  7");
    EXPECT_EQ(FormatPaddedInteger(-7, 0, true), "-7");
}

TEST(StringUtils, MD5MatchesRfc1321Suite)
{
    const std::pair<std::string, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(1'000'000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(MD5ToHex(text, false), expected) << text.substr(0, 16);
    EXPECT_EQ(MD5ToHex("abc", true), "900150983CD24FB0D6963F7D28E17F72");
}
