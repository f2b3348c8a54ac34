// The window's scenarios on the headless backend, and the logic behind the window that needs no window.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "FormRules.h"
#include "GameLogView.h"
#include "WindowDriver.h"
#include "toolbox/ControlTable.h"

// This runs the parameterized WindowTest scenarios with the headless driver.
INSTANTIATE_TEST_SUITE_P(Headless, WindowTest,
                         testing::Values(DriverFactory{"headless", &MakeHeadlessDriver}));

TEST(FormRules, EnablingFollowsTheSupervisorState)
{
    // The lambda finds a control's enabled state among the computed rules. It counts a control
    // that has no rule as a test failure.
    auto enabled = [](const SupervisorFacts& facts, int32_t id)
    {
        for (const ControlState& state : ComputeControlStates(facts))
            if (state.m_Id == id)
                return state.m_Enabled;
        ADD_FAILURE() << "control " << id << " is not ruled";
        return false;
    };
    SupervisorFacts idle;
    SupervisorFacts startPending;
    startPending.m_StartPending = true;
    SupervisorFacts seen;
    seen.m_SteamCmdSeen = true;
    EXPECT_TRUE(enabled(idle, IDC_BATTLEYE));
    EXPECT_FALSE(enabled(startPending, IDC_BATTLEYE));
    EXPECT_FALSE(enabled(seen, IDC_BRANCH_TESTLIVE));
    EXPECT_TRUE(enabled(startPending, IDC_SELECT_ADAPTER)) << "no server process yet";
    EXPECT_FALSE(enabled(idle, IDC_RESTART));
}

// The button's tip says what pressing it does now.
TEST(FormRules, StartStopTipNamesWhatPressingDoes)
{
    struct Case
    {
        SupervisorFacts m_Facts;
        bool m_Installed;
        const char* m_Tip;
    };
    // A server pid gives "Stop", even while the server is shutting down. A running SteamCMD, a
    // pending start or a running script gives "Cancel the start". Only in the idle case does the
    // installed flag matter, where it adds "Install and".
    const Case cases[] = {
        {{}, true, "Start the server"},
        {{}, false, "Install and start the server"},
        {{.m_ServerPid = 7}, true, "Stop the server"},
        {{.m_ServerPid = 7, .m_ShuttingDown = true}, true, "Stop the server"},
        {{.m_SteamCmdPid = 9, .m_UpdatePending = true}, false, "Cancel the start"},
        {{.m_StartPending = true}, true, "Cancel the start"},
        {{.m_ScriptRunning = true}, true, "Cancel the start"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(GetStartStopToolTip(c.m_Facts, c.m_Installed), c.m_Tip) << c.m_Tip;
}

TEST(FormRules, LengthsCountCharactersAndRangesHaveTwoBands)
{
    // Lengths count characters rather than bytes. Three two-byte characters count as 3, and ten of
    // them still meet the limit of 10.
    EXPECT_EQ(CountCharacters("äöü"), 3u);
    EXPECT_EQ(CheckLength("", 1, 10), CheckLevel::e_Error);
    EXPECT_EQ(CheckLength("ääääääääää", 1, 10), CheckLevel::e_Valid);
    // A value at the top of its range only warns. A value beyond the range, such as UINT32_MAX, is
    // an error.
    EXPECT_EQ(CheckRange(1000, 1, 1000, 20, 50), CheckLevel::e_Warning);
    EXPECT_EQ(CheckRange(int64_t{UINT32_MAX}, 1, 1000, 20, 50), CheckLevel::e_Error);
    EXPECT_EQ(GetPortTestIcon(2), IDI_LIGHT_RED);
}

TEST(TabOrder, FollowsTheRowsOfEachGroup)
{
    const std::vector<int32_t> order = nrv::GetMainTabOrder();
    // The lambda returns 0 when the id is missing or is the last one in the order.
    auto after = [&](int32_t id)
    {
        auto it = std::find(order.begin(), order.end(), id);
        return it == order.end() || it + 1 == order.end() ? 0 : *(it + 1);
    };
    EXPECT_EQ(after(IDC_MAX_PLAYERS), IDC_MAX_TICK_RATE);
    EXPECT_EQ(after(IDC_REGION), IDC_MAX_PLAYERS);
    EXPECT_EQ(after(IDC_COPY_SERVER_NAME), IDC_SERVER_NAME);
    EXPECT_EQ(after(IDC_SERVER_NAME), IDC_COPY_SERVER_PASSWORD);
    EXPECT_EQ(after(IDC_GAME_PORT), IDC_MULTIHOME);
    EXPECT_EQ(order.front(), IDC_BRANCH_DEFAULT);
    // Every control that can take focus must appear exactly once in the tab order.
    for (const nrv::ControlSpec& control : nrv::GetMainControls())
    {
        if (nrv::IsFocusKind(control.m_Kind))
        {
            EXPECT_EQ(std::count(order.begin(), order.end(), control.m_Id), 1) << control.m_Id;
        }
    }
}

class GameLogFile : public testing::Test
{
protected:
    GameLogFile()
    {
        // mkdtemp gives each test its own new folder, which the destructor removes together with
        // the log.
        std::string pattern = (std::filesystem::temp_directory_path() / "tovrin-log-XXXXXX").string();
        m_Folder = mkdtemp(pattern.data());
        m_Path = (m_Folder / "VorlundSandbox.log").string();
    }
    ~GameLogFile() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_Folder, ignored);
    }
    void Append(const std::string& text) { std::ofstream(m_Path, std::ios::binary | std::ios::app) << text; }
    // Every read goes through the same m_State, so each one returns only what came after the
    // previous read.
    GameLogGrowth Read(size_t keep = c_GameLogKeepBytes) { return ReadGameLogGrowth(m_Path, m_State, keep); }

    std::filesystem::path m_Folder;
    std::string m_Path;
    GameLogState m_State;
};

// Each read holds back the file's last two bytes, and also the leading bytes of a character that
// is not yet complete. For example, "x\xC3\xA4yz" gives its first three bytes. After two more
// bytes are added, "yz" follows while the two new bytes wait.
TEST_F(GameLogFile, TheLastTwoBytesWaitAndASplitCharacterWaitsWhole)
{
    EXPECT_EQ(Read().m_Text, "") << "no file";
    Append("x\xC3");
    EXPECT_EQ(Read().m_Text, "");
    Append("\xA4yz");
    // "x", then "ä" whole; "yz" wait.
    EXPECT_EQ(Read().m_Text, "x\xC3\xA4");
    Append("\xE2\x82");
    GameLogGrowth growth = Read();
    EXPECT_EQ(growth.m_Text, "yz") << "the first two bytes of the euro sign wait";
    Append("\xAC!!!");
    EXPECT_EQ(Read().m_Text, "\xE2\x82\xAC!");
    // The earlier read continued the same file, so it did not start again.
    EXPECT_FALSE(growth.m_Restart);
}

// A removed file gives empty text and no restart. When the file returns, the read restarts and
// gives the file's text, minus its last two bytes.
TEST_F(GameLogFile, AShrunkOrReplacedFileStartsAgainAndAMissingOneKeepsTheView)
{
    Append("first line\r\nsecond line\r\n");
    EXPECT_TRUE(Read().m_Restart == false);
    std::filesystem::remove(m_Path);
    GameLogGrowth missing = Read();
    EXPECT_EQ(missing.m_Text, "");
    EXPECT_FALSE(missing.m_Restart) << "nothing to show yet: the view keeps its text";
    Append("new\r\n");
    GameLogGrowth fresh = Read();
    EXPECT_TRUE(fresh.m_Restart);
    EXPECT_EQ(fresh.m_Text, "new");

    // Same size, other file: a replacement too.
    const std::string other = (m_Folder / "other.log").string();
    // The replacement grows from 5 to 6 bytes. Because it is another file, the read starts from
    // its beginning, and the held-back "\n+" leaves "old\r".
    std::ofstream(other, std::ios::binary) << "old\r\n";
    std::filesystem::rename(other, m_Path);
    std::ofstream(m_Path, std::ios::binary | std::ios::app) << "+";
    GameLogGrowth replaced = Read();
    EXPECT_TRUE(replaced.m_Restart);
    EXPECT_EQ(replaced.m_Text, "old\r");
}

// 2000 lines far exceed the 4096 bytes kept, so the read restarts from the newest tail. The offset
// stops two bytes short of the end, which holds back the final "\r\n".
TEST_F(GameLogFile, AHugeGrowthReadsOnlyTheNewestTextFromALineStart)
{
    std::string text;
    for (int line = 0; line < 2000; ++line)
        text += "line " + std::to_string(line) + " of the log\r\n";
    Append(text);
    GameLogGrowth growth = Read(4096);
    EXPECT_TRUE(growth.m_Restart);
    EXPECT_LE(growth.m_Text.size(), 4096u);
    EXPECT_EQ(growth.m_Text.rfind("line ", 0), 0u) << "starts at a whole line";
    EXPECT_EQ(growth.m_Text.substr(growth.m_Text.size() - 20), "line 1999 of the log")
        << "its line break waits";
    EXPECT_EQ(m_State.m_Offset, text.size() - 2);

    // A sparse gigabyte reads no more than the kept tail.
    const int fd = open(m_Path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 1LL << 30), 0);
    close(fd);
    Append("tail line\r\n");
    growth = Read(4096);
    EXPECT_TRUE(growth.m_Restart);
    EXPECT_LE(growth.m_Text.size(), 4096u);
    EXPECT_EQ(growth.m_Text.substr(growth.m_Text.size() - 9), "tail line");
}

TEST(LogViewText, TrimKeepsWholeLinesAndWholeCharacters)
{
    // The tail, from the returned offset to the end, never exceeds the given count. In
    // "one\ntwo\nthree" with a count of 9, 5 of the 13 bytes are kept, starting right after a
    // newline. In the four-byte text with a count of 3, 2 bytes are kept, starting on a
    // character's first byte. When the count covers the whole text, all of it is kept.
    EXPECT_EQ(nrv::GetLogTrimOffset("abc", 3), 0u);
    EXPECT_EQ(nrv::GetLogTrimOffset("one\ntwo\nthree", 9), 8u);
    EXPECT_EQ(nrv::GetLogTrimOffset("\xC3\xA4\xC3\xA4", 3), 2u);
}

TEST(StartupScriptChooser, OffersAllShellExecutableAndPythonFiles)
{
    // There are four filters in a fixed order. Only the third one limits the choice to executable
    // files.
    const std::vector<nrv::FileFilter> filters = GetStartupScriptFilters();
    ASSERT_EQ(filters.size(), 4u);
    EXPECT_EQ(filters[0].m_Name, "All");
    EXPECT_EQ(filters[1].m_Name, "Shell scripts");
    EXPECT_EQ(filters[1].m_Pattern, "*.sh");
    EXPECT_EQ(filters[2].m_Name, "Executable programs");
    EXPECT_TRUE(filters[2].m_ExecutableOnly);
    EXPECT_EQ(filters[3].m_Pattern, "*.py");
}
