#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "TempFolder.h"
#include "nrv/IOFile.h"

using namespace nrv;

namespace
{
constexpr uint32_t e_LogFlags = IOFILEFLAG_Write | IOFILEFLAG_NoSearchPath | IOFILEFLAG_WriteThrough;
constexpr uint32_t e_SecureFlags =
    IOFILEFLAG_Write | IOFILEFLAG_Truncate | IOFILEFLAG_NoSearchPath | IOFILEFLAG_SecureSave;

mode_t ModeOf(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}
} // namespace

using IOFileTest = TempFolderTest;

TEST_F(IOFileTest, MissingFileForReadingStaysClosed)
{
    IOFile file;
    int error = 0;
    EXPECT_FALSE(file.Open(PathOf("missing.txt"), IOFILEFLAG_Read | IOFILEFLAG_NoSearchPath, &error));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(file.GetLastErrorCode(), IOFile::e_ErrorOther);
    EXPECT_EQ(file.GetFlags(), 0u);
    EXPECT_FALSE(file.Open(PathOf("x"), IOFILEFLAG_NoSearchPath));
    EXPECT_FALSE(file.Open(PathOf("folder/"), IOFILEFLAG_Write));
}

TEST_F(IOFileTest, LogFlagsCreateFolderAndAppend)
{
    const std::string path = PathOf("Logs/day/Tovrin.txt");
    for (const char* line : {"first\n", "second\n"})
    {
        IOFile file;
        ASSERT_TRUE(file.Open(path, e_LogFlags));
        EXPECT_TRUE(file.CanWrite());
        EXPECT_FALSE(file.CanRead());
        EXPECT_EQ(file.Write(line, 6 + (line[0] == 's')), 6u + (line[0] == 's'));
        EXPECT_TRUE(file.Close());
        EXPECT_EQ(file.GetFlags(), 0u);
    }
    EXPECT_EQ(ReadText("Logs/day/Tovrin.txt"), "first\nsecond\n");
    EXPECT_TRUE(IOFile().Close());
}

TEST_F(IOFileTest, TruncateAndAppendOnlyModes)
{
    WriteText("a.txt", "old text");
    IOFile file;
    ASSERT_TRUE(file.Open(PathOf("a.txt"), IOFILEFLAG_Write | IOFILEFLAG_Truncate));
    EXPECT_EQ(file.Tell(), 0u);
    file.Write("new", 3);
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(ReadText("a.txt"), "new");

    ASSERT_TRUE(file.Open(PathOf("a.txt"), IOFILEFLAG_Write | IOFILEFLAG_Append));
    file.Seek(0, e_SeekBegin);
    file.Write("!", 1);
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(ReadText("a.txt"), "new!");
}

TEST_F(IOFileTest, ReadSeekAndSize)
{
    WriteText("data.bin", "0123456789");
    IOFile file;
    ASSERT_TRUE(file.Open(PathOf("data.bin"), IOFILEFLAG_Read | IOFILEFLAG_Write | IOFILEFLAG_NoSearchPath));
    EXPECT_EQ(file.GetSize(), 10u);
    EXPECT_EQ(file.Tell(), 10u);
    ASSERT_TRUE(file.Seek(-4, e_SeekEnd));
    char buffer[16] = {};
    EXPECT_EQ(file.Read(buffer, 3), 3u);
    EXPECT_STREQ(buffer, "678");
    EXPECT_FALSE(file.HasError());
    EXPECT_EQ(file.Read(buffer, 5), 1u);
    EXPECT_TRUE(file.HasError());
    EXPECT_EQ(file.GetLastErrorCode(), IOFile::e_ErrorEndOfFile);
    EXPECT_FALSE(file.Seek(-100, e_SeekBegin));

    ASSERT_TRUE(file.SetSize(4));
    EXPECT_EQ(file.GetSize(), 4u);
    EXPECT_EQ(file.Tell(), 4u);
    // The error bit of the short read makes this close report a failed save.
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(ReadText("data.bin"), "0123");
}

TEST_F(IOFileTest, FullDiskFailsWriteAndClose)
{
    IOFile file;
    ASSERT_TRUE(file.Open("/dev/full", IOFILEFLAG_Write | IOFILEFLAG_NoSearchPath));
    EXPECT_EQ(file.Write("0123456789", 10), 0u);
    EXPECT_TRUE(file.HasError());
    EXPECT_EQ(file.GetLastErrorCode(), IOFile::e_ErrorDiskFull);
    EXPECT_FALSE(file.Close());
}

TEST_F(IOFileTest, SecureSaveReplacesOnCloseAndKeepsMode)
{
    WriteText("Game.ini", "[old]\n");
    chmod(PathOf("Game.ini").c_str(), 0640);
    IOFile file;
    ASSERT_TRUE(file.Open(PathOf("Game.ini"), e_SecureFlags));
    EXPECT_EQ(file.Write("[new]\n", 6), 6u);
    EXPECT_EQ(ReadText("Game.ini"), "[old]\n");
    EXPECT_TRUE(FileExists(PathOf("Game.ini.tmp")));
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(ReadText("Game.ini"), "[new]\n");
    EXPECT_FALSE(FileExists(PathOf("Game.ini.tmp")));
    EXPECT_EQ(ModeOf(PathOf("Game.ini")), 0640u);

    // Without truncation the old contents are kept and written after.
    ASSERT_TRUE(file.Open(PathOf("Game.ini"), IOFILEFLAG_Write | IOFILEFLAG_SecureSave));
    file.Write("x=1\n", 4);
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(ReadText("Game.ini"), "[new]\nx=1\n");
}

TEST_F(IOFileTest, SecureSaveWithErrorLeavesTargetAndRemovesTemporary)
{
    WriteText("keep.ini", "precious");
    IOFile file;
    ASSERT_TRUE(file.Open(PathOf("keep.ini"), e_SecureFlags));
    file.Write("half", 4);
    EXPECT_EQ(file.Write(nullptr, 4), 0u); // any failed write marks the save as broken
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(ReadText("keep.ini"), "precious");
    EXPECT_FALSE(FileExists(PathOf("keep.ini.tmp")));
}

TEST_F(IOFileTest, SecureSaveOnFullDiskKeepsTarget)
{
    // A file-size limit makes writes fail like a full disk, in a child so the limit stays there.
    WriteText("big.db", "old database");
    const std::string path = PathOf("big.db");
    const int exitCode = RunInChild(
        [&]
        {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{4096, 4096};
            setrlimit(RLIMIT_FSIZE, &limit);
            const std::string data(100'000, 'n');
            return WriteWholeFile(path, data.data(), data.size()) ? 1 : 0;
        });
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(ReadText("big.db"), "old database");
    EXPECT_FALSE(FileExists(path + ".tmp"));
}

TEST_F(IOFileTest, CrashBetweenWriteAndRenameKeepsTarget)
{
    WriteText("ServerSettings.ini", "[ServerSettings]\nName=Old\n");
    const std::string path = PathOf("ServerSettings.ini");
    const int exitCode = RunInChild(
        [&]
        {
            IOFile file;
            if (!file.Open(path, e_SecureFlags))
                return 2;
            file.Write("[ServerSettings]\nName=", 22);
            _exit(0); // dies before Close renames
        });
    ASSERT_EQ(exitCode, 0);
    EXPECT_EQ(ReadText("ServerSettings.ini"), "[ServerSettings]\nName=Old\n");

    // The stale temporary file of the crash is not built upon by the next save.
    IOFile file;
    ASSERT_TRUE(file.Open(path, IOFILEFLAG_Write | IOFILEFLAG_SecureSave));
    file.Write("Port=7777\n", 10);
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(ReadText("ServerSettings.ini"), "[ServerSettings]\nName=Old\nPort=7777\n");
}

TEST_F(IOFileTest, SecureSaveNeverReplacesSpecialFiles)
{
    ASSERT_EQ(mkfifo(PathOf("pipe").c_str(), 0600), 0);
    EXPECT_FALSE(WriteWholeFile(PathOf("pipe"), "x", 1));
    struct stat info;
    ASSERT_EQ(lstat(PathOf("pipe").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(IOFileTest, SecureSaveThroughLinkReplacesLinkedFile)
{
    WriteText("real/Engine.ini", "old");
    ASSERT_EQ(symlink(PathOf("real/Engine.ini").c_str(), PathOf("Engine.ini").c_str()), 0);
    ASSERT_TRUE(WriteWholeFile(PathOf("Engine.ini"), "new", 3));
    struct stat info;
    ASSERT_EQ(lstat(PathOf("Engine.ini").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ReadText("real/Engine.ini"), "new");
}

TEST_F(IOFileTest, NumberedBackupsCount)
{
    const std::string path = PathOf("game.db");
    for (const char* contents : {"one", "two", "three"})
    {
        IOFile file;
        ASSERT_TRUE(file.Open(path, e_SecureFlags | IOFILEFLAG_NumberedBackup));
        file.WriteText(contents);
        ASSERT_TRUE(file.Close());
    }
    EXPECT_EQ(ReadText("game.db"), "three");
    EXPECT_EQ(ReadText("game.db.bak.1"), "one");
    EXPECT_EQ(ReadText("game.db.bak.2"), "two");
    EXPECT_FALSE(FileExists(PathOf("game.db.bak.3")));
}

TEST_F(IOFileTest, WholeFileRoundTrip)
{
    const std::string path = PathOf("Mods/modlist.txt");
    ASSERT_TRUE(WriteWholeFile(path, "a\r\nb\r\n", 6));
    String text;
    ASSERT_TRUE(ReadEntireFile(path, text));
    EXPECT_EQ(text, "a\r\nb\r\n");
    uint64_t size = 0;
    const auto bytes = ReadEntireFile(path, IOFILEFLAG_NoSearchPath, size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(size, 6u);

    ASSERT_TRUE(WriteWholeFile(path, nullptr, 0));
    EXPECT_TRUE(FileExists(path));
    EXPECT_EQ(GetFileSizeByName(path), 0u);
    EXPECT_EQ(ReadEntireFile(path, IOFILEFLAG_NoSearchPath, size), nullptr);
    EXPECT_TRUE(ReadEntireFile(path, text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(ReadEntireFile(PathOf("missing"), text));
    EXPECT_FALSE(WriteWholeFile(path, nullptr, 3));
}

TEST_F(IOFileTest, ReadBytesReportsShortReads)
{
    WriteText("five", "12345");
    IOFile file;
    ASSERT_TRUE(file.Open(PathOf("five"), IOFILEFLAG_Read));
    EXPECT_EQ(ReadBytes(file, 8), nullptr);
    file.Seek(0, e_SeekBegin);
    size_t count = 0;
    const auto bytes = ReadBytes(file, 8, &count);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.get()), count), "12345");
}
