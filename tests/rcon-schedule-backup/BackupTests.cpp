/*
 * Exercises the server-file backup. Each test builds a fresh temporary folder whose Saved tree
 * holds every name in g_BackupFiles. It then calls BackupServerFiles, MakeBackupFolder,
 * ListBackupDays or ContainsGameDb, and checks the copied files, the UTC day and time folders
 * under the root, which older days get trimmed, and the lines LogCapture collected. Trimming tests
 * plant day-shaped folders, foreign files, symbolic links and installation layouts under the root,
 * then check that only folders of the backup's own shape are removed.
 */
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "Backup.h"
#include "LogCapture.h"
#include "nrv/Paths.h"

using nrv::Timestamp;

namespace
{
// 2024-03-05 04:00:12 UTC.
constexpr int64_t e_Morning = 1'709'611'212;

class BackupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX in place, so pattern then names the created folder;
        // the ASSERT stops SetUp if no folder could be made.
        char pattern[] = "/tmp/tovrin-backup-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // Every path ends in '/' so a relative file name appends directly, as in m_Saved +
        // "game.db".
        m_Folder = std::string(pattern) + "/";
        m_Saved = m_Folder + "Saved/";
        m_Root = m_Folder + "bak/";
        // Each file's text names the file, so a copy that lands under the wrong name fails the
        // equality checks.
        for (const char* file : g_BackupFiles)
            Write(m_Saved + file, std::string("contents of ") + file);
    }
    // Removes the whole temporary tree, including backups and links a test added, so no test sees
    // another's files.
    void TearDown() override { nrv::DeleteDirectoryTree(m_Folder); }

    static void Write(const std::string& path, const std::string& text)
    {
        // Creates any missing parent folders first, so a test can write a deep day/time/game.db
        // path in one call.
        nrv::CreateDirectoryPath(nrv::ExtractDirectory(path));
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        // Reads the whole file; a missing file gives an empty string, which the equality checks
        // then report as a mismatch.
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Sets only the two folders and the clock; tests that trim set m_LimitDays, m_Days or
    // m_Installation on the returned copy.
    BackupRequest Request(int64_t unixSeconds) const
    {
        BackupRequest request;
        request.m_SavedFolder = m_Saved;
        request.m_Root = m_Root;
        request.m_Now = Timestamp::FromUnixSeconds(unixSeconds);
        return request;
    }

    std::string m_Folder;
    std::string m_Saved;
    std::string m_Root;
    // Built with the fixture, so it holds every line logged from SetUp onward.
    LogCapture m_Log;
};

TEST_F(BackupTest, AllFiveFilesLandUnderTheUtcDayAndTime)
{
    // e_Morning falls at 04:00:12 UTC, so the expected folder is the UTC day followed by 04.00.12
    // as hours, minutes and seconds.
    ASSERT_TRUE(BackupServerFiles(Request(e_Morning)));
    for (const char* file : g_BackupFiles)
        EXPECT_EQ(Read(m_Root + "2024.03.05/04.00.12/" + file), std::string("contents of ") + file);
    EXPECT_TRUE(m_Log.Has("Starting the backup to folder '" + m_Root + "2024.03.05/04.00.12/'"));
    EXPECT_TRUE(m_Log.Has("Backup done"));
}

TEST_F(BackupTest, FolderNamesUseUtcNotLocalTime)
{
    // 23:30:07 local time in a zone two hours ahead of UTC.
    setenv("TZ", "TST-2", 1);
    // tzset makes the C library reread TZ at once; the same pair of calls at the end restores the
    // default zone.
    tzset();
    // The local clock here reads 23:30:07, yet the expected time folder is 21.30.07, the UTC time;
    // both spellings of the root, with and without a trailing slash, yield a single slash.
    EXPECT_EQ(MakeBackupFolder("/srv/bak", Timestamp::FromUnixSeconds(1'709'674'207)),
              "/srv/bak/2024.03.05/21.30.07/");
    EXPECT_EQ(MakeBackupFolder("/srv/bak/", Timestamp::FromUnixSeconds(1'709'674'207)),
              "/srv/bak/2024.03.05/21.30.07/");
    // EXPECT_EQ does not leave the test, so TZ is restored even when a check above fails.
    unsetenv("TZ");
    tzset();
}

TEST_F(BackupTest, TwoBackupsOfOneDayShareTheDayFolderAndCountOnce)
{
    ASSERT_TRUE(BackupServerFiles(Request(e_Morning)));
    // Twelve hours later is 16:00:12 on the same UTC day, so both time folders sit in one day
    // folder and ListBackupDays lists that day once.
    ASSERT_TRUE(BackupServerFiles(Request(e_Morning + 12 * 3600)));
    EXPECT_TRUE(nrv::FileExists(m_Root + "2024.03.05/04.00.12/game.db"));
    EXPECT_TRUE(nrv::FileExists(m_Root + "2024.03.05/16.00.12/game.db"));
    EXPECT_EQ(ListBackupDays(m_Root), std::vector<nrv::String>{m_Root + "2024.03.05"});
}

TEST_F(BackupTest, MissingLogIsReportedAndTheOtherFourAreCopied)
{
    ASSERT_EQ(unlink((m_Saved + "Logs/VorlundSandbox.log").c_str()), 0);
    // One missing source makes the result false even though the remaining files are still copied.
    EXPECT_FALSE(BackupServerFiles(Request(e_Morning)));
    const std::string folder = m_Root + "2024.03.05/04.00.12/";
    for (const char* file : g_BackupFiles)
        EXPECT_EQ(nrv::FileExists(folder + file), std::string(file) != "Logs/VorlundSandbox.log") << file;
    EXPECT_TRUE(m_Log.Has("Could not backup Logs/VorlundSandbox.log from " + m_Saved + " to " + folder));
    EXPECT_TRUE(m_Log.Has("Could not backup all the files, some errors happened"));
    EXPECT_FALSE(m_Log.Has("Backup done"));
}

TEST_F(BackupTest, LimitKeepsTheNewestDaysAndDeletesTheOldestInOrder)
{
    for (const char* day : {"2024.03.01", "2024.03.02", "2024.03.03", "2024.03.04"})
        Write(m_Root + day + "/10.00.00/game.db", "old");
    // Neither entry has the shape of a backup day: misc has a foreign name, and the other day
    // holds game.db.old rather than game.db.
    Write(m_Root + "misc/notes.txt", "not a backup");
    Write(m_Root + "2024.02.01/10.00.00/game.db.old", "no database here");
    BackupRequest request = Request(e_Morning);
    request.m_LimitDays = true;
    // The four planted days plus the new one make five backup days; keeping three deletes the two
    // oldest, and the log shows them in ascending order.
    request.m_Days = 3;
    ASSERT_TRUE(BackupServerFiles(request));

    EXPECT_EQ(m_Log.Matching("Deleting old backup"),
              (std::vector<std::string>{"Deleting old backup '" + m_Root + "2024.03.01'",
                                        "Deleting old backup '" + m_Root + "2024.03.02'"}));
    EXPECT_EQ(ListBackupDays(m_Root), (std::vector<nrv::String>{m_Root + "2024.03.03", m_Root + "2024.03.04",
                                                                m_Root + "2024.03.05"}));
    EXPECT_TRUE(nrv::FileExists(m_Root + "misc/notes.txt"));
    EXPECT_TRUE(nrv::FileExists(m_Root + "2024.02.01/10.00.00/game.db.old"));
}

TEST_F(BackupTest, TrimmingNeverDeletesTheBackupJustWritten)
{
    // A day from a clock set wrong sorts after the new one; with a limit of one day only the new one stays.
    Write(m_Root + "2099.01.01/10.00.00/game.db", "future");
    BackupRequest request = Request(e_Morning);
    request.m_LimitDays = true;
    request.m_Days = 1;
    // The future-dated day sorts last, yet it is the one deleted, because the day just written is
    // kept.
    ASSERT_TRUE(BackupServerFiles(request));
    EXPECT_TRUE(nrv::FileExists(m_Root + "2024.03.05/04.00.12/game.db"));
    EXPECT_FALSE(nrv::IsDirectory(m_Root + "2099.01.01"));

    // Below one day nothing is trimmed at all.
    Write(m_Root + "2024.03.01/10.00.00/game.db", "old");
    // A limit of zero disables trimming, so the older day written above survives this second run.
    request.m_Days = 0;
    ASSERT_TRUE(BackupServerFiles(request));
    EXPECT_TRUE(nrv::FileExists(m_Root + "2024.03.01/10.00.00/game.db"));
}

TEST_F(BackupTest, OnlyDayFoldersTheBackupMadeAreTrimmed)
{
    // Each holds a "game.db", but none has the shape of a backup day: every one must survive.
    const std::vector<std::string> foreign = {
        "zzz/game.db",                         // any name
        "2024.3.01/10.00.00/game.db",          // digits missing
        "2024.03.0a/10.00.00/game.db",         // not digits
        "2024-03-01/10.00.00/game.db",         // other separators
        "2024.03.01.old/10.00.00/game.db",     // longer
        "2024.03.02/game.db",                  // no time folder
        "2024.03.03/10.00.00/game.db",         // a day that also holds a file of someone else
        "2024.03.03/notes.txt",                //
        "2024.03.04/10.00.00/game.db",         // a day that also holds another folder
        "2024.03.04/VorlundDedicatedServer/x", //
        "2024.02.28/10.0.00/game.db",          // a time folder of another shape
    };
    for (const std::string& path : foreign)
        Write(m_Root + path, "not ours");
    // The only day of backup shape apart from the new one: a day name, a single time folder and a
    // game.db inside it.
    Write(m_Root + "2024.02.01/10.00.00/game.db", "ours");
    BackupRequest request = Request(e_Morning);
    request.m_LimitDays = true;
    // With one day kept, exactly the planted day is deleted, and every foreign entry keeps its
    // "not ours" text.
    request.m_Days = 1;
    ASSERT_TRUE(BackupServerFiles(request));

    EXPECT_EQ(m_Log.Matching("Deleting old backup"),
              std::vector<std::string>{"Deleting old backup '" + m_Root + "2024.02.01'"});
    for (const std::string& path : foreign)
        EXPECT_EQ(Read(m_Root + path), "not ours") << path;
    EXPECT_TRUE(nrv::FileExists(m_Root + "2024.03.05/04.00.12/game.db"));
}

TEST_F(BackupTest, TheDayJustWrittenIsKeptHoweverTheRootIsTyped)
{
    // The link points at bak by absolute path, so each spelling below, whether it uses doubled
    // slashes, ./, the link or link/../bak, reaches the same folder.
    ASSERT_EQ(symlink((m_Folder + "bak").c_str(), (m_Folder + "link").c_str()), 0);
    for (const std::string& typed :
         {m_Folder + "/bak/", m_Folder + "bak", m_Folder + "bak//", m_Folder + "./bak/", m_Folder + "link",
          m_Folder + "link/", m_Folder + "link/../bak"})
    {
        SCOPED_TRACE(typed);
        // Each spelling starts from a root that holds only a future-dated day, so deleting that
        // day and keeping the new one shows the new day was recognised through this spelling.
        nrv::DeleteDirectoryTree(m_Root);
        Write(m_Root + "2099.01.01/10.00.00/game.db", "future");
        BackupRequest request = Request(e_Morning);
        request.m_Root = typed;
        request.m_LimitDays = true;
        request.m_Days = 1;
        ASSERT_TRUE(BackupServerFiles(request));
        EXPECT_TRUE(nrv::FileExists(m_Root + "2024.03.05/04.00.12/game.db"));
        EXPECT_FALSE(nrv::IsDirectory(m_Root + "2099.01.01"));
    }
}

// A launcher's base folder with its server installation, and a backup root typed relative to m_Folder.
struct InstallationCase
{
    // Used as the generated test name and by PrintTo.
    const char* m_Name;
    std::string m_Base;     // relative to m_Folder
    std::string m_GameName; // the installation folder inside the base folder
    std::string m_Root;     // relative to m_Folder
    // Lets gtest print a failing row by its name instead of dumping the struct's bytes.
    friend void PrintTo(const InstallationCase& row, std::ostream* out) { *out << row.m_Name; }
};

class BackupInstallationTest : public BackupTest, public ::testing::WithParamInterface<InstallationCase>
{
};

TEST_P(BackupInstallationTest, TrimmingNeverReachesTheInstallation)
{
    const InstallationCase& row = GetParam();
    // The link target "base" is relative, so base-link resolves to m_Folder + "base/" in every
    // row.
    ASSERT_EQ(symlink("base", (m_Folder + "base-link").c_str()), 0);
    const std::string base = m_Folder + row.m_Base;
    const std::string server = base + row.m_GameName + "/";
    const std::string saved = server + "VorlundSandbox/Saved/";
    for (const char* file : g_BackupFiles)
        Write(saved + file, "live");
    // A file in the base folder but outside the installation, which must also survive trimming.
    Write(base + "Logs/Tovrin.log", "live");
    const std::string root = m_Folder + row.m_Root;
    // An explicit '/' is added because some rows type the root without one (empty or "base"); the
    // extra slash in other rows is harmless on POSIX paths.
    Write(root + "/2024.03.01/10.00.00/game.db", "old");

    BackupRequest request = Request(e_Morning);
    request.m_SavedFolder = saved;
    request.m_Root = root;
    // Names the base folder and the installation inside it; the checks below require both to stay
    // intact while the old day is deleted.
    request.m_Installation = {base, server};
    request.m_LimitDays = true;
    request.m_Days = 1;
    ASSERT_TRUE(BackupServerFiles(request));

    for (const char* file : g_BackupFiles)
        EXPECT_EQ(Read(saved + file), "live") << file;
    EXPECT_EQ(Read(base + "Logs/Tovrin.log"), "live");
    EXPECT_EQ(Read(root + "/2024.03.05/04.00.12/game.db"), "live");
    EXPECT_FALSE(nrv::IsDirectory(root + "/2024.03.01"));
}

// In the last two rows the installation path itself has a day/time shape and holds a game.db after
// the writes, so with a root of "base" the trimming meets a day-shaped folder that belongs to the
// installation.
INSTANTIATE_TEST_SUITE_P(
    Roots, BackupInstallationTest,
    ::testing::Values(
        InstallationCase{"RootIsTheBaseFolder", "base/", "VorlundDedicatedServer", "base"},
        InstallationCase{"RootHoldsTheBaseFolder", "base/", "VorlundDedicatedServer", ""},
        InstallationCase{"RootIsTheBaseFolderThroughALink", "base/", "VorlundDedicatedServer", "base-link/"},
        InstallationCase{"RootTypedWithDoubledSlashes", "base/", "VorlundDedicatedServer", "/base//"},
        // A base folder and installation named like a backup day and its time folder.
        InstallationCase{"InstallationShapedLikeABackup", "base/2020.01.01/", "10.00.00", "base"},
        InstallationCase{"BaseFolderInsideADayShapedFolder", "base/2020.01.02/10.00.00/Tovrin/",
                         "VorlundDedicatedServer", "base"}),
    [](const ::testing::TestParamInfo<InstallationCase>& info) { return info.param.m_Name; });

TEST_F(BackupTest, RootInsideTheInstallationIsRefused)
{
    const std::string server = m_Folder + "base/VorlundDedicatedServer/";
    const std::string saved = server + "VorlundSandbox/Saved/";
    for (const char* file : g_BackupFiles)
        Write(saved + file, "live");
    ASSERT_EQ(symlink(server.c_str(), (m_Folder + "server-link").c_str()), 0);
    // Each spelling names the installation or a folder inside it, directly, with a doubled slash,
    // or through the link made above.
    for (const std::string& root : {server, m_Folder + "base//VorlundDedicatedServer", saved,
                                    saved + "Backups/", m_Folder + "server-link/"})
    {
        SCOPED_TRACE(root);
        BackupRequest request = Request(e_Morning);
        request.m_SavedFolder = saved;
        request.m_Root = root;
        request.m_Installation = {m_Folder + "base/", server};
        request.m_LimitDays = true;
        request.m_Days = 1;
        EXPECT_FALSE(BackupServerFiles(request));
        EXPECT_TRUE(m_Log.Has("The backup folder '" + root + "' lies inside the server installation '" +
                              server + "': the backup is skipped"));
        // No day folder may appear under the refused root, showing the refusal comes before any
        // copying.
        EXPECT_FALSE(nrv::IsDirectory(root + "/2024.03.05"));
        EXPECT_FALSE(m_Log.Has("Starting the backup"));
    }
    for (const char* file : g_BackupFiles)
        EXPECT_EQ(Read(saved + file), "live") << file;
}

TEST_F(BackupTest, TrimmingStaysInsideTheRoot)
{
    // A link inside the root to a folder with a database elsewhere is neither a backup day nor followed.
    Write(m_Folder + "elsewhere/10.00.00/game.db", "precious");
    Write(m_Root + "2024.03.01/10.00.00/game.db", "old");
    // A day-named entry in the root that is a link to a folder elsewhere, which holds a time
    // folder with a game.db.
    ASSERT_EQ(symlink((m_Folder + "elsewhere").c_str(), (m_Root + "2000.01.01").c_str()), 0);
    // Nor is a day whose time folder is a link.
    Write(m_Root + "2000.01.02/placeholder", "");
    // The placeholder made the day folder exist through Write; removing it leaves the day holding
    // only the linked time folder.
    ASSERT_EQ(symlink((m_Folder + "elsewhere/10.00.00").c_str(), (m_Root + "2000.01.02/10.00.00").c_str()),
              0);
    ASSERT_EQ(unlink((m_Root + "2000.01.02/placeholder").c_str()), 0);
    // elsewhere/loop points at its own parent, creating a cycle for any search that follows links.
    ASSERT_EQ(symlink("..", (m_Folder + "elsewhere/loop").c_str()), 0);
    BackupRequest request = Request(e_Morning);
    request.m_LimitDays = true;
    request.m_Days = 1;
    ASSERT_TRUE(BackupServerFiles(request));
    EXPECT_EQ(Read(m_Folder + "elsewhere/10.00.00/game.db"), "precious");
    EXPECT_TRUE(nrv::IsDirectory(m_Root + "2000.01.02"));
    // The ordinary old day is still deleted, because the limit is one day.
    EXPECT_FALSE(nrv::IsDirectory(m_Root + "2024.03.01"));
    // A link back up the tree ends no search in a loop.
    EXPECT_TRUE(ContainsGameDb(m_Folder + "elsewhere"));
}

TEST_F(BackupTest, ContainsGameDbLooksAtEveryDepthAndComparesExactly)
{
    Write(m_Root + "a/b/c/game.db", "x");
    Write(m_Root + "d/Game.db", "x");
    Write(m_Root + "e/game.db-wal", "x");
    EXPECT_TRUE(ContainsGameDb(m_Root + "a"));
    // Matching is case-sensitive and on the whole name: Game.db and game.db-wal do not count, and
    // a missing folder gives false.
    EXPECT_FALSE(ContainsGameDb(m_Root + "d"));
    EXPECT_FALSE(ContainsGameDb(m_Root + "e"));
    EXPECT_FALSE(ContainsGameDb(m_Root + "missing"));
}

TEST_F(BackupTest, EmptyRootIsRefused)
{
    BackupRequest request = Request(e_Morning);
    request.m_Root = "";
    EXPECT_FALSE(BackupServerFiles(request));
    EXPECT_TRUE(m_Log.Has("No backup folder is set: the backup is skipped"));
    // The check uses a relative path: if the empty root had been used, the day folder would appear
    // in the working directory.
    EXPECT_FALSE(nrv::IsDirectory("2024.03.05"));
}

TEST_F(BackupTest, DatabaseKeepsItsWriteAheadLog)
{
    // The write-ahead log next to the database is expected in the backup alongside the other
    // files.
    Write(m_Saved + "game.db-wal", "committed pages");
    ASSERT_TRUE(BackupServerFiles(Request(e_Morning)));
    EXPECT_EQ(Read(m_Root + "2024.03.05/04.00.12/game.db-wal"), "committed pages");
}

} // namespace
