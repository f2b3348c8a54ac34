// Preferences > Launcher settings on the headless window: rows from the one key table, the form check's
// indicators, no save of a refused value, and a save that keeps every line it does not show.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "LauncherKeys.h"
#include "ServerHealth.h"
#include "WindowLauncher.h"

namespace
{
// Reads the whole file as bytes; a missing file yields an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class LauncherSettingsDialog : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_Test.Start()); }

    std::string IniPath() const { return m_Test.m_Launcher.m_BaseFolder + "Tovrin.ini"; }
    nrv::FormScript& Forms() { return m_Test.m_Window.GetForms(); }
    // The field of a key, by its place in the table.
    static size_t IndexOf(const char* section, const char* key)
    {
        // The index is the key's offset from the table's start. This matches the field order
        // because the dialog shows one field per key in table order.
        const auto keys = GetLauncherKeys();
        return static_cast<size_t>(FindLauncherKey(section, key) - keys.data());
    }

    ConfigHome m_Config;
    // m_Base is declared before m_Test because m_Test is built from its path.
    ScratchFolder m_Base;
    WindowLauncher m_Test{m_Base.Path()};
};

TEST_F(LauncherSettingsDialog, RowsComeFromTheKeyTableWithTheirDefaults)
{
    // An edit returning false acts as Cancel and leaves the fields as shown.
    Forms().QueueEdit([](std::vector<nrv::FormField>&) { return false; });
    ASSERT_TRUE(m_Test.m_Window.ChooseMenuItem(IDM_LAUNCHER_SETTINGS));
    ASSERT_EQ(Forms().GetHistory().size(), 1u);
    const nrv::FormDialogRecord& shown = Forms().GetHistory()[0];
    const auto keys = GetLauncherKeys();
    // One field per key, so a field's index equals its key's table index.
    ASSERT_EQ(shown.m_Shown.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
    {
        EXPECT_EQ(shown.m_Shown[i].m_Group, keys[i].m_Section);
        EXPECT_EQ(shown.m_Shown[i].m_Label, keys[i].m_Label);
        EXPECT_EQ(shown.m_Shown[i].m_Value, keys[i].m_Default) << keys[i].m_Key;
        // Boolean keys, and only those, are shown as check boxes.
        EXPECT_EQ(shown.m_Shown[i].m_Kind == nrv::FormFieldKind::e_Check, keys[i].m_Kind == LauncherKeyKind::e_Bool);
        // Default values raise no problem text.
        EXPECT_EQ(shown.m_Problems[i], "") << keys[i].m_Key;
    }
    EXPECT_FALSE(shown.m_Accepted);
    // Cancelling with no existing ini file must not create one.
    EXPECT_FALSE(std::filesystem::exists(IniPath())) << "a cancelled dialog writes nothing";
}

TEST_F(LauncherSettingsDialog, RefusedValueIsNeverSaved)
{
    const std::string before = "; the operator's note\n[Health]\nGraceMinutes=7\n";
    // An existing file with a comment and GraceMinutes=7 is what a refused save must leave
    // untouched.
    std::ofstream(IniPath()) << before;
    const size_t grace = IndexOf("Health", "GraceMinutes");
    const size_t listen = IndexOf("Metrics", "Listen");
    Forms().QueueEdit(
        [&](std::vector<nrv::FormField>& fields)
        {
            fields[grace].m_Value = "0"; // below its least value
            fields[listen].m_Value = "no port";
            return true; // OK pressed: the disabled button takes nothing
        });
    ASSERT_TRUE(m_Test.m_Window.ChooseMenuItem(IDM_LAUNCHER_SETTINGS));
    const nrv::FormDialogRecord& shown = Forms().GetHistory().at(0);
    // The field shows the file's 7, not the table default, so the dialog reads the file before
    // showing.
    EXPECT_EQ(shown.m_Shown[grace].m_Value, "7");
    EXPECT_FALSE(shown.m_Accepted);
    EXPECT_EQ(shown.m_Problems[grace], "must be a whole number within its bounds");
    EXPECT_EQ(shown.m_Problems[listen], "must be ADDRESS:PORT, for example 127.0.0.1:9810");
    // The file stays byte for byte as it was.
    EXPECT_EQ(ReadFile(IniPath()), before);
    // The running health settings keep the file's value too.
    EXPECT_EQ(m_Test.m_Launcher.m_Health->GetSettings().m_GraceMinutes, 7);
}

TEST_F(LauncherSettingsDialog, SavesTheChangedKeysKeepsTheRestAndApplies)
{
    std::ofstream(IniPath()) << "; the operator's note\n[Health]\nGraceMinutes=7\n[Hook Discord]\nUrl=https://x/y\n";
    Forms().QueueEdit(
        [&](std::vector<nrv::FormField>& fields)
        {
            // IndexOf runs when the edit is applied and looks each key up in the table.
            fields[IndexOf("Health", "RestartUnresponsive")].m_Value = "true";
            fields[IndexOf("Health", "UnresponsiveMinutes")].m_Value = "3";
            return true;
        });
    ASSERT_TRUE(m_Test.m_Window.ChooseMenuItem(IDM_LAUNCHER_SETTINGS));
    ASSERT_TRUE(Forms().GetHistory().at(0).m_Accepted);
    // The new keys are appended after the last existing line of [Health]. The comment,
    // GraceMinutes and the other section stay where they were.
    EXPECT_EQ(ReadFile(IniPath()), "; the operator's note\n[Health]\nGraceMinutes=7\nRestartUnresponsive=true\n"
                                   "UnresponsiveMinutes=3\n[Hook Discord]\nUrl=https://x/y\n");
    // After the save only the owner may read and write the file.
    EXPECT_EQ(std::filesystem::status(IniPath()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The saved values reach the health settings at once, and the unchanged GraceMinutes keeps 7.
    const HealthSettings& settings = m_Test.m_Launcher.m_Health->GetSettings();
    EXPECT_TRUE(settings.m_RestartUnresponsive);
    EXPECT_EQ(settings.m_UnresponsiveMinutes, 3);
    EXPECT_EQ(settings.m_GraceMinutes, 7);
}
} // namespace
