// Line building, the line prefix, the code-name table and level masks.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <regex>

#include "nrv/LogAppender.h"
#include "nrv/Thread.h"

#include "FrameTestSupport.h"

using namespace nrv;
using frametest::MakeUtc;
using frametest::ScopedCapture;

namespace
{
// A fixed time of 09:26:27.042 UTC and thread id 5120, so prefixes can be compared exactly.
LogEntry MakeEntry(DebugLevel level, CodeNames category, std::string message)
{
    LogEntry entry;
    entry.m_Time = MakeUtc(2018, 10, 15, 9, 26, 27, 42);
    entry.m_Message = std::move(message);
    entry.m_Debuglevel = level;
    entry.m_Category = category;
    entry.m_ThreadId = 5120;
    return entry;
}
} // namespace

TEST(LogLine, BuildsLevelCategoryMessageAndEnding)
{
    struct Case
    {
        DebugLevel m_Level;
        int32_t m_Category;
        const char* m_Message;
        const char* m_Expected;
    };
    // "\r\n" is added unless the message already ends in "\n"; an embedded "\r\n" is kept and one
    // is still added; e_Root shows a bracketed placeholder instead of a name; index 300 has no
    // name and shows as Code300; "%s" in a message stays because the message is not a format.
    const Case cases[] = {
        {e_Important, e_Tovrin, "Tovrin Started", "IMPORTANT: Tovrin - Tovrin Started\r\n"},
        {e_DataError, e_Root, "no category", "DATAERROR: [NOCATEGORYPLEASEFIXMENOW] no category\r\n"},
        {e_Info0, e_IOFIle, "ends in a break\n", "INFO0: IOFIle - ends in a break\n"},
        {e_CodeWarning, e_Threads, "", "CODEWARNING: Threads - \r\n"},
        {e_DataWarning, e_WatchDog, "a\r\nb", "DATAWARNING: WatchDog - a\r\nb\r\n"},
        {e_CodeError, static_cast<CodeNames>(300), "m", "CODEERROR: Code300 - m\r\n"},
        {e_Info2, e_Initialization, "%s stays", "INFO2: Initialization - %s stays\r\n"},
    };
    // One string reused for every row; each call replaces its content.
    std::string line;
    for (const Case& c : cases)
    {
        ASSERT_TRUE(
            BuildLogLine(MakeEntry(c.m_Level, static_cast<CodeNames>(c.m_Category), c.m_Message), line));
        EXPECT_EQ(line, c.m_Expected);
    }
}

TEST(LogLine, LongMessageIsCutToFitTheBuffer)
{
    std::string line;
    ASSERT_TRUE(BuildLogLine(MakeEntry(e_Important, e_Tovrin, std::string(20000, 'a')), line));
    // The cut line fills the buffer except for one byte.
    EXPECT_EQ(line.size(), e_LogLineBufferSize - 1); // and the terminating zero
    EXPECT_EQ(line.rfind("IMPORTANT: Tovrin - aaaa", 0), 0u);
    // A cut message ends in "..." before the line ending.
    EXPECT_EQ(line.substr(line.size() - 6), "a...\r\n");

    // A message that just fits is left whole.
    const std::string prefix = "IMPORTANT: Tovrin - ";
    // Buffer size less 1, less the 20-byte prefix, less 2 for "\r\n": the longest message left
    // whole.
    const std::string fits(e_LogLineBufferSize - 1 - prefix.size() - 2, 'b');
    ASSERT_TRUE(BuildLogLine(MakeEntry(e_Important, e_Tovrin, fits), line));
    EXPECT_EQ(line, prefix + fits + "\r\n");
}

TEST(LogLine, CutNeverSplitsAUtf8Character)
{
    // 20,000 bytes of two-byte characters, far more than the buffer holds.
    std::string message;
    for (int i = 0; i < 10000; ++i)
        message += "\xc3\xa9"; // é
    std::string line;
    ASSERT_TRUE(BuildLogLine(MakeEntry(e_Important, e_Tovrin, message), line));
    const std::string prefix = "IMPORTANT: Tovrin - ";
    // Strips the 20-byte prefix and the 5 bytes "...\r\n" at the end; what is left must be whole
    // pairs, ending in a complete character.
    const std::string kept = line.substr(prefix.size(), line.size() - prefix.size() - 5);
    EXPECT_EQ(kept.size() % 2, 0u);
    EXPECT_EQ(kept.substr(kept.size() - 2), "\xc3\xa9");
    EXPECT_LE(line.size(), e_LogLineBufferSize - 1);
}

TEST(LogLine, LevelOutsideTheTableBuildsNothing)
{
    std::string line = "old";
    // Level 8 lies past the level table: the call returns false and clears what the string held.
    EXPECT_FALSE(BuildLogLine(MakeEntry(static_cast<DebugLevel>(8), e_Tovrin, "x"), line));
    EXPECT_TRUE(line.empty());
}

TEST(LogLine, FilePrefixIsExact)
{
    const LogEntry entry = MakeEntry(e_Important, e_Tovrin, "Tovrin Started");
    // The milliseconds are padded to three digits (42 gives 042), the second argument 0 appears as
    // #0, and the thread id is 5120.
    EXPECT_EQ(LogFileAppender::FormatPrefix(entry, 0), "[2018-10-15 09:26:27.042 #0] [SGID:0; TID:5120] ");
}

TEST(CodeNameTable, NamedIndicesAndPlaceholders)
{
    struct Case
    {
        int32_t m_Index;
        const char* m_Name;
        int32_t m_Parent;
    };
    // Each row gives an index, its name and its parent; Root has none (-1), Initialization's
    // parent is Core (11), and an index without a name reads "Code" plus three digits (1 gives
    // Code001, 620 gives Code620).
    const Case cases[] = {
        {0, "Root", -1},          {11, "Core", 0},          {12, "Initialization", 11},
        {13, "ErrorHandling", 0}, {21, "Configuration", 0}, {51, "WatchDog", 0},
        {75, "StdErr", 0},        {76, "StdOut", 0},        {77, "Main", 0},
        {127, "BugReport", 0},    {193, "DeltaTimer", 0},   {414, "IOFIle", 0},
        {535, "Server", 0},       {577, "URLWrapper", 0},   {605, "CrashReporter", 0},
        {606, "Tovrin", 0},       {619, "Threads", 0},      {1, "Code001", 0},
        {620, "Code620", 0},
    };
    for (const Case& c : cases)
    {
        EXPECT_STREQ(GetCodeNameEntry(c.m_Index).m_Name, c.m_Name) << c.m_Index;
        EXPECT_EQ(GetCodeNameEntry(c.m_Index).m_Parent, c.m_Parent) << c.m_Index;
    }
    // 621 entries, indices 0 to 620.
    EXPECT_EQ(e_CodeNamesCount, 621);
    EXPECT_STREQ(g_InfoLevelDisplay[e_Important].m_Name, "IMPORTANT");
    EXPECT_EQ(g_InfoLevelDisplay[e_DataWarning].m_ConsoleColour, 6);
}

TEST(LogLevels, MasksInheritFromTheParent)
{
    LogContext& context = LogContext::Get();
    ASSERT_TRUE(context.IsInitialized());
    // All eight level bits are on at the root.
    EXPECT_EQ(context.GetLevelMask(e_Root), 0xffu);

    // Core keeps only the Important bit.
    context.SetLevelMask(e_Core, 1u << e_Important);
    struct Case
    {
        DebugLevel m_Level;
        CodeNames m_Category;
        bool m_Enabled;
    };
    // Initialization takes the mask of its parent Core, while Tovrin, whose parent is Root, keeps
    // every level.
    const Case withCoreMask[] = {
        {e_Important, e_Core, true},
        {e_Info0, e_Core, false},
        {e_Important, e_Initialization, true},
        {e_CodeError, e_Initialization, false},
        {e_Info0, e_Tovrin, true},
    };
    for (const Case& c : withCoreMask)
        EXPECT_EQ(context.IsEnabled(c.m_Level, c.m_Category), c.m_Enabled)
            << c.m_Level << " " << c.m_Category;

    // With Root cleared, Tovrin loses every level while Initialization still follows Core's mask.
    context.SetLevelMask(e_Root, 0);
    EXPECT_FALSE(context.IsEnabled(e_Important, e_Tovrin));
    EXPECT_TRUE(context.IsEnabled(e_Important, e_Initialization));

    context.SetLevelMask(e_Root, 0xff);
    // A 0 on Core lets Initialization inherit Root's full mask again, whereas the 0 on Root above
    // turned levels off.
    context.SetLevelMask(e_Core, 0);
    EXPECT_TRUE(context.IsEnabled(e_Info0, e_Initialization));
}

TEST(LogLevels, CategoryOutsideTheTableIsAnAssertion)
{
    ScopedCapture capture;
    // e_CodeNamesCount is one past the last index: IsEnabled returns false and one assertion line
    // is logged under Server.
    EXPECT_FALSE(LogContext::Get().IsEnabled(e_Important, e_CodeNamesCount));
    const auto lines = capture.Matching("ASSERTION FAILED: \"category < e_CodeNamesCount\"");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("IMPORTANT: Server - ", 0), 0u);
}

TEST(LoggerStream, LogsOneEntryPerLine)
{
    ScopedCapture capture;
    {
        // Text is held until a "\n" or a full buffer; "abcdef\n" goes out as one entry keeping its
        // own break, the long string fills the buffer and goes out as the second entry, and its
        // last 10 characters join "tail" in the third, sent when the stream is destroyed at the
        // closing brace.
        ologgerstream stream(e_Important, e_StdErr);
        stream << "abc";
        stream << "def" << '\n';
        stream << std::string(loggerbuf::e_BufferSize + 10, 'x');
        stream << "tail";
    }
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "IMPORTANT: StdErr - abcdef\n");
    EXPECT_EQ(lines[1].substr(lines[1].size() - 5), "...\r\n"); // a full buffer, cut to fit its line
    EXPECT_EQ(lines[2], "IMPORTANT: StdErr - xxxxxxxxxxtail\r\n");
}

TEST(ConsoleAppender, PlainTextWhenNotATerminalAndTakesOverStandardError)
{
    // A temporary file is not a terminal, so the appender writes plain text without colour codes.
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ScopedCapture capture;
    {
        StdoutAppender appender(out);
        LogEntry entry = MakeEntry(e_Important, e_Tovrin, "x");
        entry.m_ThreadId = LogContext::Get().GetMainThreadId() + 1;
        // The appender adds its own prefix of time and thread to the given line; the pattern below
        // fixes only the milliseconds, taken from the entry.
        appender.Write(entry, "IMPORTANT: Tovrin - x\r\n", LogContext::Get());
        appender.Flush();
        // While the appender exists, std::cerr output reaches the logger as a StdErr entry, as the
        // capture check shows.
        std::cerr << "written to cerr\n";
    }
    std::rewind(out);
    char text[256] = {};
    const size_t size = std::fread(text, 1, sizeof(text) - 1, out);
    std::fclose(out);
    const std::string written(text, size);
    EXPECT_TRUE(std::regex_match(
        written,
        std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.042\] \[TID:\d+\] IMPORTANT: Tovrin - x\r\n)")))
        << written;
    EXPECT_EQ(capture.Matching("IMPORTANT: StdErr - written to cerr\n").size(), 1u);
    // Colour numbers map to ANSI escape sequences; 7 gives the reset sequence.
    EXPECT_STREQ(StdoutAppender::AnsiColour(12), "\x1b[91m");
    EXPECT_STREQ(StdoutAppender::AnsiColour(7), "\x1b[0m");
}

TEST(DebugOutput, WritesStraightToStandardError)
{
    testing::internal::CaptureStderr();
    // The text appears on standard error with a bracketed stamp and a "\n" ending, not the
    // logger's "\r\n".
    DebugOutput("port %d answered", 7777);
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(
        std::regex_match(text, std::regex(R"(\[\d+-\d+-\d+ \d+:\d+:\d+\.\d+\] port 7777 answered\n)")))
        << text;
}
