// The window's behaviour as an operator meets it, on whichever backend the binary instantiates.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "../launcher/ServerFixture.h"
#include "WindowDriver.h"
#include "toolbox/PickerTime.h"

namespace
{

// The exact text of the Yes/No question a start asks; the \r\n is part of the text compared with
// the recorded box.
const char* const c_UnsavedQuestion =
    "You have unsaved changes, starting the server will reset the values.\r\nDo you "
    "want to continue and lose your changes?";

} // namespace

// On a fresh base folder, Save is off at opening and comes on once the name and admin password are
// typed.
TEST_P(WindowTest, TypingAServerNameEnablesSaveAndSavingWritesTheIniFiles)
{
    Open();
    EXPECT_FALSE(m_Launcher.IsControlEnabled(IDC_SAVE));
    m_Driver->Type(IDC_SERVER_NAME, "Friends of Vorlund");
    m_Driver->Type(IDC_ADMIN_PASSWORD, "admin-secret");
    EXPECT_TRUE(m_Launcher.IsControlEnabled(IDC_SAVE));

    // A successful save turns Save off and shows no box; the INI files use \r\n line ends.
    m_Driver->Click(IDC_SAVE);
    EXPECT_FALSE(m_Launcher.IsControlEnabled(IDC_SAVE));
    EXPECT_TRUE(m_Driver->Boxes().GetHistory().empty());
    EXPECT_NE(ReadFile(ConfigPath("Engine.ini")).find("ServerName=Friends of Vorlund\r\n"),
              std::string::npos);
    EXPECT_NE(ReadFile(ConfigPath("ServerSettings.ini")).find("AdminPassword=admin-secret\r\n"),
              std::string::npos);
    // MaxPlayers, which the test never typed, is written too, with the field's value.
    EXPECT_NE(ReadFile(ConfigPath("Game.ini")).find("MaxPlayers=30\r\n"), std::string::npos);
}

// Valid settings open with nothing to save, so each case's change is the only one.
TEST_P(WindowTest, TheFormCheckRatesEachFieldAndSaveFollows)
{
    WriteValidSettings();
    Open();
    EXPECT_FALSE(m_Launcher.IsControlEnabled(IDC_SAVE)) << "nothing changed yet";
    EXPECT_EQ(m_Launcher.GetIcon(IDC_SERVER_NAME_INDICATOR), IDI_LIGHT_GREEN);

    struct Case
    {
        int32_t m_Field;
        const char* m_Text;
        int32_t m_Indicator;
        int32_t m_Icon;
        bool m_SaveEnabled;
    };
    // Red disables Save and yellow still allows it; "Ünïcödé 9" is 9 characters but 13 UTF-8
    // bytes, and it is rated yellow like "123456789" rather than green like "1234567890".
    const Case cases[] = {
        {IDC_SERVER_NAME, "123456789", IDC_SERVER_NAME_INDICATOR, IDI_LIGHT_YELLOW, true},
        {IDC_SERVER_NAME, "1234567890", IDC_SERVER_NAME_INDICATOR, IDI_LIGHT_GREEN, true},
        {IDC_SERVER_NAME, "", IDC_SERVER_NAME_INDICATOR, IDI_LIGHT_RED, false},
        {IDC_SERVER_NAME, "Ünïcödé 9", IDC_SERVER_NAME_INDICATOR, IDI_LIGHT_YELLOW,
         true}, // characters, not bytes
        {IDC_ADMIN_PASSWORD, "1234", IDC_ADMIN_PASSWORD_INDICATOR, IDI_LIGHT_RED, false},
        {IDC_ADMIN_PASSWORD, "12345", IDC_ADMIN_PASSWORD_INDICATOR, IDI_LIGHT_YELLOW, true},
        {IDC_SERVER_PASSWORD, "short", IDC_SERVER_PASSWORD_INDICATOR, IDI_LIGHT_YELLOW, true},
        {IDC_MAX_TICK_RATE, "0", IDC_MAX_TICK_RATE_INDICATOR, IDI_LIGHT_RED, false},
        {IDC_MAX_TICK_RATE, "1001", IDC_MAX_TICK_RATE_INDICATOR, IDI_LIGHT_RED, false},
        {IDC_MAX_TICK_RATE, "-5", IDC_MAX_TICK_RATE_INDICATOR, IDI_LIGHT_RED, false},
        {IDC_MAX_TICK_RATE, "60", IDC_MAX_TICK_RATE_INDICATOR, IDI_LIGHT_YELLOW, true},
        {IDC_MAX_TICK_RATE, "20", IDC_MAX_TICK_RATE_INDICATOR, IDI_LIGHT_GREEN, true},
        {IDC_MAX_TICK_RATE, "50", IDC_MAX_TICK_RATE_INDICATOR, IDI_LIGHT_GREEN, true},
        {IDC_MAX_PLAYERS, "0", IDC_MAX_PLAYERS_INDICATOR, IDI_LIGHT_RED, false},
        {IDC_MAX_PLAYERS, "71", IDC_MAX_PLAYERS_INDICATOR, IDI_LIGHT_RED, false},
        {IDC_MAX_PLAYERS, "31", IDC_MAX_PLAYERS_INDICATOR, IDI_LIGHT_YELLOW, true},
        {IDC_MOD_LIST, "12345,not a mod", IDC_MOD_LIST_INDICATOR, IDI_LIGHT_RED, false},
        {IDC_MOD_LIST, "12345", IDC_MOD_LIST_INDICATOR, IDI_LIGHT_GREEN, true},
    };
    for (const Case& item : cases)
    {
        // Read before typing, so the restore below puts back exactly what the window held.
        const String saved = m_Launcher.GetControlText(item.m_Field);
        m_Driver->Type(item.m_Field, item.m_Text);
        EXPECT_EQ(m_Launcher.GetIcon(item.m_Indicator), item.m_Icon)
            << item.m_Field << " '" << item.m_Text << "'";
        EXPECT_EQ(m_Launcher.IsControlEnabled(IDC_SAVE), item.m_SaveEnabled)
            << item.m_Field << " '" << item.m_Text << "'";
        // Typing the saved text back turns Save off again, so Save follows whether the form
        // differs from the saved values, not merely whether it was edited.
        m_Driver->Type(item.m_Field, saved);
        EXPECT_FALSE(m_Launcher.IsControlEnabled(IDC_SAVE)) << "back to the saved " << item.m_Field;
    }

    // A backup limit below one day is an error, ticked or not.
    m_Driver->Type(IDC_BACKUP_DAYS, "0");
    // Save stays off after "0", however the backup box is set.
    EXPECT_FALSE(m_Launcher.IsControlEnabled(IDC_SAVE));
}

// The result icons report the last port test.
TEST_P(WindowTest, TheGamePortDrivesTheRawUdpPortAndTheQueryPortMustDiffer)
{
    WriteValidSettings();
    Open();
    // All three test results set to 1, then RefreshWindow shows them before any typing.
    m_Launcher.m_GamePortTest = m_Launcher.m_RawUdpPortTest = m_Launcher.m_QueryPortTest = 1;
    m_Launcher.RefreshWindow();
    EXPECT_EQ(m_Launcher.GetIcon(IDC_GAME_PORT_RESULT), IDI_LIGHT_GREEN);

    // Raw UDP follows as game port plus one (7000 gives 7001); the game and raw UDP results grey
    // out, while the query result stays green because its port is unchanged.
    m_Driver->Type(IDC_GAME_PORT, "7000");
    EXPECT_EQ(m_Launcher.GetControlText(IDC_RAW_UDP_PORT), "7001");
    EXPECT_EQ(m_Launcher.GetIcon(IDC_GAME_PORT_RESULT), IDI_LIGHT_GREY);
    EXPECT_EQ(m_Launcher.GetIcon(IDC_RAW_UDP_PORT_RESULT), IDI_LIGHT_GREY);
    EXPECT_EQ(m_Launcher.GetIcon(IDC_QUERY_PORT_RESULT), IDI_LIGHT_GREEN);
    EXPECT_TRUE(m_Launcher.IsControlEnabled(IDC_SAVE));

    // A query port equal to either the game port or the raw UDP port disables Save.
    for (const char* clash : {"7000", "7001"})
    {
        m_Driver->Type(IDC_QUERY_PORT, clash);
        EXPECT_FALSE(m_Launcher.IsControlEnabled(IDC_SAVE)) << clash;
    }
    // 7002 clashes with neither, so Save returns, and the query port's result greys out because
    // its port changed.
    m_Driver->Type(IDC_QUERY_PORT, "7002");
    EXPECT_TRUE(m_Launcher.IsControlEnabled(IDC_SAVE));
    EXPECT_EQ(m_Launcher.GetIcon(IDC_QUERY_PORT_RESULT), IDI_LIGHT_GREY);
    // Save goes off at the highest port number, 65535.
    m_Driver->Type(IDC_GAME_PORT, "65535");
    EXPECT_FALSE(m_Launcher.IsControlEnabled(IDC_SAVE));
}

// Unticked, the indicator is grey whatever the address; ticked with no address, it is red and Save
// is off; a valid address makes it green.
TEST_P(WindowTest, MultihomeNeedsAValidAddressOnlyWhileTicked)
{
    WriteValidSettings();
    Open();
    EXPECT_EQ(m_Launcher.GetIcon(IDC_MULTIHOME_INDICATOR), IDI_LIGHT_GREY);
    m_Driver->Click(IDC_MULTIHOME);
    EXPECT_EQ(m_Launcher.GetIcon(IDC_MULTIHOME_INDICATOR), IDI_LIGHT_RED);
    EXPECT_FALSE(m_Launcher.IsControlEnabled(IDC_SAVE));
    m_Driver->Type(IDC_MULTIHOME_IP, "127.0.0.1");
    EXPECT_EQ(m_Launcher.GetIcon(IDC_MULTIHOME_INDICATOR), IDI_LIGHT_GREEN);
    EXPECT_TRUE(m_Launcher.IsControlEnabled(IDC_SAVE));
}

TEST_P(WindowTest, PickersAndBoxesCountAsChanges)
{
    WriteValidSettings();
    Open();
    // 07:00 counts as a change, and 06:00 turns Save off again, so 06:00 is the saved time.
    m_Driver->EditPickerTime(IDC_RESTART_TIME, 7 * 3600 * 1000);
    EXPECT_TRUE(m_Launcher.IsControlEnabled(IDC_SAVE));
    m_Driver->EditPickerTime(IDC_RESTART_TIME, 6 * 3600 * 1000);
    EXPECT_FALSE(m_Launcher.IsControlEnabled(IDC_SAVE));
    m_Driver->Click(IDC_VAC);
    EXPECT_TRUE(m_Launcher.IsControlEnabled(IDC_SAVE));
    m_Driver->Click(IDC_VAC);
    // Region 3 is a change; region 0 is the entry the window opened with.
    m_Driver->SelectEntry(IDC_REGION, 3);
    EXPECT_TRUE(m_Launcher.IsControlEnabled(IDC_SAVE));
    m_Driver->SelectEntry(IDC_REGION, 0);
    EXPECT_FALSE(m_Launcher.IsControlEnabled(IDC_SAVE));
    // Ticking auto-start counts as a change and as a manual stop until the operator starts or saves.
    m_Launcher.m_ManuallyStopped = false;
    m_Driver->Click(IDC_START_IF_NOT_RUNNING);
    EXPECT_TRUE(m_Launcher.IsControlEnabled(IDC_SAVE));
    EXPECT_TRUE(m_Launcher.m_ManuallyStopped);
}

// An invalid change cannot be saved, so Start goes ahead without asking.
TEST_P(WindowTest, StartAsksAboutUnsavedChangesOnlyWhenTheyCouldBeSaved)
{
    WriteValidSettings();
    // Installed and with updates off: a start waits for the next supervisor step, which the test never gives.
    InstallSleepServer(std::string(m_Launcher.m_ServerRoot));
    Open();
    EXPECT_EQ(m_Launcher.GetToolTip(IDC_START_STOP), "Start the server");
    // Only an invalid change: no question, the start goes ahead.
    m_Driver->Type(IDC_SERVER_NAME, "");
    m_Driver->Click(IDC_START_STOP);
    EXPECT_TRUE(m_Driver->Boxes().GetHistory().empty());
    // Either flag counts, since a start may begin with an update.
    EXPECT_TRUE(m_Launcher.m_StartPending || m_Launcher.m_UpdatePending);
    EXPECT_FALSE(m_Launcher.IsControlEnabled(IDC_SERVER_NAME)) << "settings wait while a start is under way";
    // Back to idle as if the start had been given up: the next steps enable the button and the fields again.
    m_Launcher.m_StartPending = m_Launcher.m_UpdatePending = false;
    m_Driver->DispatchTimer(IDT_SUPERVISOR);
    m_Driver->DispatchTimer(IDT_REFRESH);

    // A valid unsaved change: the question, and a start only on Yes.
    m_Driver->Type(IDC_SERVER_NAME, "Another good name");
    // No keeps the changes and starts nothing.
    m_Driver->Boxes().QueueAnswer(IDNO);
    m_Driver->Click(IDC_START_STOP);
    ASSERT_EQ(m_Driver->Boxes().GetHistory().size(), 1u);
    EXPECT_EQ(m_Driver->Boxes().GetHistory()[0].m_Text, c_UnsavedQuestion);
    EXPECT_EQ(m_Driver->Boxes().GetHistory()[0].m_Type, MB_ICONQUESTION | MB_YESNO);
    EXPECT_FALSE(m_Launcher.m_StartPending || m_Launcher.m_UpdatePending);

    // Yes gives a second recorded box and a start.
    m_Driver->Boxes().QueueAnswer(IDYES);
    m_Driver->Click(IDC_START_STOP);
    EXPECT_EQ(m_Driver->Boxes().GetHistory().size(), 2u);
    EXPECT_TRUE(m_Launcher.m_StartPending || m_Launcher.m_UpdatePending);
    m_Launcher.m_StartPending = m_Launcher.m_UpdatePending = false;
}

// The steps run on while the question is open; one that has begun an automatic start meanwhile is not followed
// by a second start on Yes.
TEST_P(WindowTest, StartAfterTheQuestionLeavesAStartBegunMeanwhile)
{
    WriteValidSettings();
    InstallSleepServer(std::string(m_Launcher.m_ServerRoot));
    Open();
    m_Driver->Type(IDC_SERVER_NAME, "Another good name");
    m_Driver->Boxes().SetEcho([&](const nrv::MessageBoxRecord&) { m_Launcher.StartGameServer(true); });
    m_Driver->Boxes().QueueAnswer(IDYES);
    m_Driver->Click(IDC_START_STOP);
    // Cleared so later boxes do not start the server.
    m_Driver->Boxes().SetEcho({});
    ASSERT_EQ(m_Driver->Boxes().GetHistory().size(), 1u);
    EXPECT_TRUE(m_Launcher.m_StartPending || m_Launcher.m_UpdatePending);
    // m_AutoStarting still set shows that the pending start is the automatic one, with no second
    // start from the Yes.
    EXPECT_TRUE(m_Launcher.m_AutoStarting) << "the operator's Yes started the server a second time";
    m_Launcher.m_StartPending = m_Launcher.m_UpdatePending = false;
}

// Restart forced on while nothing runs: clicking it asks nothing and begins no shutdown, start or
// update.
TEST_P(WindowTest, RestartWhileStoppedDoesNothing)
{
    Open();
    m_Launcher.EnableControl(IDC_RESTART, true); // as if the refresh had not caught up yet
    m_Driver->Click(IDC_RESTART);
    EXPECT_TRUE(m_Driver->Boxes().GetHistory().empty());
    EXPECT_FALSE(m_Launcher.m_ShuttingDown || m_Launcher.m_StartPending || m_Launcher.m_UpdatePending);
}

// Each row sets the supervisor's state, and one refresh step sets the controls from it.
TEST_P(WindowTest, ControlsFollowWhatTheSupervisorIsDoing)
{
    WriteValidSettings();
    Open();
    struct Case
    {
        const char* m_Name;
        uint32_t m_ServerPid;
        uint32_t m_SteamCmdPid;
        bool m_ShuttingDown;
        bool m_RconEnabled;
        // Expected: a setting only editable while idle, a port field, Restart, Broadcast and its text.
        bool m_ServerName;
        bool m_GamePort;
        bool m_Restart;
        bool m_Broadcast;
    };
    // Settings such as the name and the RCon password are editable only when idle; ports and Test
    // Ports also while SteamCMD runs; Restart only while the server runs and is not shutting down;
    // Broadcast also needs RCon on.
    const Case cases[] = {
        {"idle", 0, 0, false, true, true, true, false, false},
        {"SteamCMD runs", 0, 4242, false, true, false, true, false, false},
        {"server runs, RCon off", 4243, 0, false, false, false, false, true, false},
        {"server runs, RCon on", 4243, 0, false, true, false, false, true, true},
        {"server shuts down", 4243, 0, true, true, false, false, false, false},
    };
    for (const Case& item : cases)
    {
        m_Launcher.m_ServerPid = item.m_ServerPid;
        m_Launcher.m_SteamCmdPid = item.m_SteamCmdPid;
        m_Launcher.m_ShuttingDown = item.m_ShuttingDown;
        m_Launcher.m_RconEnabled = item.m_RconEnabled;
        m_Driver->DispatchTimer(IDT_REFRESH);
        EXPECT_EQ(m_Launcher.IsControlEnabled(IDC_SERVER_NAME), item.m_ServerName) << item.m_Name;
        EXPECT_EQ(m_Launcher.IsControlEnabled(IDC_RCON_PASSWORD), item.m_ServerName) << item.m_Name;
        EXPECT_EQ(m_Launcher.IsControlEnabled(IDC_GAME_PORT), item.m_GamePort) << item.m_Name;
        EXPECT_EQ(m_Launcher.IsControlEnabled(IDC_TEST_PORTS), item.m_GamePort) << item.m_Name;
        EXPECT_EQ(m_Launcher.IsControlEnabled(IDC_RESTART), item.m_Restart) << item.m_Name;
        EXPECT_EQ(m_Launcher.IsControlEnabled(IDC_BROADCAST), item.m_Broadcast) << item.m_Name;
        EXPECT_EQ(m_Launcher.IsControlEnabled(IDC_BROADCAST_TEXT), item.m_Broadcast) << item.m_Name;
        EXPECT_TRUE(m_Launcher.IsControlEnabled(IDC_BACKUP_FOLDER)) << item.m_Name; // never disabled
    }
    // Leaves the launcher with no process recorded and not shutting down.
    m_Launcher.m_ServerPid = m_Launcher.m_SteamCmdPid = 0;
    m_Launcher.m_ShuttingDown = false;
}

// The copies carry the real texts, including masked passwords.
TEST_P(WindowTest, CopyButtonsCopyTheRealTextsAndTheServerInformationBlock)
{
    WriteValidSettings();
    Open();
    m_Driver->Type(IDC_SERVER_NAME, "Copy test server");
    m_Driver->Type(IDC_SERVER_PASSWORD, "join-secret");
    m_Driver->Type(IDC_RCON_PASSWORD, "rcon secret");
    m_Launcher.m_ExternalIp = "203.0.113.7";
    m_Launcher.m_ServerRevision = "50121";
    m_Launcher.m_ServerSnapshot = "Stable-0.9.3";

    // The version line copies revision and snapshot joined by '/'; the information block uses \r\n
    // after every line and names "default branch" while m_Branch is unset.
    const std::pair<int32_t, const char*> copies[] = {
        {IDC_COPY_SERVER_NAME, "Copy test server"},
        {IDC_COPY_SERVER_PASSWORD, "join-secret"},
        {IDC_COPY_ADMIN_PASSWORD, "admin-password"},
        {IDC_COPY_RCON_PASSWORD, "rcon secret"},
        {IDC_COPY_EXTERNAL_IP, "203.0.113.7"},
        {IDC_VERSION, "50121/Stable-0.9.3"},
        {IDC_COPY_SERVER_INFO, "Name: Copy test server\r\nIP: 203.0.113.7\r\nPassword: join-secret\r\n"
                               "Code Version: 50121/Stable-0.9.3 (default branch)\r\n"},
    };
    for (const auto& [button, text] : copies)
    {
        m_Driver->Click(button);
        EXPECT_EQ(m_Driver->Backend().GetClipboardText(), text) << button;
    }
    // A set branch replaces "default" in the block.
    m_Launcher.m_Branch = "testlive";
    m_Driver->Click(IDC_COPY_SERVER_INFO);
    EXPECT_NE(m_Driver->Backend().GetClipboardText().find("(testlive branch)\r\n"), std::string::npos);
    EXPECT_EQ(m_Launcher.GetToolTip(IDC_COPY_SERVER_NAME), "Copy the server name");
}

TEST_P(WindowTest, ChoosersFillTheirFieldsAndCountAsEdits)
{
    WriteValidSettings();
    Open();
    // One queued path answers the single folder request.
    m_Driver->Folders().QueuePath((m_Base / "backups").string());
    m_Driver->Click(IDC_BROWSE_BACKUP);
    ASSERT_EQ(m_Driver->Folders().GetRequests().size(), 1u);
    EXPECT_EQ(m_Driver->Folders().GetRequests()[0].m_Title, "Select backup folder");
    EXPECT_EQ(m_Launcher.GetControlText(IDC_BACKUP_FOLDER), (m_Base / "backups").string());
    EXPECT_TRUE(m_Launcher.IsControlEnabled(IDC_SAVE));

    // A cancelled chooser and a file that does not exist leave the field alone; a path with blanks stays
    // unquoted.
    const std::string script = (m_Base / "my scripts" / "before start.sh").string();
    std::filesystem::create_directories(m_Base / "my scripts");
    std::ofstream(script) << "#!/bin/sh\n";
    // Nothing is queued for this click, which acts as a cancelled chooser and leaves the field
    // empty.
    m_Driver->Click(IDC_BROWSE_SCRIPT);
    // A path to a file that does not exist is ignored as well.
    m_Driver->Files().QueuePath((m_Base / "missing.sh").string());
    m_Driver->Click(IDC_BROWSE_SCRIPT);
    EXPECT_EQ(m_Launcher.GetControlText(IDC_STARTUP_SCRIPT), "");
    m_Driver->Files().QueuePath(script);
    m_Driver->Click(IDC_BROWSE_SCRIPT);
    // The path with blanks is stored as it is, without quotes.
    EXPECT_EQ(m_Launcher.GetControlText(IDC_STARTUP_SCRIPT), script);
}

TEST_P(WindowTest, ShowInFileManagerButtonsNameTheLogAndTheConfiguration)
{
    Open();
    m_Driver->Click(IDC_SHOW_GAME_LOG);
    m_Driver->Click(IDC_SHOW_CONFIG);
    // The paths come in click order: the game log, then Engine.ini.
    EXPECT_EQ(m_Driver->ShownPaths(),
              (std::vector<std::string>{m_Launcher.m_GameLogFile, m_Launcher.m_EngineIni.GetPath()}));
}

TEST_P(WindowTest, AFailedSaveShowsTheErrorBoxAndKeepsSaveEnabled)
{
    Open();
    // A folder where Engine.ini should be: the file cannot be written.
    std::filesystem::create_directories(ConfigPath("Engine.ini"));
    m_Driver->Type(IDC_SERVER_NAME, "Unsaveable server");
    m_Driver->Type(IDC_ADMIN_PASSWORD, "admin-secret");
    m_Driver->Click(IDC_SAVE);
    ASSERT_EQ(m_Driver->Boxes().GetHistory().size(), 1u);
    EXPECT_EQ(
        m_Driver->Boxes().GetHistory()[0].m_Text,
        "Some problem occurred when trying to save the settings: Please look at the log files and report the "
        "issue.");
    EXPECT_EQ(m_Driver->Boxes().GetHistory()[0].m_Type, MB_ICONERROR);
    // Save stays on, so the operator can try again.
    EXPECT_TRUE(m_Launcher.IsControlEnabled(IDC_SAVE));
}

// Each close asks first: after No, m_ExitCode keeps its initial -1, and after Yes it becomes 0.
TEST_P(WindowTest, CloseAsksAndEndsOnlyOnYes)
{
    Open();
    m_Driver->Boxes().QueueAnswer(IDNO);
    m_Driver->RequestClose();
    EXPECT_EQ(m_ExitCode, -1);
    m_Driver->Boxes().QueueAnswer(IDYES);
    m_Driver->RequestClose();
    EXPECT_EQ(m_ExitCode, 0);
    ASSERT_EQ(m_Driver->Boxes().GetHistory().size(), 2u);
    EXPECT_EQ(m_Driver->Boxes().GetHistory()[0].m_Text, "Are you sure you want to close the Tovrin?");
}

// At creation, six regions are filled with the first one shown, the backup limit reads 7, and the
// default branch is ticked.
TEST_P(WindowTest, CreationFillsCueBannersRegionsAndTheStartButtonSaysWhatItDoes)
{
    Open();
    EXPECT_EQ(m_Launcher.ComboGetCount(IDC_REGION), 6);
    EXPECT_EQ(m_Launcher.GetControlText(IDC_REGION), "0 - Europe");
    EXPECT_EQ(m_Launcher.GetControlText(IDC_BACKUP_DAYS), "7");
    EXPECT_TRUE(m_Launcher.IsChecked(IDC_BRANCH_DEFAULT));
    // With no server executable found, Start also installs, and its tooltip says so.
    EXPECT_EQ(m_Launcher.GetToolTip(IDC_START_STOP), "Install and start the server");
    EXPECT_FALSE(m_Launcher.IsControlEnabled(IDC_SAVE));
    EXPECT_EQ(m_Launcher.GetControlText(IDC_VERSION), "<could not find server executable>");
}

TEST_P(WindowTest, TheLogViewShowsWhatTheGameLogGains)
{
    Open();
    std::filesystem::create_directories(
        std::filesystem::path(std::string(m_Launcher.m_GameLogFile)).parent_path());
    // Appends in binary mode, so the file gets exactly these bytes, \r\n included.
    auto append = [&](const std::string& text)
    { std::ofstream(m_Launcher.m_GameLogFile, std::ios::binary | std::ios::app) << text; };
    auto shown = [&] { return std::string(m_Launcher.GetControlText(IDC_GAME_LOG)); };

    // "ab" has no line end yet, so the view waits for the rest of its line.
    append("ab");
    m_Driver->DispatchTimer(IDT_REFRESH);
    EXPECT_EQ(shown(), "") << "two bytes wait";
    append("c\r\nLine two\r\n");
    m_Driver->DispatchTimer(IDT_REFRESH);
    // The completed line and the next one appear joined by \r\n, without the trailing line end.
    EXPECT_EQ(shown(), "abc\r\nLine two");
    append("Line three\r\n");
    m_Driver->DispatchTimer(IDT_REFRESH);
    EXPECT_EQ(shown(), "abc\r\nLine two\r\nLine three");

    // A new file under the same name starts the view again.
    std::filesystem::remove(std::string(m_Launcher.m_GameLogFile));
    append("New log after a restart\r\n");
    m_Driver->DispatchTimer(IDT_REFRESH);
    EXPECT_EQ(shown(), "New log after a restart");
}
