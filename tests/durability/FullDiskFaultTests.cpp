// Every save path against faults of the file layer: a disk that fills up before or in the middle of a write,
// a flush that fails, a rename that fails. The old files stay whole, nothing is left behind, the failure is
// reported, and the next save works.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "SavePaths.h"

using namespace durability;

namespace
{

struct FaultCase
{
    const char* m_Name;
    FaultPlan m_Plan;
};

const FaultCase c_Faults[] = {
    {"DiskFullAtOnce", {0, 0, 0}},
    {"DiskFullAfter100Bytes", {100, 0, 0}},
    {"DiskFullAfter5000Bytes", {5000, 0, 0}},
    {"FlushFails", {-1, EIO, 0}},
    {"FlushSaysDiskFull", {-1, ENOSPC, 0}},
    {"RenameFails", {-1, 0, EIO}},
};

class TempBase
{
public:
    TempBase()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tovrin-full-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            m_Path = pattern;
    }
    ~TempBase()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_Path, ignored);
    }
    std::string m_Path;
};

class FullDisk : public testing::TestWithParam<std::tuple<size_t, size_t>>
{
protected:
    void TearDown() override { Faults::Disarm(); }
};

} // namespace

TEST_P(FullDisk, OldFilesStayWholeTheFailureIsReportedAndTheNextSaveWorks)
{
    const SavePath& path = SavePaths()[std::get<0>(GetParam())];
    const FaultCase& fault = c_Faults[std::get<1>(GetParam())];
    TempBase base;
    ASSERT_FALSE(base.m_Path.empty());
    Scene scene(base.m_Path);
    path.m_Prepare(scene);
    const std::string folder = path.m_Folder(scene);
    std::filesystem::create_directories(folder);
    const auto before = ContentsBelow(folder);
    LogCapture log;
    const auto& boxes = scene.m_Rig.m_Window.GetMessageBoxes().GetHistory();
    const size_t boxesBefore = boxes.size();

    Faults::Arm(folder, fault.m_Plan);
    const bool saved = path.m_Save(scene);
    const int fired = Faults::Fired();
    Faults::Disarm();
    if (fired == 0)
    {
        // The path has no such step (the log file is never flushed apart or renamed).
        EXPECT_TRUE(saved);
        return;
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(ContentsBelow(folder), before) << "an old file changed, or a file was left behind";
    if (path.m_LogLine != nullptr)
    {
        EXPECT_FALSE(log.Starting(path.m_LogLine).empty()) << path.m_LogLine;
    }
    if (path.m_Box != nullptr)
    {
        ASSERT_EQ(boxes.size(), boxesBefore + 1);
        EXPECT_EQ(std::string(boxes.back().m_Text).rfind(path.m_Box, 0), 0u) << boxes.back().m_Text;
    }
    else
        EXPECT_EQ(boxes.size(), boxesBefore);

    scene.m_Recovering = true;
    EXPECT_TRUE(path.m_Save(scene));
    EXPECT_NE(ContentsBelow(folder), before);
}

INSTANTIATE_TEST_SUITE_P(SavePaths, FullDisk,
                         testing::Combine(testing::Range<size_t>(0, SavePaths().size()),
                                          testing::Range<size_t>(0, std::size(c_Faults))),
                         [](const testing::TestParamInfo<std::tuple<size_t, size_t>>& info)
                         {
                             std::string name = SavePaths()[std::get<0>(info.param)].m_Name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name + "_" + c_Faults[std::get<1>(info.param)].m_Name;
                         });

// The settings save also says which file failed and that the save as a whole did.
TEST(FullDiskSettings, TheLogNamesTheFileAndTheSave)
{
    TempBase base;
    Scene scene(base.m_Path);
    SavePaths()[0].m_Prepare(scene);
    LogCapture log;
    Faults::Arm(Parent(scene.Launcher().m_GameIni.GetPath()), {0, 0, 0});
    ApplyGeneration(scene.Launcher(), 5, 0);
    EXPECT_FALSE(scene.Launcher().SaveSettings());
    Faults::Disarm();
    for (const IniDocument* document :
         {&scene.Launcher().m_EngineIni, &scene.Launcher().m_ServerSettingsIni, &scene.Launcher().m_GameIni})
        EXPECT_EQ(log.Starting("Failed writing '" + std::string(document->GetPath()) + "'").size(), 1u);
    EXPECT_EQ(log.Starting("Failed saving the settings").size(), 1u);
    EXPECT_TRUE(scene.Launcher().SaveSettings());
}

// A backup run that the disk cuts short says so, and its trimming keeps the newest complete backup day.
TEST(FullDiskBackup, ACutRunKeepsTheLastCompleteDayAndTheNextRunIsDone)
{
    TempBase base;
    Scene scene(base.m_Path);
    const SavePath& backups = SavePaths()[3];
    ASSERT_STREQ(backups.m_Name, "backup copies");
    backups.m_Prepare(scene);
    scene.Launcher().SetControlText(IDC_BACKUP_FOLDER, scene.BackupRoot());
    scene.Launcher().SetChecked(IDC_BACKUP_LIMIT, true);
    scene.Launcher().SetControlText(IDC_BACKUP_DAYS, "1");
    const std::string oldDay = scene.BackupRoot() + "/2026.01.01";
    const auto before = ContentsBelow(oldDay);
    ASSERT_EQ(before.size(), std::size(c_BackedUp));
    LogCapture log;
    // Room for the database and the game log, not for the INI files.
    Faults::Arm(scene.BackupRoot(), {20000 + 100, 0, 0});
    EXPECT_FALSE(scene.Launcher().RunBackup());
    Faults::Disarm();
    EXPECT_EQ(log.Starting("Could not backup all the files, some errors happened").size(), 1u);
    EXPECT_EQ(ContentsBelow(oldDay), before);

    EXPECT_TRUE(scene.Launcher().RunBackup());
    EXPECT_EQ(log.Starting("Backup done").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(oldDay)); // a complete newer day has taken its place
}
