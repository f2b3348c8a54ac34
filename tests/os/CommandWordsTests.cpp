/*
 * Tests the shell-like word splitter and its quoter. SplitCommandWords breaks text into words by
 * shell quoting rules without expanding anything, and an optional flag reports whether every quote
 * was closed. QuoteCommandWord yields text that SplitCommandWords turns back into the same word.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/CommandWords.h"

namespace
{

// One table row: the input text, the words expected from it, and whether its quotes should be
// found closed.
struct SplitCase
{
    const char* text;
    std::vector<std::string> words;
    bool complete = true;
};

TEST(SplitCommandWords, FollowsShellQuotingWithoutExpansion)
{
    // Outside quotes a backslash escapes any character, removes a following newline and is kept
    // when it is last. In single quotes it is literal. In double quotes it escapes only ", \, $, `
    // and a newline and is otherwise kept. Adjacent quoted parts join into one word.
    const SplitCase cases[] = {
        {"", {}},
        {" \t\n ", {}},
        {" -MULTIHOME=192.168.1.20", {"-MULTIHOME=192.168.1.20"}},
        {"a  b\tc\nd", {"a", "b", "c", "d"}},
        {"'two words' \"and two\"", {"two words", "and two"}},
        {"''", {""}},
        {"a '' b", {"a", "", "b"}},
        {"\"\"x", {"x"}},
        {"pre'mid dle'post", {"premid dlepost"}},
        {"'a\\b' 'it''s'", {"a\\b", "its"}},
        {"\"q\\\"uote\" \"back\\\\slash\" \"\\$HOME\" \"\\`cmd\\`\"",
         {"q\"uote", "back\\slash", "$HOME", "`cmd`"}},
        {"\"keep \\n and \\a\"", {"keep \\n and \\a"}},
        {"\"joined\\\nline\"", {"joinedline"}},
        {"one\\ word \\'x\\' \\\\", {"one word", "'x'", "\\"}},
        {"split\\\nhere", {"splithere"}},
        {"trailing\\", {"trailing\\"}},
        // Nothing is expanded and no operator has a meaning.
        {"$HOME ~ *.pak $(id) `id` a;b c|d e&f <in >out #note",
         {"$HOME", "~", "*.pak", "$(id)", "`id`", "a;b", "c|d", "e&f", "<in", ">out", "#note"}},
        {"'unclosed one", {"unclosed one"}, false},
        {"\"unclosed \\\"two", {"unclosed \"two"}, false},
    };
    for (const SplitCase& test : cases)
    {
        // Starts as the opposite of the expected value, so the check proves SplitCommandWords
        // really writes the flag.
        bool complete = !test.complete;
        EXPECT_EQ(os::SplitCommandWords(test.text, &complete), test.words) << test.text;
        EXPECT_EQ(complete, test.complete) << test.text;
    }
}

TEST(SplitCommandWords, QuotedWordsComeBackUnchanged)
{
    const std::vector<std::string> words = {"plain",      "",          "it's", "a \"b\" c",
                                            "$x `y` \\z", "tab\there", "\n"};
    std::string line;
    for (const std::string& word : words)
        line += os::QuoteCommandWord(word) + " ";
    // The blank after the last word must not add an empty word at the end.
    EXPECT_EQ(os::SplitCommandWords(line), words);
}

} // namespace
