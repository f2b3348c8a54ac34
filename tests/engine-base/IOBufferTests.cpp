/*
 * Exercises IOBuffer, an in-memory stream, and its text writers against fixed inputs and exact
 * expected bytes. Small helpers refill a buffer and read it back line by line, so the same
 * line-splitting cases run on an IOBuffer and on an IOFile and must give equal results. Tests on
 * disk use the TempFolderTest fixture for the files they load and save.
 */
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "nrv/IOBuffer.h"

using namespace nrv;

namespace
{
// Reset(false) empties the buffer and clears its error bit; the final seek rewinds so reads start
// at the first written byte.
IOBuffer& Filled(IOBuffer& buffer, std::string_view text)
{
    buffer.Reset(false);
    buffer.WriteText(text);
    buffer.Seek(0, e_SeekBegin);
    return buffer;
}

std::vector<std::string> ReadAllLines(IOBase& stream, size_t bufferSize, bool keepLineEnds)
{
    std::vector<std::string> lines;
    std::vector<char> line(bufferSize);
    // The cap of 100 lines ends the loop should ReadLine keep returning true.
    while (stream.ReadLine(line.data(), line.size(), keepLineEnds) && lines.size() < 100)
        lines.emplace_back(line.data());
    return lines;
}
} // namespace

TEST(IOBuffer, GrowsInSteps)
{
    IOBuffer buffer;
    EXPECT_TRUE(buffer.CanRead());
    EXPECT_TRUE(buffer.CanWrite());
    EXPECT_EQ(buffer.GetSize(), 0u);
    buffer.WriteText("abc");
    // Three bytes already take one 64 KiB step, giving 0x10002; adding 0x10000 more bytes makes
    // 0x10003, past that step, so the capacity becomes 0x20002.
    EXPECT_EQ(buffer.GetCapacity(), 0x10000u + 2);
    const std::string big(0x10000, 'b');
    buffer.WriteText(big);
    EXPECT_EQ(buffer.GetSize(), 0x10003u);
    EXPECT_EQ(buffer.GetCapacity(), 0x20000u + 2);
    EXPECT_EQ(buffer.GetText().substr(0, 4), "abcb");
}

TEST(IOBuffer, SeekReadAndSizeRules)
{
    IOBuffer buffer;
    Filled(buffer, "hello");
    // A seek before the start clamps to offset 0 and still succeeds; reading 8 bytes from 5
    // returns the 5 and sets the error bit, which Reset then clears.
    EXPECT_TRUE(buffer.Seek(-10, e_SeekCurrent));
    EXPECT_EQ(buffer.Tell(), 0u);
    char out[8] = {};
    EXPECT_EQ(buffer.Read(out, 8), 5u);
    EXPECT_TRUE(buffer.HasError());
    buffer.Reset(false);
    EXPECT_FALSE(buffer.HasError());

    Filled(buffer, "ab");
    buffer.Seek(4, e_SeekBegin);
    // Writing at offset 4 of a two-byte buffer fills the gap with zero bytes; SetSize(1) then
    // drops everything after the first byte.
    buffer.WriteText("z");
    EXPECT_EQ(buffer.GetText(), std::string_view("ab\0\0z", 5));
    ASSERT_TRUE(buffer.SetSize(1));
    EXPECT_EQ(buffer.GetText(), "a");
}

TEST(IOBuffer, SharedMemoryIsNeverWritten)
{
    const char original[] = "borrowed";
    IOBuffer buffer;
    buffer.AttachShared(original, 8);
    char out[4] = {};
    EXPECT_EQ(buffer.Read(out, 3), 3u);
    // The write at position 3 changes what the buffer reads (borXowed) while the borrowed array
    // keeps its bytes.
    buffer.WriteText("X");
    EXPECT_STREQ(original, "borrowed");
    EXPECT_EQ(buffer.GetText(), "borXowed");
}

using IOBufferFiles = TempFolderTest;

TEST_F(IOBufferFiles, ZeroTerminatedLoadAndSave)
{
    WriteText("five.ini", "12345");
    IOBuffer buffer;
    // The memcmp checks two zero bytes past the loaded size of 5.
    buffer.SetZeroTerminated(true);
    ASSERT_TRUE(buffer.LoadFile(PathOf("five.ini"), IOFILEFLAG_NoSearchPath));
    EXPECT_EQ(buffer.GetSize(), 5u);
    EXPECT_EQ(buffer.Tell(), 0u);
    EXPECT_EQ(std::memcmp(buffer.GetData(), "12345\0\0", 7), 0);

    // Turning the mode on afterwards terminates at once.
    IOBuffer late;
    late.WriteText("xy");
    late.SetZeroTerminated(true);
    EXPECT_STREQ(reinterpret_cast<const char*>(late.GetData()), "xy");

    buffer.Seek(0, e_SeekEnd);
    buffer.WriteText("6");
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer.GetData()), "123456");
    ASSERT_TRUE(buffer.SaveFile(PathOf("out/six.ini")));
    EXPECT_EQ(ReadText("out/six.ini"), "123456");
    EXPECT_FALSE(buffer.LoadFile(PathOf("missing.ini")));
}

TEST_F(IOBufferFiles, ReadLineSameOnFileAndBuffer)
{
    struct Case
    {
        std::string m_Text;
        bool m_KeepLineEnds;
        std::vector<std::string> m_Lines;
    };
    const std::string longLine(8191, 'x'); // its CR LF straddles the first 8 KiB block
    // CR LF, LF and a lone CR each end one line, so CR CR LF gives an empty line between, and a
    // final LF or empty text adds no line. With line ends kept, the expected result is one string
    // with every ending turned into LF.
    const Case cases[] = {
        {"a\r\nb\nc\rd", false, {"a", "b", "c", "d"}},
        {"a\n\nb\n", false, {"a", "", "b"}},
        {"a\r\r\nb", false, {"a", "", "b"}},
        {longLine + "\r\nnext", false, {longLine, "next"}},
        {longLine + "\rnext", false, {longLine, "next"}},
        {"a\r\nb\rc\n", true, {"a\nb\nc\n"}},
        {"", false, {}},
    };
    for (const Case& c : cases)
    {
        IOBuffer buffer;
        EXPECT_EQ(ReadAllLines(Filled(buffer, c.m_Text), 20000, c.m_KeepLineEnds), c.m_Lines) << c.m_Text;
        WriteText("lines.txt", c.m_Text);
        IOFile file;
        ASSERT_TRUE(file.Open(PathOf("lines.txt"), IOFILEFLAG_Read));
        EXPECT_EQ(ReadAllLines(file, 20000, c.m_KeepLineEnds), c.m_Lines) << c.m_Text;
        EXPECT_FALSE(file.HasError());
    }
}

TEST(IOBuffer, ReadLineCutsLongLinesToTheBuffer)
{
    IOBuffer buffer;
    // A 4-byte buffer holds three characters and the terminator, so abcdef comes back in two
    // pieces before g.
    EXPECT_EQ(ReadAllLines(Filled(buffer, "abcdef\ng"), 4, false),
              (std::vector<std::string>{"abc", "def", "g"}));
}

TEST(TextHelpers, Base64)
{
    // Output lines hold 76 characters, the encoding of 57 input bytes, each ended by CR LF; a 58th
    // byte goes onto a second line padded as AA==.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg==\r\n"},
        {"fo", "Zm8=\r\n"},
        {"foo", "Zm9v\r\n"},
        {"foobar", "Zm9vYmFy\r\n"},
        {std::string(57, '\0'), std::string(76, 'A') + "\r\n"},
        {std::string(58, '\0'), std::string(76, 'A') + "\r\nAA==\r\n"},
    };
    for (const auto& [plain, encoded] : cases)
    {
        IOBuffer source;
        IOBuffer out;
        Filled(source, plain);
        ASSERT_TRUE(out.WriteBase64(source, plain.size(), 1000)) << plain;
        EXPECT_EQ(out.GetText(), encoded) << plain;
    }
    IOBuffer source;
    IOBuffer out;
    Filled(source, "foobar");
    // The encoding of foobar takes ten characters with its CR LF, more than a bound of 7, so the
    // call fails and writes nothing.
    EXPECT_FALSE(out.WriteBase64(source, 6, 7));
    EXPECT_EQ(out.GetSize(), 0u);
}

TEST(TextHelpers, XmlAndAddressText)
{
    IOBuffer out;
    // Markup characters become entities and the tab stays; 0x01, 0x7f and both bytes of the
    // non-ASCII pair are dropped.
    out.WriteXmlEscaped("a<b>&c\x01\x7f\xc3\xa9\td");
    EXPECT_EQ(out.GetText(), "a&lt;b&gt;&amp;c\td");

    out.Reset(false);
    out.WriteXmlElement("Title", "%s #%d", "Crash <main>", 7);
    out.WriteXmlElement("Empty", "%s", "");
    const char* noFormat = "";
    // Each element is written between CR LF pairs; an empty value still gives an element, but an
    // empty format writes nothing.
    out.WriteXmlElement("Skipped", noFormat);
    EXPECT_EQ(out.GetText(), "\r\n<Title>Crash &lt;main&gt; #7</Title>\r\n\r\n<Empty></Empty>\r\n");

    out.Reset(false);
    out.WriteXmlElement("Long", "%s", std::string(20000, 'q').c_str());
    // A 20000-character value keeps 16383 characters, then the 5-character marker (...).
    EXPECT_EQ(out.GetSize(),
              std::string("\r\n<Long>").size() + 16383 + 5 + std::string("</Long>\r\n").size());
    EXPECT_NE(out.GetText().find("q(...)</Long>"), std::string_view::npos);

    out.Reset(false);
    // Letters, digits, dot, hyphen and @ survive; spaces, semicolons and slashes are dropped.
    out.WriteAddressSafe("John.Doe-1@example.com; rm -rf /");
    EXPECT_EQ(out.GetText(), "John.Doe-1@example.comrm-rf");
}
