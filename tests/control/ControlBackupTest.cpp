// `ctl backup` in the launcher on the headless window: it follows the saved backup settings, never the fields
// the operator is still typing.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ControlChannel.h"
#include "ServerFixture.h"
#include "StandinServer.h"
#include "TestLauncher.h"

namespace
{

namespace fs = std::filesystem;

// Counts only the folders directly under root. A missing root fills `ignored` instead of throwing,
// so it counts as 0.
size_t CountDays(const fs::path& root)
{
    size_t count = 0;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(root, ignored))
        count += entry.is_directory() ? 1 : 0;
    return count;
}

// `m_Saved*` go into ServerSettings.ini before the launcher starts. `m_Window*` are typed into the
// window afterwards and never saved.
struct UnsavedFields
{
    const char* m_Name;
    bool m_SavedLimit;
    int m_SavedDays;
    bool m_WindowLimit;
    const char* m_WindowDays;
    size_t m_DaysKept; // of the three old days and today's
};

class ControlBackupTest : public ::testing::TestWithParam<UnsavedFields>
{
};

// Each case expects the trimming that follows the saved limit, whatever the window shows.
TEST_P(ControlBackupTest, SavedSettingsCountNotTheWindowsFields)
{
    const UnsavedFields& fields = GetParam();
    TempFolder top;
    const fs::path saved = top.Path() / "base/VorlundDedicatedServer/VorlundSandbox/Saved";
    const fs::path backups = top.Path() / "backups";
    const fs::path typed = top.Path() / "typed";
    fs::create_directories(saved / "Logs");
    fs::create_directories(saved / "Config/WindowsServer");
    for (const char* file : {"game.db", "Logs/VorlundSandbox.log", "Config/WindowsServer/Game.ini",
                             "Config/WindowsServer/Engine.ini"})
        WriteText((saved / file).string(), "x");
    // Keys are written with CRLF line ends, and the trimming flag is written as True or False.
    WriteText((saved / "Config/WindowsServer/ServerSettings.ini").string(),
              "[ServerSettings]\r\nTovrinBackupPath=" + backups.string() +
                  "\r\nTovrinBackupTrimmingEnabled=" + (fields.m_SavedLimit ? "True" : "False") +
                  "\r\nTovrinBackupTrimmingLimit=" + std::to_string(fields.m_SavedDays) + "\r\n");
    // There are three old days, each with one time folder holding a game.db, so the backup made
    // today is the fourth day folder.
    for (const char* day : {"2020.01.01", "2020.01.02", "2020.01.03"})
    {
        fs::create_directories(backups / day / "10.00.00");
        WriteText((backups / day / "10.00.00/game.db").string(), "old");
    }

    TestLauncher test(top.Path() / "base");
    ASSERT_TRUE(test.Start());
    // The window must first show the saved path, otherwise the fields typed next would not differ
    // from what is saved.
    ASSERT_EQ(test.m_Launcher.GetControlText(IDC_BACKUP_FOLDER), backups.string());
    // The operator is half way through changing the backup settings, nothing saved.
    test.m_Launcher.SetControlText(IDC_BACKUP_FOLDER, typed.string());
    test.m_Launcher.SetChecked(IDC_BACKUP_LIMIT, fields.m_WindowLimit);
    test.m_Launcher.SetControlText(IDC_BACKUP_DAYS, fields.m_WindowDays);

    const ControlAnswer answer = test.m_Launcher.RunControlRequest({"backup", 0, 0});
    EXPECT_TRUE(answer.m_Ok) << answer.m_Text;
    EXPECT_EQ(answer.m_Text, "Backup made in " + backups.string());
    EXPECT_EQ(CountDays(backups), fields.m_DaysKept);
    EXPECT_FALSE(fs::exists(typed));
    // The fields keep what the operator typed.
    EXPECT_EQ(test.m_Launcher.GetControlText(IDC_BACKUP_DAYS), fields.m_WindowDays);
}

// In the first case the saved limit is 10 days, so all four days stay although the window says 1.
// In the second case no limit is saved, so four stay despite the ticked box. In the third case a
// 2-day limit is saved, so two stay although the window unticks it.
INSTANTIATE_TEST_SUITE_P(HalfTyped, ControlBackupTest,
                         ::testing::Values(UnsavedFields{"DayCountOnItsWayToTen", true, 10, true, "1", 4},
                                           UnsavedFields{"LimitTickedNotSaved", false, 10, true, "1", 4},
                                           UnsavedFields{"LimitUntickedNotSaved", true, 2, false, "2", 2}),
                         [](const ::testing::TestParamInfo<UnsavedFields>& info)
                         { return std::string(info.param.m_Name); });

} // namespace
