/*
 * Tests IniDocument, which holds INI text in m_Text and can be tied to a file with SetPath.
 * GetString reads the first definition of a key after the first matching header. SetString empties
 * that key's later definitions, keeping the line breaks and the leading blanks, and then appends a
 * new header line and key line at the end. The file tests use a TempFolder, with Reload to take in
 * changed files and Save to write them. Save returns false and leaves the file alone when the
 * document never read it, failed to read it, holds only part of it, or the write itself fails.
 */
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "IniDocument.h"
#include "LogCapture.h"
#include "SettingsTestSupport.h"

namespace
{

// Builds a document with no path by setting m_Text directly, so that parsing and editing are
// tested without any file.
IniDocument WithText(const std::string& text)
{
    IniDocument document;
    document.m_Text = text;
    return document;
}

// One GetString case: the document text, the header to look under, the key, and the value
// GetString must return.
struct GetCase
{
    const char* m_Text;
    const char* m_Section;
    const char* m_Key;
    const char* m_Expected;
};

class GetStringTest : public testing::TestWithParam<GetCase>
{
};

TEST_P(GetStringTest, ReadsTheFirstDefinitionAfterTheFirstHeader)
{
    const GetCase& c = GetParam();
    // The text is streamed on failure so that the failing case can be told apart from the others.
    EXPECT_EQ(WithText(c.m_Text).GetString(c.m_Section, c.m_Key), c.m_Expected) << c.m_Text;
}

// Trailing blanks are trimmed from values, including tab, vertical tab and form feed, while a
// no-break space, quotes and a backslash stay. Headers and keys match regardless of ASCII case.
// Only the first '=' splits, and a key without '=' reads as empty. A definition before the header,
// or under another header, is not found.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetStringTest,
    testing::Values(
        GetCase{"[URL]\r\nPort = 7777 \r\n", "[URL]", "Port", "7777"},
        GetCase{"[serversettings]\nSERVERREGION=2\n", "[ServerSettings]", "serverRegion", "2"},
        GetCase{"[S]\r\nKey=a=b\r\n", "[S]", "Key", "a=b"}, GetCase{"[S]\r\nKey\r\n", "[S]", "Key", ""},
        GetCase{"[S]\r\nKey=\t\v\f\r\n", "[S]", "Key", ""},
        GetCase{"[S]\r\nKey=\"q\" \\n\xC2\xA0\r\n", "[S]", "Key", "\"q\" \\n\xC2\xA0"},
        GetCase{"Key=1\r\n[S]\r\n", "[S]", "Key", ""}, GetCase{"[T]\r\nKey=1\r\n", "[S]", "Key", ""},
        // Not bounded by the next header, and the first of repeated headers counts.
        GetCase{"[S]\r\n[T]\r\nKey=1\r\n[S]\r\nKey=2\r\n", "[S]", "Key", "1"},
        // Only real definitions: "Port" inside another key, inside a value, "[URL]" inside a value.
        GetCase{"[URL]\r\nGameServerQueryPort=27015\r\nName=x\r\nPort=7777\r\n", "[URL]", "Port", "7777"},
        GetCase{"[OnlineSubsystem]\r\nServerName=[URL]\r\nPort=1\r\n[URL]\r\nPort=7777\r\n", "[URL]", "Port",
                "7777"}));

// The file of a server that has its three "Port" texts in three places.
constexpr const char* c_ThreePorts = "[OnlineSubsystem]\r\n"
                                     "ServerName=Port=7000 Best Port\r\n"
                                     "[OnlineSubsystemSteam]\r\n"
                                     "GameServerQueryPort=27015\r\n"
                                     "[URL]\r\n"
                                     "Port=7777\r\n";

// In c_ThreePorts, "Port" also appears inside a value and inside another key's name; only the line
// that really defines Port under [URL] may change.
TEST(IniDocument, SetStringErasesOnlyTheKeysOwnLines)
{
    IniDocument document = WithText(c_ThreePorts);
    document.SetString("[URL]", "Port", "7001");
    // The old Port line is emptied down to its "\r\n", and the new value follows a second [URL]
    // header, so the header now appears twice.
    EXPECT_EQ(document.m_Text, "[OnlineSubsystem]\r\n"
                               "ServerName=Port=7000 Best Port\r\n"
                               "[OnlineSubsystemSteam]\r\n"
                               "GameServerQueryPort=27015\r\n"
                               "[URL]\r\n"
                               "\r\n"
                               "[URL]\r\n"
                               "Port=7001\r\n");
    // GetString stops at the first [URL] header, skips its now-empty line and reaches the appended
    // Port=7001.
    EXPECT_EQ(document.GetString("[URL]", "Port"), "7001");
    EXPECT_EQ(document.GetString("[OnlineSubsystemSteam]", "GameServerQueryPort"), "27015");
    EXPECT_EQ(document.GetString("[OnlineSubsystem]", "ServerName"), "Port=7000 Best Port");
}

TEST(IniDocument, RepeatedSetsLeaveEmptyLinesAndAppendHeaders)
{
    IniDocument document;
    document.SetString("[S]", "K", "v");
    EXPECT_EQ(document.m_Text, "[S]\r\nK=v\r\n");
    document.SetString("[S]", "K", "w");
    // Each set empties the previous K line and appends one more [S] header, so the text grows by a
    // header line every time.
    EXPECT_EQ(document.m_Text, "[S]\r\n\r\n[S]\r\nK=w\r\n");
    // "[s]" and "k" differ from the existing names only in case, so K=w is emptied as the same
    // key.
    document.SetString("[s]", "k", "x");
    EXPECT_EQ(document.m_Text, "[S]\r\n\r\n[S]\r\n\r\n[s]\r\nk=x\r\n");
}

TEST(IniDocument, MissingSectionErasesNothing)
{
    IniDocument document = WithText("[T]\nK=old\n");
    document.SetString("[S]", "K", "v");
    // No existing line is touched because [S] never appears. The original "\n" ending already
    // closes the last line, so the "\r\n" lines are appended directly after it.
    EXPECT_EQ(document.m_Text, "[T]\nK=old\n[S]\r\nK=v\r\n");
    EXPECT_EQ(document.GetString("[S]", "K"), "v");
}

TEST(IniDocument, DefinitionsBeforeTheFirstHeaderStay)
{
    IniDocument document = WithText("K=0\r\n  K = 1\r\n[S]\r\n\tK=2\r\nK=3");
    document.SetString("[S]", "K", "4");
    // Definitions before the first [S] header stay. "\tK=2" keeps its tab and its break. "K=3",
    // which has no line break, disappears entirely, so the appended header starts right after
    // "\t\r\n".
    EXPECT_EQ(document.m_Text, "K=0\r\n  K = 1\r\n[S]\r\n\t\r\n[S]\r\nK=4\r\n");
}

// A file whose last line has no line break must not get our header glued to that line's value.
TEST(IniDocument, AppendsOnALineOfItsOwn)
{
    IniDocument document = WithText("[T]\nOther=1");
    document.SetString("[S]", "K", "v");
    // The missing break after "Other=1" is supplied as "\r\n", so Other still reads as "1" rather
    // than "1[S]".
    EXPECT_EQ(document.m_Text, "[T]\nOther=1\r\n[S]\r\nK=v\r\n");
    EXPECT_EQ(document.GetString("[T]", "Other"), "1");
}

TEST(IniDocument, TypedSetters)
{
    IniDocument document;
    document.SetBool("[S]", "B", true);
    document.SetInteger("[S]", "I", -3);
    document.SetTime("[S]", "T", nrv::Timestamp{216'000'000'000ULL});
    document.SetString("[S]", "L", "two\r\nlines");
    // Every setter appends its own header even when [S] is already present. SetBool writes True,
    // and the timestamp is written as 108000. Each of the "\r" and "\n" inside the value becomes a
    // space, which keeps the value on one line.
    EXPECT_EQ(document.m_Text, "[S]\r\nB=True\r\n[S]\r\nI=-3\r\n[S]\r\nT=108000\r\n[S]\r\nL=two  lines\r\n");
    EXPECT_TRUE(document.GetBool("[S]", "B"));
    // Among these texts GetBool is true only for "True" as SetBool writes it; other casing, "yes",
    // a number and an empty value all read as false.
    for (const char* text : {"TRUE", "yes", "2", ""})
    {
        document.SetString("[S]", "B", text);
        EXPECT_FALSE(document.GetBool("[S]", "B")) << text;
    }
}

class IniFileTest : public testing::Test
{
protected:
    // Only sets the path; the document stays empty until Reload reads the file.
    IniDocument Open(const std::string& name)
    {
        IniDocument document;
        document.SetPath(m_Folder / name);
        return document;
    }

    // Gives each test its own folder, which is removed when the fixture is destroyed.
    TempFolder m_Folder;
};

TEST_F(IniFileTest, ReloadOnlyWhenTheFileChanged)
{
    WriteTextFile(m_Folder / "Game.ini", "[S]\r\nK=1\r\n");
    // Dating the file back makes the later Save produce a newer modification time, which Reload
    // can tell apart.
    AgeFile(m_Folder / "Game.ini");
    IniDocument document = Open("Game.ini");
    EXPECT_TRUE(document.Reload());
    EXPECT_EQ(document.GetString("[S]", "K"), "1");
    document.SetString("[S]", "K", "2");
    // The file has not changed on disk, so Reload returns false and keeps the unsaved edit rather
    // than reading the old value back.
    EXPECT_FALSE(document.Reload());
    EXPECT_EQ(document.GetString("[S]", "K"), "2");
    ASSERT_TRUE(document.Save());
    // What is written is the edited text exactly, with the emptied line and the second header.
    EXPECT_EQ(ReadTextFile(m_Folder / "Game.ini"), "[S]\r\n\r\n[S]\r\nK=2\r\n");
    // Save changed the file's time, so Reload reads it again and returns true.
    EXPECT_TRUE(document.Reload());
    EXPECT_EQ(document.m_Text, "[S]\r\n\r\n[S]\r\nK=2\r\n");
}

TEST_F(IniFileTest, TextEndsAtTheFirstZeroByte)
{
    // The length of 22 keeps the zero byte at offset 10 and the second section that follows it.
    WriteTextFile(m_Folder / "Game.ini", std::string("[S]\r\nK=1\r\n\0[S]\r\nK=2\r\n", 22));
    IniDocument document = Open("Game.ini");
    EXPECT_TRUE(document.Reload());
    // m_Text stops before the zero byte, so the second [S] section is not part of the document.
    EXPECT_EQ(document.m_Text, "[S]\r\nK=1\r\n");
}

TEST_F(IniFileTest, FileTheTextCannotHoldWholeIsNeverSavedOver)
{
    struct Case
    {
        std::string m_Bytes;
        const char* m_Reason;
    };
    // The literal's zero bytes make each ASCII character two bytes long, and Bytes keeps them.
    const std::string utf16 = Bytes("[\0S\0]\0\r\0\n\0K\0=\0001\0\r\0\n\0");
    // Each reason is the exact text WhyNotWhole must return and the log must quote.
    const Case cases[] = {
        {Bytes("[S]\r\nK=1\r\n\0[T]\r\nKeep=me\r\n"), "it holds a zero byte at offset 10 of 25 bytes"},
        {"\xFF\xFE" + utf16, "it is UTF-16 (little-endian) text (it starts with a byte-order mark)"},
        {Bytes("\xFE\xFF\0[\0S\0]"), "it is UTF-16 (big-endian) text (it starts with a byte-order mark)"},
        {Bytes("\xFF\xFE\0\0[\0\0\0"),
         "it is UTF-32 (little-endian) text (it starts with a byte-order mark)"},
        {Bytes("\0\0\xFE\xFF\0\0\0["), "it is UTF-32 (big-endian) text (it starts with a byte-order mark)"},
    };
    const std::string path = m_Folder / "Game.ini";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Reason);
        LogCapture log;
        WriteTextFile(path, c.m_Bytes);
        IniDocument document = Open("Game.ini");
        // Reload still succeeds for such files; the document takes what it can read and records
        // why that is not the whole file.
        EXPECT_TRUE(document.Reload());
        EXPECT_EQ(document.WhyNotWhole(), c.m_Reason);
        document.SetString("[S]", "K", "2");
        // Saving would replace bytes that the document never held, so Save refuses and the file
        // keeps every byte.
        EXPECT_FALSE(document.Save());
        EXPECT_EQ(ReadTextFile(path), c.m_Bytes);
        EXPECT_TRUE(log.Has("Not saving '" + path + "': " + c.m_Reason +
                            ", so the document does not hold the whole file and saving would lose the rest"));
    }
    // Once the file is mended on disk, saving works again.
    WriteTextFile(path, Bytes("[S]\0"));
    // The file is dated back so that the rewrite below counts as a change and Reload reads it.
    AgeFile(path);
    IniDocument document = Open("Game.ini");
    ASSERT_TRUE(document.Reload());
    // "[S]" followed by a zero byte is also only a part of the file, so the reason is not empty.
    EXPECT_NE(document.WhyNotWhole(), "");
    WriteTextFile(path, "[S]\r\nK=1\r\n");
    ASSERT_TRUE(document.Reload());
    // Reading a complete file clears the reason, so Save is allowed again.
    EXPECT_EQ(document.WhyNotWhole(), "");
    document.SetString("[S]", "K", "2");
    EXPECT_TRUE(document.Save());
}

TEST_F(IniFileTest, ReadOnlyFileIsNotReplaced)
{
    const std::string old = "[S]\r\nK=1\r\n";
    const std::string path = m_Folder / "Game.ini";
    WriteTextFile(path, old);
    // Mode 0444 removes write permission from the file itself, while the folder keeps its
    // permissions.
    chmod(path.c_str(), 0444);
    IniDocument document = Open("Game.ini");
    ASSERT_TRUE(document.Reload());
    document.SetString("[S]", "K", "2");
    // The save fails and the read-only file keeps its old text.
    EXPECT_FALSE(document.Save());
    EXPECT_EQ(ReadTextFile(path), old);
}

TEST_F(IniFileTest, MissingFileIsCreatedWithOnlyTheNewLines)
{
    IniDocument document = Open("Game.ini");
    // A missing file makes Reload return false without marking the read as failed, so a later Save
    // may create the file.
    EXPECT_FALSE(document.Reload());
    document.SetInteger("[S]", "K", 1);
    ASSERT_TRUE(document.Save());
    // The new file holds only the appended header and key, with nothing carried over.
    EXPECT_EQ(ReadTextFile(m_Folder / "Game.ini"), "[S]\r\nK=1\r\n");
}

TEST_F(IniFileTest, SaveKeepsThePermissionBits)
{
    WriteTextFile(m_Folder / "Game.ini", "[S]\r\nK=1\r\n");
    chmod((m_Folder / "Game.ini").c_str(), 0640);
    IniDocument document = Open("Game.ini");
    ASSERT_TRUE(document.Reload());
    document.SetString("[S]", "K", "2");
    ASSERT_TRUE(document.Save());
    // Zero-initialised so that a failed stat leaves no stale mode behind.
    struct stat info
    {
    };
    ASSERT_EQ(stat((m_Folder / "Game.ini").c_str(), &info), 0);
    // Masking with 07777 compares the permission, setuid, setgid and sticky bits, and leaves out
    // the file type.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(IniFileTest, FullDiskLeavesTheOldFileIntact)
{
    std::string old = "[S]\r\nK=1\r\n";
    WriteTextFile(m_Folder / "Game.ini", old);
    IniDocument document = Open("Game.ini");
    ASSERT_TRUE(document.Reload());
    // 4096 bytes of value go well past the 100-byte limit set in the child.
    document.SetString("[S]", "K", std::string(4096, 'x'));
    // The child may write 100 bytes per file, as on a nearly full disk.
    int saved = RunInChild(
        [&]
        {
            // Ignoring SIGXFSZ makes a write past the size limit fail with an error instead of
            // killing the child, so Save can report the failure.
            std::signal(SIGXFSZ, SIG_IGN);
            // Soft and hard limits are both 100 bytes; the limit applies only in the forked child.
            rlimit limit{100, 100};
            setrlimit(RLIMIT_FSIZE, &limit);
            // The exit code carries Save's result back: 1 for success, 0 for failure.
            return document.Save() ? 1 : 0;
        });
    // Save must report failure, and the file must still hold the old text after the partly failed
    // write.
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(ReadTextFile(m_Folder / "Game.ini"), old);
}

TEST_F(IniFileTest, UnreadableFileIsNotOverwritten)
{
    std::string old = "[S]\r\nServerKey=keep\r\n";
    WriteTextFile(m_Folder / "Game.ini", old);
    // Mode 0 makes the file unreadable for anyone other than root.
    chmod((m_Folder / "Game.ini").c_str(), 0);
    // The folder stays writable, so a save could replace the file if the document allowed it.
    chmod(m_Folder.Path().c_str(), 0777);
    int result = RunInChild(
        [&]
        {
            // Root ignores permission bits, so a root child first switches to another group and
            // user. Exit code 10 means that switch failed.
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                return 10;
            IniDocument document = Open("Game.ini");
            // Exit code 11 means Reload claimed success or did not record the failed read. An
            // unreadable existing file must leave HasReadFailed true.
            if (document.Reload() || !document.HasReadFailed())
                return 11;
            document.SetString("[S]", "K", "v");
            // Exit code 12 means Save overwrote a file the document could not read; 0 means every
            // step behaved.
            return document.Save() ? 12 : 0;
        });
    EXPECT_EQ(result, 0);
    // Read permission is restored so the parent can check the bytes.
    chmod((m_Folder / "Game.ini").c_str(), 0644);
    EXPECT_EQ(ReadTextFile(m_Folder / "Game.ini"), old);
}

TEST_F(IniFileTest, FileNeverReadIsNotOverwritten)
{
    IniDocument document = Open("Game.ini");
    // The file does not exist yet, so Reload returns false and the document records that it found
    // no file.
    EXPECT_FALSE(document.Reload());
    WriteTextFile(m_Folder / "Game.ini", "[S]\r\nServerKey=keep\r\n");
    document.SetString("[S]", "K", "v");
    // A file appeared after the last read, so Save refuses rather than overwriting text the
    // document never saw.
    EXPECT_FALSE(document.Save());
    // Reading the new file clears that state, and the same edit now saves by appending to the
    // file's own text.
    EXPECT_TRUE(document.Reload());
    document.SetString("[S]", "K", "v");
    EXPECT_TRUE(document.Save());
    EXPECT_EQ(ReadTextFile(m_Folder / "Game.ini"), "[S]\r\nServerKey=keep\r\n[S]\r\nK=v\r\n");
}

} // namespace
