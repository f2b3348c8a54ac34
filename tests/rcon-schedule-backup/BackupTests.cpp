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
        char pattern[] = "/tmp/tovrin-backup-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Folder = std::string(pattern) + "/";
        m_Saved = m_Folder + "Saved/";
        m_Root = m_Folder + "bak/";
        for (const char* file : g_BackupFiles)
            Write(m_Saved + file, std::string("contents of ") + file);
    }
    void TearDown() override { nrv::DeleteDirectoryTree(m_Folder); }

    static void Write(const std::string& path, const std::string& text)
    {
        nrv::CreateDirectoryPath(nrv::ExtractDirectory(path));
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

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
    LogCapture m_Log;
};

TEST_F(BackupTest, AllFiveFilesLandUnderTheUtcDayAndTime)
{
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
    tzset();
    EXPECT_EQ(MakeBackupFolder("/srv/bak", Timestamp::FromUnixSeconds(1'709'674'207)),
              "/srv/bak/2024.03.05/21.30.07/");
    EXPECT_EQ(MakeBackupFolder("/srv/bak/", Timestamp::FromUnixSeconds(1'709'674'207)),
              "/srv/bak/2024.03.05/21.30.07/");
    unsetenv("TZ");
    tzset();
}

TEST_F(BackupTest, TwoBackupsOfOneDayShareTheDayFolderAndCountOnce)
{
    ASSERT_TRUE(BackupServerFiles(Request(e_Morning)));
    ASSERT_TRUE(BackupServerFiles(Request(e_Morning + 12 * 3600)));
    EXPECT_TRUE(nrv::FileExists(m_Root + "2024.03.05/04.00.12/game.db"));
    EXPECT_TRUE(nrv::FileExists(m_Root + "2024.03.05/16.00.12/game.db"));
    EXPECT_EQ(ListBackupDays(m_Root), std::vector<nrv::String>{m_Root + "2024.03.05"});
}

TEST_F(BackupTest, MissingLogIsReportedAndTheOtherFourAreCopied)
{
    ASSERT_EQ(unlink((m_Saved + "Logs/VorlundSandbox.log").c_str()), 0);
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
    Write(m_Root + "misc/notes.txt", "not a backup");
    Write(m_Root + "2024.02.01/10.00.00/game.db.old", "no database here");
    BackupRequest request = Request(e_Morning);
    request.m_LimitDays = true;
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
    // "zzz" sorts after every date; with a limit of one day only the new backup may stay.
    Write(m_Root + "zzz/game.db", "odd");
    BackupRequest request = Request(e_Morning);
    request.m_LimitDays = true;
    request.m_Days = 1;
    ASSERT_TRUE(BackupServerFiles(request));
    EXPECT_TRUE(nrv::FileExists(m_Root + "2024.03.05/04.00.12/game.db"));
    EXPECT_FALSE(nrv::IsDirectory(m_Root + "zzz"));

    // Below one day nothing is trimmed at all.
    Write(m_Root + "2024.03.01/game.db", "old");
    request.m_Days = 0;
    ASSERT_TRUE(BackupServerFiles(request));
    EXPECT_TRUE(nrv::FileExists(m_Root + "2024.03.01/game.db"));
}

TEST_F(BackupTest, TrimmingStaysInsideTheRoot)
{
    // A link inside the root to a folder with a database elsewhere is neither a backup day nor followed.
    Write(m_Folder + "elsewhere/game.db", "precious");
    Write(m_Root + "2024.03.01/game.db", "old");
    ASSERT_EQ(symlink((m_Folder + "elsewhere").c_str(), (m_Root + "2000.01.01").c_str()), 0);
    ASSERT_EQ(symlink("..", (m_Folder + "elsewhere/loop").c_str()), 0);
    BackupRequest request = Request(e_Morning);
    request.m_LimitDays = true;
    request.m_Days = 1;
    ASSERT_TRUE(BackupServerFiles(request));
    EXPECT_EQ(Read(m_Folder + "elsewhere/game.db"), "precious");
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
    EXPECT_FALSE(nrv::IsDirectory("2024.03.05"));
}

TEST_F(BackupTest, DatabaseKeepsItsWriteAheadLog)
{
    Write(m_Saved + "game.db-wal", "committed pages");
    ASSERT_TRUE(BackupServerFiles(Request(e_Morning)));
    EXPECT_EQ(Read(m_Root + "2024.03.05/04.00.12/game.db-wal"), "committed pages");
}

} // namespace
