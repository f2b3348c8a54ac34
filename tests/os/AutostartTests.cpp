/*
 * Tests the start-at-login entries kept under the XDG config home. Each fixture test points
 * XDG_CONFIG_HOME at a nested folder inside a fresh temporary folder, then writes, reads, checks
 * and deletes entries through the os autostart functions. It also reads or overwrites the
 * resulting .desktop files directly, at the place EntryPath computes. FormatDesktopExec and
 * GetOwnCommandLine are checked without the fixture.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "TestSupport.h"
#include "os/Autostart.h"

namespace
{

class AutostartTest : public ::testing::Test
{
protected:
    // The config home is a subfolder this test never creates itself, so a passing write shows
    // WriteAutostart builds the missing folders; the third argument 1 overwrites any earlier
    // value.
    void SetUp() override { setenv("XDG_CONFIG_HOME", (m_Config / "deeper/config").c_str(), 1); }
    // Removed after each test so later tests, including the fixture-less ones below, do not see a
    // path into a discarded temporary folder.
    void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
    std::string EntryPath(const std::string& name)
    {
        // The entry file is the name plus .desktop in the autostart folder, e.g. name Tovrin_A
        // gives deeper/config/autostart/Tovrin_A.desktop under the temporary folder.
        return m_Config / ("deeper/config/autostart/" + name + ".desktop");
    }
    ostest::TempFolder m_Config;
};

// The entry name used by most tests; the file is named after it, while the Name= line written into
// the file is fixed.
const char* const e_Name = "Tovrin_0123456789ABCDEF0123456789ABCDEF";

TEST_F(AutostartTest, WritesTheEntryByteForByte)
{
    // The first word holds a blank and so gets quoted; the last holds a percent sign, which the
    // Exec line must carry doubled as %%.
    ASSERT_TRUE(os::WriteAutostart(e_Name, {"/opt/My Tools/tovrin", "-basefolder", "/srv/game/", "100%"}));
    EXPECT_EQ(ostest::ReadFile(EntryPath(e_Name)),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Tovrin\n"
              "Exec=\"/opt/My Tools/tovrin\" -basefolder /srv/game/ 100%%\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
}

TEST_F(AutostartTest, RoundTripOfAwkwardWordsAndToggleTwice)
{
    // Each word holds something the Exec quoting must survive: an empty word, quotes, backslash,
    // shell-looking text, percent, a newline, a tab, and a leading # or ~.
    const std::vector<std::string> command = {"/opt/tovrin",
                                              "-gamefolder",
                                              "",
                                              "a \"quoted\" word",
                                              "back\\slash",
                                              "$HOME",
                                              "`id`",
                                              "50% & more",
                                              "it's",
                                              "line\nbreak",
                                              "tab\there",
                                              "#hash",
                                              "~"};
    EXPECT_FALSE(os::IsAutostartSet(e_Name));
    ASSERT_TRUE(os::WriteAutostart(e_Name, command));
    EXPECT_TRUE(os::IsAutostartSet(e_Name));
    // Reading back must give the exact words, so every quote and escape written by WriteAutostart
    // has to be undone.
    EXPECT_EQ(os::ReadAutostart(e_Name), command);
    EXPECT_TRUE(os::DeleteAutostart(e_Name));
    EXPECT_FALSE(os::IsAutostartSet(e_Name));
    EXPECT_TRUE(os::DeleteAutostart(e_Name)); // nothing left to delete is no failure
}

TEST_F(AutostartTest, EntriesOfTwoInstallationsAreIndependent)
{
    ASSERT_TRUE(os::WriteAutostart("Tovrin_A", {"/opt/tovrin", "-basefolder", "/a/"}));
    ASSERT_TRUE(os::WriteAutostart("Tovrin_B", {"/opt/tovrin", "-basefolder", "/b/"}));
    ASSERT_TRUE(os::DeleteAutostart("Tovrin_A"));
    EXPECT_FALSE(os::IsAutostartSet("Tovrin_A"));
    // Deleting one name leaves the other entry and its command untouched, since each name has its
    // own file.
    EXPECT_EQ(os::ReadAutostart("Tovrin_B"), (std::vector<std::string>{"/opt/tovrin", "-basefolder", "/b/"}));
}

TEST_F(AutostartTest, HiddenOrEmptyEntriesDoNotCount)
{
    ASSERT_TRUE(os::WriteAutostart(e_Name, {"/opt/tovrin"}));
    // Each hand-written file replaces a valid entry: one marked Hidden=true, one with an empty
    // Exec, and one whose Exec sits outside the [Desktop Entry] group must all count as not set.
    ostest::WriteFile(EntryPath(e_Name), "[Desktop Entry]\nExec=/opt/tovrin\nHidden=true\n");
    EXPECT_FALSE(os::IsAutostartSet(e_Name));
    ostest::WriteFile(EntryPath(e_Name), "[Desktop Entry]\nExec=\n");
    EXPECT_FALSE(os::IsAutostartSet(e_Name));
    ostest::WriteFile(EntryPath(e_Name), "[Other Group]\nExec=/opt/tovrin\n");
    EXPECT_FALSE(os::IsAutostartSet(e_Name));
}

TEST(DesktopExec, QuotesOnlyWhatNeedsIt)
{
    // Words with nothing special pass through unquoted, joined by single blanks.
    EXPECT_EQ(os::FormatDesktopExec({"/usr/bin/tovrin", "-steamid", "518262"}),
              "/usr/bin/tovrin -steamid 518262");
    // Quoted for the Exec rules, then every backslash doubled for the string rules.
    EXPECT_EQ(os::FormatDesktopExec({"a\\b", "$x"}), "\"a\\\\\\\\b\" \"\\\\$x\"");
    // An empty word still appears, as a pair of quotes, so it is not lost from the command.
    EXPECT_EQ(os::FormatDesktopExec({""}), "\"\"");
}

TEST(OwnCommandLine, StartsWithTheFullPathOfTheRunningExecutable)
{
    std::vector<std::string> command = os::GetOwnCommandLine();
    ASSERT_FALSE(command.empty());
    char exe[4096] = {};
    // readlink does not terminate its text, so one byte is held back and the zeroed buffer
    // supplies the terminator.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    EXPECT_EQ(command[0], exe);
}

} // namespace
