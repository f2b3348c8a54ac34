/*
 * Tests path string helpers (normalising, splitting name and folder) and the file system helpers
 * that create, copy, move and delete files and folders, read sizes and write times, and delete
 * trees without following links out of them. FileFinder is tested both on its pattern matcher
 * alone and on listing a folder. Tests on disk use the TempFolderTest fixture for their files.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "nrv/Paths.h"

using namespace nrv;

TEST(Paths, NormalizePath)
{
    // Runs of slashes collapse to one, except that a leading run keeps two; backslashes and dot
    // segments are left as they are. The return value is the new length.
    const std::pair<std::string, std::string> cases[] = {
        {"//srv//a///b/", "//srv/a/b/"},
        {"/a//b", "/a/b"},
        {"///x", "//x"},
        {"a\\\\b\\", "a\\\\b\\"},
        {"", ""},
        {"/", "/"},
        {"a/./../b", "a/./../b"},
        {"rel//x//", "rel/x/"},
    };
    for (const auto& [text, expected] : cases)
    {
        std::string path = text;
        EXPECT_EQ(NormalizePath(path), expected.size()) << text;
        EXPECT_EQ(path, expected) << text;
    }
}

TEST(Paths, ExtractParts)
{
    // The name follows the last slash and the folder precedes it, without its trailing slash, so
    // /a.pak gives an empty folder; a backslash does not separate.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/srv/x/a.pak", "a.pak", "/srv/x"},
        {"a.pak", "a.pak", ""},
        {"/srv/x/", "", "/srv/x"},
        {"/a.pak", "a.pak", ""},
        {"C:\\x\\a.pak", "C:\\x\\a.pak", ""},
    };
    for (const auto& [path, name, folder] : cases)
    {
        EXPECT_EQ(ExtractFileName(path), name) << path;
        EXPECT_EQ(ExtractDirectory(path), folder) << path;
    }
}

TEST(Paths, ModuleFilePathIsThisProgram)
{
    const String path = GetModuleFilePath();
    // The test program is built as PathsTests.
    EXPECT_EQ(ExtractFileName(path), "PathsTests");
    EXPECT_TRUE(FileExists(path));
}

using PathsOnDisk = TempFolderTest;

TEST_F(PathsOnDisk, ExistenceAndTrailingSeparator)
{
    WriteText("dir/file.txt", "x");
    EXPECT_TRUE(FileExists(PathOf("dir")));
    // A folder named with a trailing separator does not count as existing, while IsDirectory
    // accepts that form.
    EXPECT_FALSE(FileExists(PathOf("dir/")));
    EXPECT_TRUE(FileExists(PathOf("dir//file.txt")));
    EXPECT_FALSE(FileExists(PathOf("missing")));
    EXPECT_FALSE(FileExists(""));
    EXPECT_TRUE(IsDirectory(PathOf("dir/")));
    EXPECT_FALSE(IsDirectory(PathOf("dir/file.txt")));
}

TEST_F(PathsOnDisk, CreateDirectoryPathMakesEveryLevel)
{
    EXPECT_TRUE(CreateDirectoryPath(PathOf("a/b//c/")));
    EXPECT_TRUE(IsDirectory(PathOf("a/b/c")));
    // A folder that already exists counts as success.
    EXPECT_TRUE(CreateDirectoryPath(PathOf("a/b/c")));
    WriteText("plain", "x");
    EXPECT_FALSE(CreateDirectoryPath(PathOf("plain")));
    // Fails when any level is a file.
    EXPECT_FALSE(CreateDirectoryPath(PathOf("plain/below")));
    EXPECT_FALSE(CreateDirectoryPath(""));
}

TEST_F(PathsOnDisk, CopyReplacesTargetAndCreatesFolders)
{
    WriteText("src.ini", "new");
    chmod(PathOf("src.ini").c_str(), 0640);
    WriteText("out/old.ini", "old contents that are longer");
    // The longer old contents are replaced entirely, not overwritten in place.
    EXPECT_TRUE(CopyFileTo(PathOf("src.ini"), PathOf("out/old.ini")));
    EXPECT_EQ(ReadText("out/old.ini"), "new");
    EXPECT_TRUE(CopyFileTo(PathOf("src.ini"), PathOf("deep/er/copy.ini")));
    EXPECT_EQ(ReadText("deep/er/copy.ini"), "new");
    struct stat info;
    ASSERT_EQ(stat(PathOf("deep/er/copy.ini").c_str(), &info), 0);
    // The copy takes the source's mode 0640.
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    EXPECT_FALSE(CopyFileTo(PathOf("missing"), PathOf("out/x")));
    EXPECT_FALSE(CopyFileTo(PathOf("deep"), PathOf("out/folder-copy")));
    EXPECT_FALSE(FileExists(PathOf("out/x")));
    FileFinder leftovers;
    // A failed copy leaves no temporary whose name contains copy- in the target folder.
    leftovers.Open(PathOf("out/*copy-*"));
    EXPECT_FALSE(leftovers.Next()) << leftovers.CurrentPath();
}

TEST_F(PathsOnDisk, CopyKeepsTheModificationTime)
{
    // A backup copy must show when the server last wrote the file, not when it was copied.
    WriteText("game.db", "pages");
    // The second entry is the modification time and the first the access time; they differ so
    // copying the wrong one would show.
    const timespec written[2] = {{1'700'000'000, 0}, {1'600'000'000, 123'456'789}};
    ASSERT_EQ(utimensat(AT_FDCWD, PathOf("game.db").c_str(), written, 0), 0);
    for (const char* target : {"new/game.db", "existing.db"})
    {
        // Rewritten each round so the second round copies over an existing file.
        WriteText("existing.db", "older copy");
        ASSERT_TRUE(CopyFileTo(PathOf("game.db"), PathOf(target))) << target;
        EXPECT_EQ(GetFileWriteTime(PathOf(target)), GetFileWriteTime(PathOf("game.db"))) << target;
        EXPECT_EQ(GetFileWriteTime(PathOf(target)), Timestamp::FromUnixTime(1'600'000'000, 123'456'789))
            << target;
    }
}

TEST_F(PathsOnDisk, MoveAndDelete)
{
    WriteText("a.txt", "a");
    WriteText("b.txt", "b");
    // The move replaces an existing target, and a second move creates the missing folders.
    EXPECT_TRUE(MoveFileTo(PathOf("a.txt"), PathOf("b.txt")));
    EXPECT_EQ(ReadText("b.txt"), "a");
    EXPECT_FALSE(FileExists(PathOf("a.txt")));
    EXPECT_TRUE(MoveFileTo(PathOf("b.txt"), PathOf("new/folder/c.txt")));
    EXPECT_EQ(ReadText("new/folder/c.txt"), "a");
    EXPECT_FALSE(MoveFileTo(PathOf("b.txt"), PathOf("d.txt")));

    EXPECT_TRUE(DeleteFileAt(PathOf("new/folder/c.txt")));
    EXPECT_FALSE(FileExists(PathOf("new/folder/c.txt")));
    // Deleting a file that is not there counts as success.
    EXPECT_TRUE(DeleteFileAt(PathOf("never-there")));
}

TEST_F(PathsOnDisk, MoveAcrossFileSystems)
{
    struct stat here, shm;
    // Both folders must lie on different devices, since rename cannot cross file systems;
    // otherwise the test is skipped.
    if (stat(m_Root.c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system to move across";
    WriteText("far.txt", "far");
    // The process id keeps concurrent runs from sharing a target.
    const std::string target = "/dev/shm/nrv-move-" + std::to_string(getpid());
    EXPECT_TRUE(MoveFileTo(PathOf("far.txt"), target));
    EXPECT_FALSE(FileExists(PathOf("far.txt")));
    EXPECT_EQ(GetFileSizeByName(target), 3u);
    DeleteFileAt(target);
}

TEST_F(PathsOnDisk, DeleteDirectoryTreeStaysInsideTheTree)
{
    WriteText("keep/precious.txt", "keep");
    WriteText("tree/a/b/c.txt", "c");
    WriteText("tree/top.txt", "t");
    // Links inside the tree point to a folder and a file outside it; deleting the tree must leave
    // those intact.
    ASSERT_EQ(symlink(PathOf("keep").c_str(), PathOf("tree/a/link-to-keep").c_str()), 0);
    ASSERT_EQ(symlink(PathOf("keep/precious.txt").c_str(), PathOf("tree/file-link").c_str()), 0);

    EXPECT_TRUE(DeleteDirectoryTree(PathOf("tree/")));
    EXPECT_FALSE(FileExists(PathOf("tree")));
    EXPECT_EQ(ReadText("keep/precious.txt"), "keep");

    // A tree that is already gone makes deletion fail.
    EXPECT_FALSE(DeleteDirectoryTree(PathOf("tree")));
    ASSERT_EQ(symlink(PathOf("keep").c_str(), PathOf("root-link").c_str()), 0);
    // Given a link to a folder, deletion succeeds yet the linked folder's contents remain.
    EXPECT_TRUE(DeleteDirectoryTree(PathOf("root-link")));
    EXPECT_EQ(ReadText("keep/precious.txt"), "keep");
}

TEST_F(PathsOnDisk, SizeAndWriteTime)
{
    WriteText("sized.bin", std::string(12345, 'z'));
    EXPECT_EQ(GetFileSizeByName(PathOf("sized.bin")), 12345u);
    // A missing file or empty path gives size 0 and write time 0.
    EXPECT_EQ(GetFileSizeByName(PathOf("missing")), 0u);
    EXPECT_EQ(GetFileWriteTime(PathOf("missing")).m_Value, 0u);
    EXPECT_EQ(GetFileWriteTime("").m_Value, 0u);

    const timespec times[2] = {{1525331049, 123456700}, {1525331049, 123456700}};
    ASSERT_EQ(utimensat(AT_FDCWD, PathOf("sized.bin").c_str(), times, 0), 0);
    // 123456700 ns is 1234567 units of 100 ns, the unit this TimeSpan is expected to use.
    const Timestamp expected = Timestamp::FromUnixSeconds(1525331049) + TimeSpan{1234567};
    EXPECT_EQ(GetFileWriteTime(PathOf("sized.bin")).m_Value, expected.m_Value);
}

TEST(FileFinderPattern, Matching)
{
    // Matching is case-sensitive, ? takes exactly one character, * may match nothing, and *.* also
    // matches names without a dot.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"a.pak", "*.pak", true},
        {"a.pak.bak", "*.pak", false},
        {"noext", "*.*", true},
        {"a.b.c", "*.*", true},
        {"game.db", "game.db", true},
        {"Game.db", "game.db", false},
        {"x1.txt", "x?.txt", true},
        {"x12.txt", "x?.txt", false},
        {"readme", "read*.*", true},
        {"other", "read*.*", false},
        {"", "*", true},
        {"abc", "a*c*", true},
    };
    for (const auto& [name, pattern, expected] : cases)
        EXPECT_EQ(FileFinder::MatchesPattern(name, pattern), expected) << name << " ~ " << pattern;
}

using FileFinderOnDisk = TempFolderTest;

TEST_F(FileFinderOnDisk, ListsMatchesByNameAndSkipsDots)
{
    FileFinder finder;
    ASSERT_TRUE(CreateDirectoryPath(PathOf("x")));
    // An empty folder opens but yields no match.
    ASSERT_TRUE(finder.Open(PathOf("x/*.pak")));
    EXPECT_FALSE(finder.Next());

    WriteText("x/b.pak", "bb");
    WriteText("x/a.pak", "a");
    WriteText("x/c.txt", "c");
    WriteText("x/sub.pak/inner", "i");
    ASSERT_TRUE(finder.Open(PathOf("x/*.pak")));
    std::vector<std::pair<std::string, bool>> seen;
    while (finder.Next())
        seen.emplace_back(finder.CurrentPath(), finder.IsFile());
    const std::vector<std::pair<std::string, bool>> expected = {
        {PathOf("x/a.pak"), true}, {PathOf("x/b.pak"), true}, {PathOf("x/sub.pak"), false}};
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(finder.Next());

    ASSERT_TRUE(finder.Open(PathOf("x/*.*")));
    size_t count = 0;
    while (finder.Next())
        ++count;
    // a.pak, b.pak, c.txt and sub.pak: the dot entries are skipped.
    EXPECT_EQ(count, 4u);

    // A missing folder still opens and simply yields nothing; after Close no more entries come,
    // and an empty pattern fails to open.
    ASSERT_TRUE(finder.Open(PathOf("missing/*.*")));
    EXPECT_FALSE(finder.Next());
    finder.Close();
    EXPECT_FALSE(finder.Next());
    EXPECT_FALSE(finder.Open(""));
}
