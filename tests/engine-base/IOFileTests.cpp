/*
 * Checks IOFile opening, reading, writing and closing, and the whole-file helpers built on it,
 * with most weight on secure saves: writes go to a temporary file beside the target, which
 * replaces the target only when Close succeeds. Other tests cover numbered backups, sweeping of
 * temporaries left by unfinished saves, and assertion reports on misuse. Crashes, file-size limits
 * and a small disk are staged in forked children through RunInChild and RunOnSmallDisk, so their
 * effects stay out of the test process. LogCapture collects the log lines that some tests match
 * against.
 */
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "TempFolder.h"
#include "nrv/Assert.h"
#include "nrv/IOFile.h"

using namespace nrv;

namespace
{
// Write without truncation, so a log file is appended to, and its missing folders are created, as
// LogFlagsCreateFolderAndAppend shows.
constexpr uint32_t e_LogFlags = IOFILEFLAG_Write | IOFILEFLAG_NoSearchPath | IOFILEFLAG_WriteThrough;
constexpr uint32_t e_SecureFlags =
    IOFILEFLAG_Write | IOFILEFLAG_Truncate | IOFILEFLAG_NoSearchPath | IOFILEFLAG_SecureSave;

mode_t ModeOf(const std::string& path)
{
    struct stat info;
    // Keeps the permission bits together with setuid, setgid and sticky; 0 when the path cannot be
    // stat'ed.
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The names in a folder, in byte-wise order: what a save left behind.
std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    FileFinder finder;
    // The folder must end with a separator, since the pattern is built by appending * to it.
    if (finder.Open(folder + "*"))
        while (finder.Next())
            names.push_back(finder.Current().m_Name);
    return names;
}

bool WriteMapping(const char* file, const std::string& text)
{
    FILE* out = std::fopen(file, "w");
    if (out == nullptr)
        return false;
    const bool ok = std::fputs(text.c_str(), out) >= 0;
    // fclose flushes the buffered text, so a write the kernel refuses may only show up here;
    // success needs both steps.
    return std::fclose(out) == 0 && ok;
}

// Runs body in a child that sees a tmpfs of the given size mounted on folder, in a mount namespace of its
// own; 77 when this machine allows no such namespace.
int RunOnSmallDisk(const std::string& folder, size_t bytes, const std::function<int()>& body)
{
    return RunInChild(
        [&]
        {
            const uid_t uid = geteuid();
            const gid_t gid = getegid();
            // Unsharing the mount namespace alone needs privilege; without it, a new user
            // namespace is tried, mapping this user and group onto themselves.
            if (unshare(CLONE_NEWNS) != 0)
            {
                // The kernel requires setgroups to be denied before an unprivileged process may
                // write its gid_map.
                if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
                    !WriteMapping("/proc/self/setgroups", "deny") ||
                    !WriteMapping("/proc/self/uid_map",
                                  std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
                    !WriteMapping("/proc/self/gid_map",
                                  std::to_string(gid) + " " + std::to_string(gid) + " 1"))
                    return 77;
            }
            // Mounts are made private first, so the tmpfs stays inside this child's namespace and
            // is never seen by the parent.
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tovrin-test", folder.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) !=
                    0)
                return 77;
            return body();
        });
}
} // namespace

using IOFileTest = TempFolderTest;

TEST_F(IOFileTest, MissingFileForReadingStaysClosed)
{
    IOFile file;
    int error = 0;
    // The system error reaches the caller through the out parameter, while the stored code is only
    // the general e_ErrorOther and the flags stay 0.
    EXPECT_FALSE(file.Open(PathOf("missing.txt"), IOFILEFLAG_Read | IOFILEFLAG_NoSearchPath, &error));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(file.GetLastErrorCode(), IOFile::e_ErrorOther);
    EXPECT_EQ(file.GetFlags(), 0u);
    // Opening fails without a read or write flag, and opening a path that ends in a separator for
    // writing fails too.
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
        // first\n is 6 bytes and second\n is 7, so the length adds one for the line that starts
        // with s.
        EXPECT_EQ(file.Write(line, 6 + (line[0] == 's')), 6u + (line[0] == 's'));
        EXPECT_TRUE(file.Close());
        EXPECT_EQ(file.GetFlags(), 0u);
    }
    EXPECT_EQ(ReadText("Logs/day/Tovrin.txt"), "first\nsecond\n");
    // Closing a file that was never opened reports success.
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
    // In append mode the seek to 0 does not matter: the byte still lands after new.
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
    // Opened with write access but without truncation, the position starts at the end of the file.
    EXPECT_EQ(file.Tell(), 10u);
    ASSERT_TRUE(file.Seek(-4, e_SeekEnd));
    char buffer[16] = {};
    EXPECT_EQ(file.Read(buffer, 3), 3u);
    EXPECT_STREQ(buffer, "678");
    EXPECT_FALSE(file.HasError());
    // From offset 9 only one byte remains, so the read returns 1 and records end-of-file as the
    // error.
    EXPECT_EQ(file.Read(buffer, 5), 1u);
    EXPECT_TRUE(file.HasError());
    EXPECT_EQ(file.GetLastErrorCode(), IOFile::e_ErrorEndOfFile);
    EXPECT_FALSE(file.Seek(-100, e_SeekBegin));

    ASSERT_TRUE(file.SetSize(4));
    EXPECT_EQ(file.GetSize(), 4u);
    // Shrinking the file moves the position back to the new end.
    EXPECT_EQ(file.Tell(), 4u);
    // The error bit of the short read makes this close report a failed save.
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(ReadText("data.bin"), "0123");
}

TEST_F(IOFileTest, FullDiskFailsWriteAndClose)
{
    IOFile file;
    ASSERT_TRUE(file.Open("/dev/full", IOFILEFLAG_Write | IOFILEFLAG_NoSearchPath));
    // Writes to /dev/full fail with ENOSPC, which becomes e_ErrorDiskFull; nothing counts as
    // written.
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
    // Until Close, the target keeps its old contents while the data sits in the temporary file.
    EXPECT_EQ(ReadText("Game.ini"), "[old]\n");
    EXPECT_EQ(NamesIn(m_Root).size(), 2u); // the target and the save's own temporary file
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(ReadText("Game.ini"), "[new]\n");
    EXPECT_EQ(NamesIn(m_Root), std::vector<std::string>{"Game.ini"});
    // The replacing file carries the mode of the file it replaced.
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
    // After a failed write, Close neither renames nor keeps the temporary file.
    EXPECT_EQ(file.Write(nullptr, 4), 0u); // any failed write marks the save as broken
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(ReadText("keep.ini"), "precious");
    EXPECT_EQ(NamesIn(m_Root), std::vector<std::string>{"keep.ini"});
}

TEST_F(IOFileTest, SecureSaveOnFullDiskKeepsTarget)
{
    // A file-size limit makes writes fail like a full disk, in a child so the limit stays there.
    WriteText("big.db", "old database");
    const std::string path = PathOf("big.db");
    const int exitCode = RunInChild(
        [&]
        {
            // Ignoring SIGXFSZ makes writes past RLIMIT_FSIZE fail with an error rather than kill
            // the child; 4096 bytes is far below the 100000 written.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{4096, 4096};
            setrlimit(RLIMIT_FSIZE, &limit);
            const std::string data(100'000, 'n');
            // Exit code 0 means the save failed, which is what the parent expects.
            return WriteWholeFile(path, data.data(), data.size()) ? 1 : 0;
        });
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(ReadText("big.db"), "old database");
    EXPECT_EQ(NamesIn(m_Root), std::vector<std::string>{"big.db"});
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
            // _exit skips the destructor, so Close never runs and the temporary file stays behind.
            _exit(0); // dies before Close renames
        });
    ASSERT_EQ(exitCode, 0);
    EXPECT_EQ(ReadText("ServerSettings.ini"), "[ServerSettings]\nName=Old\n");

    // The stale temporary file of the crash is not built upon by the next save.
    IOFile file;
    // Without truncation the new save starts from the target's contents, not from the half-written
    // temporary.
    ASSERT_TRUE(file.Open(path, IOFILEFLAG_Write | IOFILEFLAG_SecureSave));
    file.Write("Port=7777\n", 10);
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(ReadText("ServerSettings.ini"), "[ServerSettings]\nName=Old\nPort=7777\n");
}

TEST_F(IOFileTest, ConcurrentSecureSavesNeverShowAPartialFile)
{
    // Two programs saving one file at once, and a third reading it meanwhile.
    const std::string path = PathOf("Game.ini");
    // The two contents differ in size and letter, so any torn or mixed read matches neither.
    const std::string first(200 * 1024, 'a');
    const std::string second(150 * 1024, 'b');
    ASSERT_TRUE(WriteWholeFile(path, first.data(), first.size()));
    std::atomic<bool> writing{true};
    std::atomic<int> failedSaves{0};
    std::atomic<int> badReads{0};
    std::atomic<int> reads{0};
    const auto writer = [&](const std::string& text)
    {
        for (int round = 0; round < 40; ++round)
            if (!WriteWholeFile(path, text.data(), text.size()))
                ++failedSaves;
    };
    std::thread reader(
        [&]
        {
            while (writing)
            {
                String seen;
                if (!ReadEntireFile(path, seen) || (seen != first && seen != second))
                    ++badReads;
                ++reads;
            }
        });
    std::thread one(writer, first);
    std::thread other(writer, second);
    one.join();
    other.join();
    // Cleared only after both writers have joined, so the reader sees every round.
    writing = false;
    reader.join();
    EXPECT_EQ(failedSaves, 0);
    EXPECT_EQ(badReads, 0) << "of " << reads << " reads";
    EXPECT_EQ(NamesIn(m_Root), std::vector<std::string>{"Game.ini"});
}

TEST_F(IOFileTest, ReadOnlyTargetIsNotReplaced)
{
    // Root passes every permission check; the file's own write bits still decide.
    struct ModeCase
    {
        mode_t m_Mode;
        bool m_Replaced;
    };
    const std::string path = PathOf("Game.ini");
    // Modes lacking the owner's write bit must refuse replacement and keep the protected contents.
    for (const ModeCase& row : {ModeCase{0444, false}, ModeCase{0400, false}, ModeCase{0555, false},
                                ModeCase{0644, true}, ModeCase{0600, true}})
    {
        SCOPED_TRACE(row.m_Mode);
        LogCapture log;
        // Removing the file first lets WriteText create it again even after a read-only mode from
        // the previous case.
        unlink(path.c_str());
        WriteText("Game.ini", "protected");
        ASSERT_EQ(chmod(path.c_str(), row.m_Mode), 0);
        EXPECT_EQ(WriteWholeFile(path, "new", 3), row.m_Replaced);
        EXPECT_EQ(ReadText("Game.ini"), row.m_Replaced ? "new" : "protected");
        EXPECT_EQ(ModeOf(path), row.m_Mode);
        EXPECT_EQ(NamesIn(m_Root), std::vector<std::string>{"Game.ini"});
        // The refusal is logged as a failed rename from a temporary name beginning with path.tmp
        // to the target.
        const auto refused = log.Matching("Failed to rename file " + path + ".tmp");
        EXPECT_EQ(refused.size(), row.m_Replaced ? 0u : 1u);
        for (const std::string& line : refused)
            EXPECT_TRUE(line.ends_with(" to " + path)) << line;
    }
}

TEST_F(IOFileTest, NumberedBackupOnAFullDiskCleansUpAndSaysDiskFull)
{
    const std::string folder = PathOf("small/");
    ASSERT_TRUE(CreateDirectoryPath(folder));
    const int exitCode = RunOnSmallDisk(
        folder, 256 * 1024,
        [&]
        {
            // The old file, the new one and a backup of the old one do not fit into 256 KiB together.
            const std::string old(100 * 1024, 'o');
            const std::string fresh(100 * 1024, 'n');
            if (!WriteWholeFile(folder + "game.db", old.data(), old.size()))
                return 2;
            IOFile file;
            // Each failure point returns its own exit code from 2 to 8, so a failing run shows
            // which step broke.
            if (!file.Open(folder + "game.db", e_SecureFlags | IOFILEFLAG_NumberedBackup))
                return 3;
            if (file.Write(fresh.data(), fresh.size()) != fresh.size())
                return 4;
            if (file.Close())
                return 5;
            // The disk-full code and ENOSPC must both survive the cleanup after the failed close.
            if (file.GetLastErrorCode() != IOFile::e_ErrorDiskFull || file.GetSystemError() != ENOSPC)
                return 6;
            if (NamesIn(folder) != std::vector<std::string>{"game.db"})
                return 7;
            String kept;
            return ReadEntireFile(folder + "game.db", kept) && kept == old ? 0 : 8;
        });
    if (exitCode == 77)
        GTEST_SKIP() << "no mount namespace here for a small disk";
    EXPECT_EQ(exitCode, 0);
}

TEST_F(IOFileTest, MisuseGoesThroughTheAssertionPath)
{
    // Static so the captureless handler can reach it.
    static std::vector<std::string> s_Reported;
    s_Reported.clear();
    SetBugReportHandler([](const BugReportRequest& request) { s_Reported.push_back(request.m_Title); });
    LogCapture log;
    IOFile file;
    // Three misuses follow in order: an open without read or write, a read on a write-only file,
    // and FormatV with a null format.
    EXPECT_FALSE(file.Open(PathOf("x"), IOFILEFLAG_NoSearchPath));
    ASSERT_TRUE(file.Open(PathOf("w.txt"), IOFILEFLAG_Write | IOFILEFLAG_NoSearchPath));
    char byte = 0;
    EXPECT_EQ(file.Read(&byte, 1), 0u);
    const char* noFormat = nullptr;
    String text("kept");
    text.FormatV(noFormat, nullptr);
    // The handler is removed before checking, so later failures here are not collected.
    SetBugReportHandler(nullptr);

    const std::vector<std::string> conditions = {
        "AnyBitsSet(openFlags, (IOFILEFLAG_Read | IOFILEFLAG_Write))",
        "(totalNumBytesToRead == 0 || buffer != NULL) && CanRead()", "( pzFormat != NULL )"};
    EXPECT_EQ(s_Reported, conditions);
    const auto lines = log.Matching("ASSERTION FAILED");
    ASSERT_EQ(lines.size(), conditions.size());
    for (size_t at = 0; at < lines.size(); ++at)
        EXPECT_TRUE(lines[at].ends_with("): ASSERTION FAILED: \"" + conditions[at] + "\"")) << lines[at];
    for (const LogCapture::Entry& entry : log.Entries())
    {
        if (entry.m_Message.find("ASSERTION FAILED") != std::string::npos)
        {
            EXPECT_EQ(entry.m_Category, e_Server) << entry.m_Message;
        }
    }
    // A null format leaves the string as it was.
    EXPECT_EQ(text, "kept");
}

TEST_F(IOFileTest, SecureSaveNeverReplacesSpecialFiles)
{
    ASSERT_EQ(mkfifo(PathOf("pipe").c_str(), 0600), 0);
    // The save fails and the FIFO is not replaced by a regular file.
    EXPECT_FALSE(WriteWholeFile(PathOf("pipe"), "x", 1));
    struct stat info;
    ASSERT_EQ(lstat(PathOf("pipe").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(IOFileTest, SecureSaveThroughLinkReplacesLinkedFile)
{
    WriteText("real/Engine.ini", "old");
    ASSERT_EQ(symlink(PathOf("real/Engine.ini").c_str(), PathOf("Engine.ini").c_str()), 0);
    // The link itself stays a link; only the file it points to gets the new contents.
    ASSERT_TRUE(WriteWholeFile(PathOf("Engine.ini"), "new", 3));
    struct stat info;
    ASSERT_EQ(lstat(PathOf("Engine.ini").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ReadText("real/Engine.ini"), "new");
}

TEST_F(IOFileTest, NumberedBackupsCount)
{
    const std::string path = PathOf("game.db");
    // The first save has no earlier file to back up, so one and two become backups 1 and 2 and no
    // backup 3 exists.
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
    // The folder Mods is created, and CR LF pairs come back unchanged.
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
    // For an empty file the byte version returns null, while the String version succeeds with
    // empty text.
    EXPECT_EQ(ReadEntireFile(path, IOFILEFLAG_NoSearchPath, size), nullptr);
    EXPECT_TRUE(ReadEntireFile(path, text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(ReadEntireFile(PathOf("missing"), text));
    // A null buffer with a nonzero size is refused.
    EXPECT_FALSE(WriteWholeFile(path, nullptr, 3));
}

TEST_F(IOFileTest, ReadBytesReportsShortReads)
{
    WriteText("five", "12345");
    IOFile file;
    ASSERT_TRUE(file.Open(PathOf("five"), IOFILEFLAG_Read));
    // Without a count pointer a short read yields null; with one, the 5 bytes read are returned
    // and counted.
    EXPECT_EQ(ReadBytes(file, 8), nullptr);
    // Rewinds so the second read starts at the first byte again.
    file.Seek(0, e_SeekBegin);
    size_t count = 0;
    const auto bytes = ReadBytes(file, 8, &count);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.get()), count), "12345");
}

TEST_F(IOFileTest, SavesSweepOnlyTheTemporariesNoLiveSaveHolds)
{
    WriteText("Game.ini", "old");
    // Left by killed saves of this file.
    for (const char* stale : {"Game.ini.tmp.0a1b2c", "Game.ini.tmp.ffffff"})
        WriteText(stale, "half");
    // Not ours to take: other names, other files, a link.
    const std::vector<std::string> foreign = {"Engine.ini.tmp.abcdef", "Game.ini.copy-abc123",
                                              "Game.ini.tmp.0A1B2C",   "Game.ini.tmp.12345",
                                              "Game.ini.tmp.1234567",  "xGame.ini.tmp.abcdef"};
    for (const std::string& name : foreign)
        WriteText(name, "keep");
    ASSERT_EQ(symlink(PathOf("Engine.ini.tmp.abcdef").c_str(), PathOf("Game.ini.tmp.dddddd").c_str()), 0);
    // One that a save in progress holds.
    WriteText("Game.ini.tmp.123abc", "live");
    const int live = open(PathOf("Game.ini.tmp.123abc").c_str(), O_RDONLY | O_CLOEXEC);
    // The exclusive lock held here marks the temporary as in use by a live save, so the sweep must
    // keep it.
    ASSERT_EQ(flock(live, LOCK_EX), 0);

    LogCapture log;
    ASSERT_TRUE(WriteWholeFile(PathOf("Game.ini"), "new", 3));
    std::vector<std::string> expected = foreign;
    expected.insert(expected.end(), {"Game.ini", "Game.ini.tmp.123abc", "Game.ini.tmp.dddddd"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(NamesIn(m_Root), expected);
    EXPECT_EQ(ReadText("Game.ini"), "new");
    EXPECT_EQ(ReadText("Engine.ini.tmp.abcdef"), "keep");
    const auto removed = log.Matching("left behind by a save that did not finish");
    // Exactly the two stale temporaries are removed and each removal is logged.
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_TRUE(removed[0].starts_with("Removed " + PathOf("Game.ini.tmp."))) << removed[0];

    // Once its save has ended, the next save takes it too; a copy sweeps its target alike.
    close(live);
    ASSERT_TRUE(WriteWholeFile(PathOf("Game.ini"), "newer", 5));
    EXPECT_FALSE(FileExists(PathOf("Game.ini.tmp.123abc")));
    // CopyFileTo also sweeps its target's folder, removing this stale temporary.
    WriteText("copies/Game.ini.tmp.aaaaaa", "half");
    ASSERT_TRUE(CopyFileTo(PathOf("Game.ini"), PathOf("copies/Game.ini")));
    EXPECT_EQ(NamesIn(PathOf("copies/")), std::vector<std::string>{"Game.ini"});
}
