/*
 * Tests LauncherIni loading, editing and saving, together with the key table that checks each
 * value. The fixture gives each test its own folder in /tmp and removes it afterwards. Write sets
 * the file's mode explicitly, so the permission checks in Load can be exercised.
 * ReadLauncherInteger and ReadLauncherBool fall back to the table's default and log the reason
 * whenever a stored value is rejected.
 */
#include "LauncherIni.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "LauncherKeys.h"
#include "LogCapture.h"

namespace
{
class LauncherIniTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/tovrin-ini-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Folder = std::string(pattern) + "/";
        m_Path = LauncherIni::PathIn(m_Folder);
    }
    void TearDown() override { std::filesystem::remove_all(m_Folder); }

    void Write(const std::string& text, mode_t mode = 0600)
    {
        std::ofstream(m_Path, std::ios::binary) << text;
        // chmod runs after writing, so the mode is set even when the file already existed.
        chmod(m_Path.c_str(), mode);
    }
    std::string Read()
    {
        std::stringstream text;
        text << std::ifstream(m_Path, std::ios::binary).rdbuf();
        return text.str();
    }

    std::string m_Folder;
    std::string m_Path;
};

TEST_F(LauncherIniTest, MissingFileGivesTheDefaults)
{
    LauncherIni ini;
    // A missing file still loads and leaves every key at its default.
    ASSERT_TRUE(ini.Load(m_Path));
    EXPECT_FALSE(ReadLauncherBool(ini, "Health", "RestartUnresponsive"));
    EXPECT_EQ(ReadLauncherInteger(ini, "Health", "GraceMinutes"), 10);
    EXPECT_EQ(ReadLauncherInteger(ini, "Updates", "CheckMinutes"), 30);
    EXPECT_EQ(ini.GetText("Metrics", "File"), "");
    EXPECT_FALSE(std::filesystem::exists(m_Path)); // reading writes nothing
}

TEST_F(LauncherIniTest, EditKeepsUnknownLinesAndWritesOwnerOnly)
{
    // The CRLF input and the 0644 mode are both replaced on save: lines end in "\n" and the mode
    // becomes 0600.
    Write("; kept comment\r\n[Health]\r\nGraceMinutes=3\r\nFutureKey=x\r\n\r\n[Later Section]\r\nA=1\r\n",
          0644);
    LauncherIni ini;
    ASSERT_TRUE(ini.Load(m_Path));
    // Section and key lookups ignore case.
    EXPECT_EQ(ReadLauncherInteger(ini, "health", "graceminutes"), 3);
    ini.SetInteger("Health", "GraceMinutes", 12);
    ini.SetBool("Health", "RestartUnresponsive", true);
    // The newline in the value is saved as a space, so it cannot start a new "Injected=1" line.
    ini.Set("Metrics", "File", "/srv/m.prom\nInjected=1");
    ASSERT_TRUE(ini.Save());
    // A new key goes after the last key of its section and before the blank line. A new section is
    // appended at the end, after an empty line. Unknown keys and comments stay in place.
    EXPECT_EQ(Read(), "; kept comment\n[Health]\nGraceMinutes=12\nFutureKey=x\nRestartUnresponsive=true\n\n"
                      "[Later Section]\nA=1\n\n[Metrics]\nFile=/srv/m.prom Injected=1\n");
    struct stat info = {};
    ASSERT_EQ(stat(m_Path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // GetSections lists the sections in file order; "Metrics" exists because Set created it.
    ini.RemoveSection("Later Section");
    EXPECT_EQ(ini.GetSections(), (std::vector<std::string>{"Health", "Metrics"}));
}

TEST_F(LauncherIniTest, BadValuesLogAndTakeTheDefault)
{
    struct Case
    {
        const char* m_Line;
        const char* m_Key;
        int32_t m_Expected;
    };
    // "abc" is not a number, 0 is below the least value and "7 min" has trailing text. The last
    // value overflows a 32-bit integer. Only " 7 " is accepted, with its spaces trimmed.
    const Case cases[] = {{"GraceMinutes=abc", "GraceMinutes", 10},
                          {"GraceMinutes=0", "GraceMinutes", 10}, // below the least value
                          {"GraceMinutes=7 min", "GraceMinutes", 10},
                          {"GraceMinutes= 7 ", "GraceMinutes", 7},
                          {"UnresponsiveMinutes=99999999999", "UnresponsiveMinutes", 5}};
    for (const Case& c : cases)
    {
        LogCapture log;
        LauncherIni ini;
        ini.SetContent(std::string("[Health]\n") + c.m_Line + "\n");
        EXPECT_EQ(ReadLauncherInteger(ini, "Health", c.m_Key), c.m_Expected) << c.m_Line;
        // Each rejected value logs a line naming "[Health]" and the key; the accepted 7 logs
        // nothing.
        EXPECT_EQ(log.Has("[Health] " + std::string(c.m_Key)), c.m_Expected != 7) << c.m_Line;
    }
    LogCapture log;
    LauncherIni ini;
    ini.SetContent("[Health]\nRestartUnresponsive=maybe\n");
    EXPECT_FALSE(ReadLauncherBool(ini, "Health", "RestartUnresponsive"));
    EXPECT_TRUE(log.Has("RestartUnresponsive=maybe is neither true nor false"));
}

TEST_F(LauncherIniTest, FileOthersMayWriteIsRefusedAndKeepsTheOldSettings)
{
    Write("[Health]\nGraceMinutes=3\n");
    LauncherIni ini;
    ASSERT_TRUE(ini.Load(m_Path));
    // A file everyone may write to is refused, and the settings from the previous successful Load
    // are kept.
    Write("[Health]\nGraceMinutes=4\n", 0666);
    EXPECT_FALSE(ini.Load(m_Path));
    EXPECT_NE(ini.GetError().find("everyone may write to it"), std::string::npos) << ini.GetError();
    EXPECT_EQ(ReadLauncherInteger(ini, "Health", "GraceMinutes"), 3);
    // A group-writable mode (0620) is refused as well.
    chmod(m_Path.c_str(), 0620);
    EXPECT_FALSE(ini.Load(m_Path));
    std::filesystem::remove(m_Path);
    std::filesystem::create_directory(m_Path);
    // A folder in place of the file also fails to load.
    EXPECT_FALSE(ini.Load(m_Path));
}

TEST(LauncherKeysTest, ValueChecksFollowTheTable)
{
    struct Case
    {
        const char* m_Section;
        const char* m_Key;
        const char* m_Value;
        bool m_Valid;
    };
    // Booleans accept "yes" but not "y". Listen is either empty or host:port with a port that fits
    // in 16 bits, so 70000 fails. File must be an absolute path.
    const Case cases[] = {{"Health", "GraceMinutes", "1", true},
                          {"Health", "GraceMinutes", "0", false},
                          {"Health", "GraceMinutes", "", false},
                          {"Health", "RestartUnresponsive", "yes", true},
                          {"Health", "RestartUnresponsive", "y", false},
                          {"Updates", "CheckMinutes", "4", false},
                          {"Metrics", "Listen", "", true},
                          {"Metrics", "Listen", "127.0.0.1:9810", true},
                          {"Metrics", "Listen", "127.0.0.1", false},
                          {"Metrics", "Listen", "[::1]:70000", false},
                          {"Metrics", "File", "metrics.prom", false},
                          {"Metrics", "File", "/var/lib/m.prom", true}};
    for (const Case& c : cases)
    {
        const LauncherKey* key = FindLauncherKey(c.m_Section, c.m_Key);
        ASSERT_NE(key, nullptr) << c.m_Key;
        const char* why = nullptr;
        EXPECT_EQ(CheckLauncherValue(*key, c.m_Value, &why), c.m_Valid) << c.m_Key << "=" << c.m_Value;
        // why is set exactly when the value is rejected.
        EXPECT_EQ(why == nullptr, c.m_Valid);
    }
    // Every default passes its own check.
    for (const LauncherKey& key : GetLauncherKeys())
        EXPECT_TRUE(CheckLauncherValue(key, key.m_Default, nullptr)) << key.m_Section << "/" << key.m_Key;
}
} // namespace
