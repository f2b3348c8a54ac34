// The request line and the status answer, as pure functions.
#include <gtest/gtest.h>

#include "ControlChannel.h"
#include "ControlProtocol.h"

namespace
{

// One row of the parameter table: the raw request line and what ParseControlRequest must give for
// it. On a row with an error start, only the error is compared, so its command, argument and JSON
// flag are filler.
struct RequestCase
{
    const char* m_Line;
    ControlCommand m_Command;
    const char* m_Argument;
    // Set only by the "status --json" row of this table.
    bool m_Json;
    const char* m_ErrorStart; // empty: the request is sound
};

class ControlRequestParsing : public ::testing::TestWithParam<RequestCase>
{
};

// The error is matched by its start only, so the parser may add detail after the fixed opening
// without breaking the row.
TEST_P(ControlRequestParsing, CommandArgumentOrError)
{
    const RequestCase& expected = GetParam();
    const ParsedControlRequest parsed = ParseControlRequest(expected.m_Line);
    // A nonempty m_ErrorStart marks a rejected line: the parsed fields are then not checked at
    // all.
    if (*expected.m_ErrorStart != '\0')
    {
        // Streaming m_Error shows the actual message when the start does not match.
        EXPECT_TRUE(parsed.m_Error.starts_with(expected.m_ErrorStart)) << parsed.m_Error;
        return;
    }
    // A sound request must leave the error exactly empty; any error text fails here before the
    // fields are compared.
    EXPECT_EQ(parsed.m_Error, "");
    EXPECT_EQ(parsed.m_Command, expected.m_Command);
    EXPECT_EQ(parsed.m_Argument, expected.m_Argument);
    EXPECT_EQ(parsed.m_Json, expected.m_Json);
}

// The rows cover each command word once, the --json flag and broadcast's free text. The rejections
// are an empty line, a word in other case ("STATUS" is unknown, so matching is case-sensitive),
// any argument on a command that takes none (even the lone trailing blank of "stop "), a broadcast
// of blanks only, and control bytes inside the text, where even a tab is refused. An unknown word
// is quoted in the error up to its first blank, as the last row shows.
INSTANTIATE_TEST_SUITE_P(
    Lines, ControlRequestParsing,
    ::testing::Values(
        RequestCase{"status", ControlCommand::e_Status, "", false, ""},
        RequestCase{"status --json", ControlCommand::e_Status, "", true, ""},
        RequestCase{"start", ControlCommand::e_Start, "", false, ""},
        RequestCase{"stop", ControlCommand::e_Stop, "", false, ""},
        RequestCase{"restart", ControlCommand::e_Restart, "", false, ""},
        RequestCase{"backup", ControlCommand::e_Backup, "", false, ""},
        RequestCase{"reload", ControlCommand::e_Reload, "", false, ""},
        // The text goes as typed, inner blanks, quotes and non-ASCII included.
        RequestCase{"broadcast Restart in  5 'min' \"now\" \xC3\xA4", ControlCommand::e_Broadcast,
                    "Restart in  5 'min' \"now\" \xC3\xA4", false, ""},
        RequestCase{"broadcast", ControlCommand::e_Broadcast, "", false, "broadcast needs the text"},
        RequestCase{"broadcast    ", ControlCommand::e_Broadcast, "", false, "broadcast needs the text"},
        RequestCase{"", ControlCommand::e_Status, "", false, "Empty request"},
        RequestCase{"STATUS", ControlCommand::e_Status, "", false, "Unknown request 'STATUS'"},
        RequestCase{"status now", ControlCommand::e_Status, "", false, "status takes no argument"},
        RequestCase{"start --force", ControlCommand::e_Start, "", false, "start takes no argument"},
        RequestCase{"stop ", ControlCommand::e_Stop, "", false, "stop takes no argument"},
        RequestCase{"broadcast a\tb", ControlCommand::e_Broadcast, "", false, "The request holds a control"},
        RequestCase{"broadcast a\x1b[2Jb", ControlCommand::e_Broadcast, "", false,
                    "The request holds a control"},
        RequestCase{"rm -rf /", ControlCommand::e_Status, "", false, "Unknown request 'rm'"}));

// The text form writes one "Label: value" line per figure that is set, in a fixed order, and
// leaves out the rest. The running case has no restart, so that line is absent and the PID comes
// last. m_UptimeSeconds is not printed; the uptime line takes the ready-made m_Uptime string. A
// line break inside the version becomes '?', so a value never starts a line of its own.
TEST(ControlStatusFormat, TextShowsOnlyKnownFiguresOnOneLineEach)
{
    ControlStatus stopped;
    stopped.m_State = "Server is not running";
    stopped.m_Restart = "Auto restart disabled";
    EXPECT_EQ(FormatStatusText(stopped), "State: Server is not running\nRestart: Auto restart disabled\n");

    ControlStatus running;
    running.m_State = "Game server is running";
    running.m_Running = true;
    running.m_Pid = 4321;
    running.m_UptimeSeconds = 65;
    running.m_Uptime = "1 minute, 5 seconds";
    running.m_Memory = "1.50GB (Peak:1.62GB)";
    running.m_Version = "60017/Line\nbreak";
    EXPECT_EQ(FormatStatusText(running),
              "State: Game server is running\nServer uptime: 1 minute, 5 seconds\n"
              "Memory usage: 1.50GB (Peak:1.62GB)\nServer version: 60017/Line?break\n"
              "Server PID: 4321\n");
}

// The JSON form writes all twenty keys in one fixed order in both cases, unset ones as null, and
// ends with a line end. "running" is a plain bool, so it shows false rather than null when not
// set.
TEST(ControlStatusFormat, JsonHasEveryFieldUnknownOnesNull)
{
    ControlStatus stopped;
    stopped.m_State = "Server is not running";
    EXPECT_EQ(FormatStatusJson(stopped),
              "{\"state\":\"Server is not running\",\"restart\":null,\"running\":false,\"pid\":null,"
              "\"uptime_seconds\":null,\"uptime\":null,\"memory_bytes\":null,\"peak_memory_bytes\":null,"
              "\"memory\":null,\"version\":null,"
              "\"answering\":null,\"last_answer_seconds\":null,\"players\":null,\"max_players\":null,"
              "\"server_name\":null,\"build_installed\":null,\"build_available\":null,\"update_due\":null,"
              "\"mods_outdated\":null,\"mods_unknown\":null}\n");

    // Every field but build_available is set: false and an empty list stay distinct from null,
    // numbers go bare, and the quotes in the server name are escaped with backslashes.
    ControlStatus running;
    running.m_State = "Game server is running";
    running.m_Restart = "Restart in 5 hours";
    running.m_Running = true;
    running.m_Pid = 77;
    running.m_UptimeSeconds = 3;
    running.m_Uptime = "3 seconds";
    running.m_MemoryBytes = 1024;
    running.m_PeakMemoryBytes = 2048;
    running.m_Memory = "1.00KB (Peak:2.00KB)";
    running.m_Version = "1/a";
    running.m_Answering = false;
    running.m_LastAnswerSeconds = 40;
    running.m_Players = 3;
    running.m_MaxPlayers = 30;
    running.m_ServerName = "My \"Server\"";
    running.m_BuildInstalled = 123;
    running.m_UpdateDue = true;
    running.m_ModsOutdated = std::vector<std::string>{"123456", "234567"};
    running.m_ModsUnknown = std::vector<std::string>{};
    EXPECT_EQ(FormatStatusJson(running),
              "{\"state\":\"Game server is running\",\"restart\":\"Restart in 5 hours\",\"running\":true,"
              "\"pid\":77,\"uptime_seconds\":3,\"uptime\":\"3 seconds\",\"memory_bytes\":1024,"
              "\"peak_memory_bytes\":2048,\"memory\":\"1.00KB (Peak:2.00KB)\",\"version\":\"1/a\","
              "\"answering\":false,\"last_answer_seconds\":40,\"players\":3,\"max_players\":30,"
              "\"server_name\":\"My \\\"Server\\\"\",\"build_installed\":123,\"build_available\":null,"
              "\"update_due\":true,\"mods_outdated\":[\"123456\",\"234567\"],\"mods_unknown\":[]}\n");
}

// A version read from the server's library may hold any bytes; the object must stay valid JSON.
TEST(ControlStatusFormat, JsonStringsEscapeControlsAndReplaceBrokenUtf8)
{
    // A quote and a backslash each get a backslash before them, and the result is wrapped in
    // quotes.
    EXPECT_EQ(JsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(JsonString(std::string("t\tn\nz\0e", 7)), "\"t\\u0009n\\u000az\\u0000e\"");
    // Well-formed multibyte sequences pass through as raw bytes, unescaped.
    EXPECT_EQ(JsonString("\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"), "\"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\"");
    EXPECT_EQ(JsonString("\xFF"), "\"\\ufffd\"");
    EXPECT_EQ(JsonString("\xC3"), "\"\\ufffd\"");                       // cut short
    // An overlong form is not merged into one replacement: each of its two bytes gets its own.
    EXPECT_EQ(JsonString("\xC0\xAF"), "\"\\ufffd\\ufffd\"");            // overlong '/'
    // All three bytes of the encoded surrogate are replaced one by one.
    EXPECT_EQ(JsonString("\xED\xA0\x80"), "\"\\ufffd\\ufffd\\ufffd\""); // a surrogate
    // DEL is escaped as well, although JSON would allow it raw.
    EXPECT_EQ(JsonString("\x7F"), "\"\\u007f\"");
}

// What `tovrin ctl` prints comes from whoever answers on the socket: it must not drive the terminal.
TEST(ControlAnswerPrint, ControlCharactersAreEscapedLinesAndTextStay)
{
    const std::pair<std::string, std::string> cases[] = {
        {"State: running\n\tpid 7\n", "State: running\n\tpid 7\n"},
        {"\x1B]0;owned\x07title", "\\x1b]0;owned\\x07title"},
        {"\x1B[2Jcleared\r\n", "\\x1b[2Jcleared\\x0d\n"},
        {std::string("nul\0del\x7F", 8), "nul\\x00del\\x7f"},
        {"\xC2\x9B"
         "2J C1 CSI",
         "\\u009b2J C1 CSI"},
        {"\x9B"
         "2J raw byte",
         "\\x9b2J raw byte"},
        {"\xC3\xA4\xC2\xA0\xE2\x82\xAC", "\xC3\xA4\xC2\xA0\xE2\x82\xAC"}, // ä, no-break space, €
    };
    for (const auto& [text, printed] : cases)
        EXPECT_EQ(EscapeControlCharacters(text), printed) << text;
}

// The wire answer is a first line of OK or ERROR followed by the text. A line end is added only
// when the text lacks one ("done" gets one, "no\n" does not), and an empty text adds nothing after
// "OK\n".
TEST(ControlAnswerWire, FirstLineSaysOkOrError)
{
    EXPECT_EQ(EncodeControlAnswer({true, "done"}), "OK\ndone\n");
    EXPECT_EQ(EncodeControlAnswer({false, "no\n"}), "ERROR\nno\n");
    EXPECT_EQ(EncodeControlAnswer({true, ""}), "OK\n");
    ControlAnswer answer;
    // Decoding splits at the first line end, and the text keeps its own trailing line end
    // ("why\n").
    ASSERT_TRUE(DecodeControlAnswer("ERROR\nwhy\n", answer));
    EXPECT_FALSE(answer.m_Ok);
    EXPECT_EQ(answer.m_Text, "why\n");
    // Decoding fails without a line end after the word, on any other first line and on empty
    // input; after a failed decode the answer object is not checked.
    EXPECT_FALSE(DecodeControlAnswer("OK", answer));
    EXPECT_FALSE(DecodeControlAnswer("HTTP/1.1 200 OK\n", answer));
    EXPECT_FALSE(DecodeControlAnswer("", answer));
}

} // namespace
