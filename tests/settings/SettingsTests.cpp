/*
 * Tests the launcher's settings path end to end through TestLauncher. Refresh takes the three INI
 * files into the window's controls, applying ranges and defaults, and SaveSettings writes every
 * row of GetSettingsTable back through IniDocument, which empties the old lines and appends new
 * ones. Placed files are dated back so that a later write counts as a change. Results are checked
 * against the written bytes, or against GameIniReader, a separate reader in which a later
 * definition wins. The launcher's output must therefore mean the same to both readers. Further
 * tests cover file modes, unreadable or partly held files, a file changed just before saving, and
 * starting the program at m_SteamCmdExe after a save.
 */
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "SettingsTable.h"
#include "SettingsTestSupport.h"
#include "TestLauncher.h"

namespace
{

// The game's own way of reading its INI files, written apart from the launcher: repeated sections merge, and
// a later definition of a key replaces an earlier one. Names compare without regard to ASCII case.
class GameIniReader
{
public:
    // Splits on every "\r" or "\n", so "\r\n" yields an empty line that is ignored. For example,
    // "[S]\r\nK=1\r\n[s]\r\nk=2" leaves one entry, ("[s]", "k") mapped to "2", because the headers
    // merge and the later value replaces the earlier one. Lines with neither brackets nor '=' are
    // skipped.
    explicit GameIniReader(const std::string& text)
    {
        std::string section;
        size_t pos = 0;
        // Using <= lets a last line without a line break be read; after it, pos becomes size + 1
        // and the loop ends.
        while (pos <= text.size())
        {
            size_t end = text.find_first_of("\r\n", pos);
            if (end == std::string::npos)
                end = text.size();
            std::string line = Trim(text.substr(pos, end - pos));
            // Steps past exactly one break character; the second character of "\r\n" starts the
            // empty line that follows.
            pos = end + 1;
            // A bracketed line becomes the current section, lowercased and with its brackets kept,
            // so it compares with names such as "[ServerSettings]".
            if (line.size() >= 2 && line.front() == '[' && line.back() == ']')
                section = Lower(line);
            else if (size_t equals = line.find('='); equals != std::string::npos)
                m_Values[{section, Lower(Trim(line.substr(0, equals)))}] = Trim(line.substr(equals + 1));
        }
    }

    // Null when the key is not defined.
    const std::string* Find(const std::string& section, const std::string& key) const
    {
        // Both names are lowercased to match the stored keys, so callers may use any ASCII case.
        auto found = m_Values.find({Lower(section), Lower(key)});
        return found == m_Values.end() ? nullptr : &found->second;
    }

private:
    // Only spaces and tabs are trimmed. A line made of nothing else becomes empty, and first and
    // last are then both npos.
    static std::string Trim(const std::string& text)
    {
        size_t first = text.find_first_not_of(" \t");
        size_t last = text.find_last_not_of(" \t");
        return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    }
    // Lowercases ASCII letters only; bytes of multi-byte UTF-8 characters pass unchanged.
    static std::string Lower(std::string text)
    {
        for (char& c : text)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        return text;
    }

    // Keyed by (lowercased section, lowercased key), so repeated sections merge and each
    // assignment overwrites the previous value.
    std::map<std::pair<std::string, std::string>, std::string> m_Values;
};

// The exact bytes of Engine.ini after the first save by a fresh launcher: every key under its own
// header, in table order, even where the headers repeat.
constexpr const char* c_FreshEngineIni =
    "[OnlineSubsystem]\r\nServerName=\r\n"
    "[OnlineSubsystem]\r\nServerPassword=\r\n"
    "[URL]\r\nPort=7777\r\n"
    "[OnlineSubsystemSteam]\r\nGameServerQueryPort=27015\r\n"
    "[OnlineSubsystem]\r\nTovrinMultihomeEnabled=False\r\n"
    "[OnlineSubsystem]\r\nTovrinMultihomeIP=\r\n"
    "[/Script/OnlineSubsystemUtils.IpNetDriver]\r\nNetServerMaxTickRate=30\r\n";

// Game.ini after a first save: the table's Game.ini rows in order, each under its own header.
constexpr const char* c_FreshGameIni = "[/Script/Engine.GameSession]\r\nMaxPlayers=30\r\n"
                                       "[RconPlugin]\r\nRconEnabled=False\r\n"
                                       "[RconPlugin]\r\nRconPort=25575\r\n"
                                       "[RconPlugin]\r\nRconPassword=\r\n"
                                       "[RconPlugin]\r\nRconMaxKarma=60\r\n";

// ServerSettings.ini after a first save; each line gets its own [ServerSettings] header, as the
// launcher writes it.
std::string FreshServerSettingsIni()
{
    const char* lines[] = {"AdminPassword=",
                           "TovrinSteamBranch=",
                           "serverRegion=0",
                           "TovrinModList=",
                           "TovrinAutoRestartEnabled=False",
                           "TovrinStartIfNotRunningEnabled=False",
                           "TovrinAutoRestartTime=108000",
                           "TovrinAutoRestartMinimumUpTime=93600",
                           "TovrinBackupEnabled=False",
                           "TovrinBackupPath=",
                           "TovrinBackupTrimmingEnabled=False",
                           "TovrinBackupTrimmingLimit=7",
                           "TovrinScriptEnabled=False",
                           "TovrinScriptPath=",
                           "TovrinAutoRestartWarningMessage1=",
                           "TovrinAutoRestartWarningMessage2=",
                           "TovrinAutoRestartWarningMessage3=",
                           "TovrinAutoRestartWarningDelay1=87000",
                           "TovrinAutoRestartWarningDelay2=86700",
                           "TovrinAutoRestartWarningDelay3=86520",
                           "TovrinSteamCMDDisabled=False",
                           "IsBattlEyeEnabled=False",
                           "IsVACEnabled=False"};
    std::string text;
    for (const char* line : lines)
        text += std::string("[ServerSettings]\r\n") + line + "\r\n";
    return text;
}

// Converts a picker value to whole seconds, dropping any remainder.
uint64_t PickerSeconds(nrv::Timestamp value)
{
    return value.m_Value / nrv::TimeSpan::e_Second;
}

class SettingsTest : public testing::Test
{
protected:
    // Start must succeed before anything else; the folder for Engine.ini is created so that saves
    // and PlaceFile can write there.
    void SetUp() override
    {
        ASSERT_TRUE(m_Test.Start());
        std::filesystem::path engine = std::string(Launcher().m_EngineIni.GetPath());
        std::filesystem::create_directories(engine.parent_path());
    }

    Tovrin& Launcher() { return m_Test.m_Launcher; }
    nrv::HeadlessBackend& Window() { return m_Test.m_Window; }
    String Text(int32_t id) { return Launcher().GetControlText(id); }

    // A file as the game server left it some time ago.
    void PlaceFile(const IniDocument& document, const std::string& text)
    {
        WriteTextFile(document.GetPath(), text);
        AgeFile(document.GetPath());
    }

    // SteamCMD's place taken by a script that copies ServerSettings.ini as it finds it when started.
    std::string PlaceSteamCmdWitness()
    {
        std::string seen = m_Base / "seen.ini";
        // The script copies the settings file to a ".part" name and then renames it, so that
        // WaitForFile only ever sees a complete copy.
        WriteTextFile(Launcher().m_SteamCmdExe, "#!/bin/sh\ncp '" + Launcher().m_ServerSettingsIni.GetPath() +
                                                    "' '" + seen + ".part'\nmv '" + seen + ".part' '" + seen +
                                                    "'\n");
        // The script needs the execute bit for the launcher to run it.
        chmod(Launcher().m_SteamCmdExe.c_str(), 0755);
        return seen;
    }

    // Declared before m_Test, so the folder exists when TestLauncher is built with its path, and
    // is removed only after the launcher is gone.
    TempFolder m_Base;
    TestLauncher m_Test{m_Base.Path()};
};

TEST_F(SettingsTest, FreshWindowShowsTheInitialValues)
{
    // The raw UDP port is shown as the game port plus one: 7777 gives 7778.
    const std::pair<int32_t, const char*> texts[] = {{IDC_GAME_PORT, "7777"},   {IDC_RAW_UDP_PORT, "7778"},
                                                     {IDC_QUERY_PORT, "27015"}, {IDC_MAX_PLAYERS, "30"},
                                                     {IDC_MAX_TICK_RATE, "30"}, {IDC_RCON_PORT, "25575"},
                                                     {IDC_RCON_KARMA, "60"},    {IDC_BACKUP_DAYS, "7"}};
    for (auto [id, text] : texts)
        EXPECT_EQ(Text(id), text) << id;
    // Six region entries, so indexes 0 to 5 are valid and a fresh launcher selects 0.
    EXPECT_EQ(Launcher().ComboGetCount(IDC_REGION), 6);
    EXPECT_EQ(Launcher().ComboGetLBText(IDC_REGION, 5), "5 - Japan");
    EXPECT_EQ(Launcher().ComboGetCurSel(IDC_REGION), 0);
    // The initial picker times in seconds: 21600 for the restart time, and 600, 300 and 120 for
    // the three warnings.
    const std::pair<int32_t, uint64_t> pickers[] = {{IDC_RESTART_TIME, 21600},
                                                    {IDC_MINIMUM_UPTIME, 7200},
                                                    {IDC_WARNING_DELAY_1, 600},
                                                    {IDC_WARNING_DELAY_2, 300},
                                                    {IDC_WARNING_DELAY_3, 120}};
    for (auto [id, seconds] : pickers)
        EXPECT_EQ(PickerSeconds(Launcher().GetPickerValue(id)), seconds) << id;
    EXPECT_EQ(Window().GetPickerFormat(IDC_WARNING_DELAY_1), "HH:mm");
    EXPECT_TRUE(Launcher().IsChecked(IDC_BRANCH_DEFAULT));
    EXPECT_FALSE(Launcher().IsChecked(IDC_BRANCH_TESTLIVE));
}

TEST_F(SettingsTest, FirstSaveWritesEveryKeyInOrder)
{
    // A fresh launcher writes all three files, with every key in table order.
    ASSERT_TRUE(Launcher().SaveSettings());
    EXPECT_EQ(ReadTextFile(Launcher().m_EngineIni.GetPath()), c_FreshEngineIni);
    EXPECT_EQ(ReadTextFile(Launcher().m_ServerSettingsIni.GetPath()), FreshServerSettingsIni());
    EXPECT_EQ(ReadTextFile(Launcher().m_GameIni.GetPath()), c_FreshGameIni);
}

// The files that hold the admin and remote console passwords are created for their owner only; Engine.ini is
// created as any file, and a file that exists keeps its mode.
TEST_F(SettingsTest, NewPasswordFilesAreTheOwnersOnlyAndExistingFilesKeepTheirMode)
{
    // A known umask makes the modes of new files predictable; the old mask is put back at the end.
    const mode_t savedMask = umask(022);
    const struct
    {
        // Points at the launcher's document for the file, so one case list can cover all three
        // files.
        IniDocument Tovrin::*m_Document;
        mode_t m_Existing; // 0: no file before the save
        mode_t m_After;
    } cases[] = {
        {&Tovrin::m_EngineIni, 0, 0644},
        {&Tovrin::m_ServerSettingsIni, 0, 0600},
        {&Tovrin::m_GameIni, 0, 0600},
        {&Tovrin::m_EngineIni, 0604, 0604},
        {&Tovrin::m_ServerSettingsIni, 0644, 0644},
        {&Tovrin::m_GameIni, 0640, 0640},
    };
    // Round 0 covers the files that do not exist before the save, and round 1 covers those that
    // do; each round refreshes, saves and checks only its own cases.
    for (int round = 0; round < 2; ++round)
    {
        for (const auto& sample : cases)
        {
            const std::string path = (Launcher().*sample.m_Document).GetPath();
            // Proceeds only when the round matches the case: round 0 with m_Existing 0, or round 1
            // with a mode set.
            if ((round == 0) != (sample.m_Existing == 0))
                continue;
            std::filesystem::remove(path);
            if (sample.m_Existing != 0)
            {
                // Placed dated back, then given the case's mode, so the save must keep that mode.
                PlaceFile(Launcher().*sample.m_Document, "[ServerSettings]\r\n");
                ASSERT_EQ(chmod(path.c_str(), sample.m_Existing), 0);
            }
        }
        // Refresh makes the launcher read the files placed in this round before it saves.
        m_Test.Refresh();
        ASSERT_TRUE(Launcher().SaveSettings());
        for (const auto& sample : cases)
        {
            if ((round == 0) != (sample.m_Existing == 0))
                continue;
            const std::string path = (Launcher().*sample.m_Document).GetPath();
            struct stat info
            {
            };
            ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
            // With umask 022, a new Engine.ini gets 0644 and the two password files get 0600,
            // while existing files keep whatever mode they had.
            EXPECT_EQ(info.st_mode & 07777, sample.m_After) << path;
        }
    }
    umask(savedMask);
}

TEST_F(SettingsTest, RepeatedSavesBlankOldLinesAndCarryTheDayForward)
{
    // The first save stores each picker time plus 86400 seconds: the restart time 21600 is written
    // as 108000.
    ASSERT_TRUE(Launcher().SaveSettings());
    m_Test.Refresh();
    // After refresh the picker holds the stored 108000 seconds, so the next save adds another day.
    EXPECT_EQ(PickerSeconds(Launcher().GetPickerValue(IDC_RESTART_TIME)), 108000u);
    ASSERT_TRUE(Launcher().SaveSettings());
    // The second save empties every line the first save wrote and appends a full new copy, so
    // Game.ini is the emptied first copy followed by the fresh text.
    std::string blanked = "[/Script/Engine.GameSession]\r\n\r\n[RconPlugin]\r\n\r\n[RconPlugin]\r\n\r\n"
                          "[RconPlugin]\r\n\r\n[RconPlugin]\r\n\r\n";
    EXPECT_EQ(ReadTextFile(Launcher().m_GameIni.GetPath()), blanked + c_FreshGameIni);
    IniDocument check;
    check.m_Text = ReadTextFile(Launcher().m_ServerSettingsIni.GetPath());
    // IniDocument reads the first definition after the header, which is the newly appended 194400,
    // equal to 108000 plus 86400.
    EXPECT_EQ(check.GetString("[ServerSettings]", "TovrinAutoRestartTime"), "194400");
}

TEST_F(SettingsTest, PortInThreePlacesKeepsEachValue)
{
    // ServerName's value contains "Port=", "[URL]" and "Port"; none of them may be read or erased
    // as a definition.
    std::string engine = "[OnlineSubsystem]\r\nServerName=Port=1 [URL] Port\r\n"
                         "[OnlineSubsystemSteam]\r\nGameServerQueryPort=27020\r\n"
                         "[URL]\r\nPort=7780\r\n";
    PlaceFile(Launcher().m_EngineIni, engine);
    m_Test.Refresh();
    EXPECT_EQ(Launcher().m_ServerName, "Port=1 [URL] Port");
    EXPECT_EQ(Launcher().m_GamePort, 7780u);
    // The raw UDP port follows the game port read from the file: 7780 plus one.
    EXPECT_EQ(Text(IDC_RAW_UDP_PORT), "7781");
    EXPECT_EQ(Launcher().m_QueryPort, 27020u);
    ASSERT_TRUE(Launcher().SaveSettings());
    // Only the three real definitions are emptied. Every engine key is then appended in order,
    // carrying the values read from the file.
    EXPECT_EQ(ReadTextFile(Launcher().m_EngineIni.GetPath()),
              "[OnlineSubsystem]\r\n\r\n[OnlineSubsystemSteam]\r\n\r\n[URL]\r\n\r\n"
              "[OnlineSubsystem]\r\nServerName=Port=1 [URL] Port\r\n"
              "[OnlineSubsystem]\r\nServerPassword=\r\n"
              "[URL]\r\nPort=7780\r\n"
              "[OnlineSubsystemSteam]\r\nGameServerQueryPort=27020\r\n"
              "[OnlineSubsystem]\r\nTovrinMultihomeEnabled=False\r\n"
              "[OnlineSubsystem]\r\nTovrinMultihomeIP=\r\n"
              "[/Script/OnlineSubsystemUtils.IpNetDriver]\r\nNetServerMaxTickRate=30\r\n");
}

// One load case: the texts placed in the three files before Refresh, and a check run on the
// launcher afterwards.
struct LoadCase
{
    const char* m_Name;
    // A null text means that file is not placed at all.
    const char* m_Engine;         // Engine.ini, or null
    const char* m_ServerSettings; // ServerSettings.ini, or null
    const char* m_Game;           // Game.ini, or null
    std::function<void(Tovrin&)> m_Check;
};

// Combines the settings fixture with a LoadCase parameter, so each case starts from a freshly
// started launcher.
class LoadTest : public SettingsTest, public testing::WithParamInterface<LoadCase>
{
};

TEST_P(LoadTest, AppliesTheLoadRule)
{
    const LoadCase& c = GetParam();
    if (c.m_Engine)
        PlaceFile(Launcher().m_EngineIni, c.m_Engine);
    if (c.m_ServerSettings)
        PlaceFile(Launcher().m_ServerSettingsIni, c.m_ServerSettings);
    if (c.m_Game)
        PlaceFile(Launcher().m_GameIni, c.m_Game);
    // Refresh reads the placed files and applies the load rules before the check runs.
    m_Test.Refresh();
    c.m_Check(Launcher());
}

// Regions outside 0 to 5 are clamped to the nearest end. With MaxPlayers 100, the field keeps the
// text read while m_MaxPlayers holds 70. Unparsable, empty, out-of-range or malformed values fall
// back to the defaults shown.
const LoadCase c_LoadCases[] = {
    {"RegionAboveRange", nullptr, "[ServerSettings]\nserverRegion=9\n", nullptr,
     [](Tovrin& t)
     {
         EXPECT_EQ(t.m_ServerRegion, 5);
         EXPECT_EQ(t.ComboGetCurSel(IDC_REGION), 5);
     }},
    {"RegionBelowRange", nullptr, "[ServerSettings]\nserverRegion=-3\n", nullptr,
     [](Tovrin& t) { EXPECT_EQ(t.ComboGetCurSel(IDC_REGION), 0); }},
    {"HundredPlayers", nullptr, nullptr, "[/Script/Engine.GameSession]\nMaxPlayers=100\n",
     [](Tovrin& t)
     {
         EXPECT_EQ(t.m_MaxPlayers, 70);
         EXPECT_EQ(t.GetControlText(IDC_MAX_PLAYERS), "100");
     }},
    {"EmptyPlayers", nullptr, nullptr, "[/Script/Engine.GameSession]\nMaxPlayers=\n",
     [](Tovrin& t) { EXPECT_EQ(t.GetControlText(IDC_MAX_PLAYERS), "30"); }},
    {"PortNotANumber", "[URL]\nPort=abc\n", nullptr, nullptr,
     [](Tovrin& t)
     {
         EXPECT_EQ(t.m_GamePort, 7777u);
         EXPECT_EQ(t.GetControlText(IDC_GAME_PORT), "7777");
         EXPECT_EQ(t.GetControlText(IDC_RAW_UDP_PORT), "7778");
     }},
    {"MultihomeBadAddress", "[OnlineSubsystem]\nTovrinMultihomeEnabled=True\nTovrinMultihomeIP=1.2.3\n",
     nullptr, nullptr,
     [](Tovrin& t)
     {
         EXPECT_FALSE(t.m_MultihomeEnabled);
         EXPECT_FALSE(t.IsChecked(IDC_MULTIHOME));
         EXPECT_EQ(t.m_MultihomeIp, "1.2.3");
         // The malformed address stays in m_MultihomeIp but is not shown, and multihome stays
         // switched off.
         EXPECT_EQ(t.GetControlText(IDC_MULTIHOME_IP), "");
     }},
    {"MultihomeGoodAddress", "[OnlineSubsystem]\nTovrinMultihomeEnabled=True\nTovrinMultihomeIP=127.0.0.1\n",
     nullptr, nullptr,
     [](Tovrin& t)
     {
         EXPECT_TRUE(t.IsChecked(IDC_MULTIHOME));
         EXPECT_EQ(t.GetControlText(IDC_MULTIHOME_IP), "127.0.0.1");
     }},
    {"OtherBranch", nullptr, "[ServerSettings]\nTovrinSteamBranch=public\n", nullptr,
     [](Tovrin& t)
     {
         EXPECT_EQ(t.m_Branch, "public");
         // A stored branch of "public" stays as read in m_Branch, yet it selects the testlive
         // button rather than the default one.
         EXPECT_TRUE(t.IsChecked(IDC_BRANCH_TESTLIVE));
         EXPECT_FALSE(t.IsChecked(IDC_BRANCH_DEFAULT));
     }},
    {"BackupDaysBelowOne", nullptr, "[ServerSettings]\nTovrinBackupTrimmingLimit=0\n", nullptr,
     [](Tovrin& t)
     {
         EXPECT_EQ(t.m_BackupDays, 7);
         EXPECT_EQ(t.GetControlText(IDC_BACKUP_DAYS), "7");
     }},
    {"Times", nullptr,
     "[ServerSettings]\nTovrinAutoRestartTime=0\nTovrinAutoRestartMinimumUpTime=2147570047\n"
     "TovrinAutoRestartWarningDelay1=x\nTovrinAutoRestartWarningDelay2=-5\n",
     nullptr,
     [](Tovrin& t)
     {
         // A stored restart time of 0 falls back to 21600, and warning delays of "x" and "-5" fall
         // back to 600 and 300.
         EXPECT_EQ(PickerSeconds(t.m_RestartTime), 21600u);
         // Beyond 32 bits the time of day stays what was stored.
         EXPECT_EQ(PickerSeconds(t.GetPickerValue(IDC_MINIMUM_UPTIME)), 2147570047u);
         EXPECT_EQ(PickerSeconds(t.m_WarningDelays[0]), 600u);
         EXPECT_EQ(PickerSeconds(t.m_WarningDelays[1]), 300u);
     }},
    {"Paths", nullptr,
     "[ServerSettings]\nTovrinBackupPath=/srv/backups/a b\nTovrinScriptPath=D:\\x\\run.sh\n", nullptr,
     [](Tovrin& t)
     {
         EXPECT_EQ(t.GetControlText(IDC_BACKUP_FOLDER), "/srv/backups/a b");
         // Backslashes and spaces in paths are kept as written.
         EXPECT_EQ(t.m_StartupScript, "D:\\x\\run.sh");
     }},
};

// Each test instance is named after its case's m_Name.
INSTANTIATE_TEST_SUITE_P(Rules, LoadTest, testing::ValuesIn(c_LoadCases),
                         [](const testing::TestParamInfo<LoadCase>& info) { return info.param.m_Name; });

TEST_F(SettingsTest, UnchangedFileKeepsTheWindowsEdits)
{
    PlaceFile(Launcher().m_GameIni, "[RconPlugin]\nRconPassword=secret\n");
    m_Test.Refresh();
    ASSERT_TRUE(Window().TypeText(IDC_RCON_PASSWORD, "edited"));
    // The file has not changed since the last read, so this refresh keeps the text typed into the
    // window.
    m_Test.Refresh();
    EXPECT_EQ(Text(IDC_RCON_PASSWORD), "edited");
}

TEST_F(SettingsTest, FileChangedJustBeforeSaveWinsForItsRows)
{
    PlaceFile(Launcher().m_ServerSettingsIni, "[ServerSettings]\nAdminPassword=before\n");
    m_Test.Refresh();
    Window().TypeText(IDC_ADMIN_PASSWORD, "typed");
    Window().TypeText(IDC_SERVER_NAME, "Typed Name");
    // The server rewrites its file a moment before the operator presses Save.
    WriteTextFile(Launcher().m_ServerSettingsIni.GetPath(),
                  "[ServerSettings]\nAdminPassword=disk\nOther=1\n");
    // The file was rewritten after the last refresh, so for its rows the text on disk wins over
    // what was typed. Engine.ini was unchanged, so the typed server name is saved.
    ASSERT_TRUE(Launcher().SaveSettings());
    GameIniReader serverSettings(ReadTextFile(Launcher().m_ServerSettingsIni.GetPath()));
    EXPECT_EQ(*serverSettings.Find("[ServerSettings]", "AdminPassword"), "disk");
    // A key the launcher does not know survives the save.
    EXPECT_EQ(*serverSettings.Find("[ServerSettings]", "Other"), "1");
    GameIniReader engine(ReadTextFile(Launcher().m_EngineIni.GetPath()));
    EXPECT_EQ(*engine.Find("[OnlineSubsystem]", "ServerName"), "Typed Name");
}

// Two saves with no refresh between: the second must write the second edit, not read the first save back over
// it.
TEST_F(SettingsTest, SecondSaveKeepsTheEditsMadeAfterTheFirst)
{
    Window().TypeText(IDC_SERVER_NAME, "First Name");
    ASSERT_TRUE(Launcher().SaveSettings());
    Window().TypeText(IDC_SERVER_NAME, "Second Name");
    ASSERT_TRUE(Launcher().SaveSettings());
    // The second save must keep the window's second edit rather than reading the first save's file
    // back over it.
    EXPECT_EQ(Launcher().m_ServerName, "Second Name");
    EXPECT_EQ(Text(IDC_SERVER_NAME), "Second Name");
    GameIniReader engine(ReadTextFile(Launcher().m_EngineIni.GetPath()));
    EXPECT_EQ(*engine.Find("[OnlineSubsystem]", "ServerName"), "Second Name");
}

TEST_F(SettingsTest, UnreadableFileFailsTheSaveAndStaysAsItWas)
{
    // A folder where the file should be: it exists, yet it cannot be read.
    std::filesystem::create_directories(std::string(Launcher().m_ServerSettingsIni.GetPath()));
    // The directory exists at the file's path, so the read fails, not as a missing file.
    m_Test.Refresh();
    // The save reports failure and leaves the directory in place.
    EXPECT_FALSE(Launcher().SaveSettings());
    EXPECT_TRUE(std::filesystem::is_directory(std::string(Launcher().m_ServerSettingsIni.GetPath())));
    // The other two files are still written.
    EXPECT_EQ(ReadTextFile(Launcher().m_EngineIni.GetPath()), c_FreshEngineIni);
    EXPECT_EQ(ReadTextFile(Launcher().m_GameIni.GetPath()), c_FreshGameIni);
}

TEST_F(SettingsTest, FileTheDocumentCannotHoldWholeFailsTheSaveAndStaysAsItWas)
{
    // A zero byte in the middle, and UTF-16 as some editors write it: the launcher reads only a part.
    const std::string withZero = Bytes("[ServerSettings]\r\nServerName=Kept\r\n\0[Extra]\r\nKeep=me\r\n");
    // A byte-order mark followed by UTF-16 text, which the document cannot hold whole.
    const std::string utf16 = Bytes("\xFF\xFE[\0S\0]\0\r\0\n\0");
    PlaceFile(Launcher().m_GameIni, withZero);
    PlaceFile(Launcher().m_ServerSettingsIni, utf16);
    m_Test.Refresh();
    // Both files keep their exact bytes while the save still returns false.
    EXPECT_FALSE(Launcher().SaveSettings());
    EXPECT_EQ(ReadTextFile(Launcher().m_GameIni.GetPath()), withZero);
    EXPECT_EQ(ReadTextFile(Launcher().m_ServerSettingsIni.GetPath()), utf16);
    // The other file is still written.
    EXPECT_EQ(ReadTextFile(Launcher().m_EngineIni.GetPath()), c_FreshEngineIni);
}

TEST_F(SettingsTest, RoundTripThroughTheGamesReader)
{
    // Three rounds of four edits, including values with '=', brackets, non-ASCII letters and a
    // ';'.
    const std::pair<int32_t, const char*> edits[][4] = {
        {{IDC_SERVER_NAME, "Port=7 [URL] Server"},
         {IDC_GAME_PORT, "7000"},
         {IDC_MAX_PLAYERS, "40"},
         {IDC_RCON_PASSWORD, "a=b"}},
        {{IDC_SERVER_NAME, "Nordic Ærø Πόρτα"},
         {IDC_QUERY_PORT, "27100"},
         {IDC_BACKUP_FOLDER, "/srv/backups"},
         {IDC_WARNING_MESSAGE_2, "Restart in 5 min; =)"}},
        {{IDC_MOD_LIST, "123,456"},
         {IDC_GAME_PORT, "7010"},
         {IDC_MAX_TICK_RATE, "45"},
         {IDC_BACKUP_DAYS, "3"}},
    };
    for (const auto& round : edits)
    {
        for (auto [id, text] : round)
            Window().TypeText(id, text);
        Launcher().SetChecked(IDC_RCON_ENABLED, !Launcher().IsChecked(IDC_RCON_ENABLED));
        // Moves the region two entries on within the six: 0, 2, 4, then 0 again.
        Launcher().ComboSetCurSel(IDC_REGION, (Launcher().ComboGetCurSel(IDC_REGION) + 2) % 6);
        ASSERT_TRUE(Launcher().SaveSettings());
        // Refreshing between rounds makes each round start from what the launcher read back from
        // its own files.
        m_Test.Refresh();
    }
    for (const SettingRow& row : GetSettingsTable())
    {
        // The game's reader takes the last definition, so the appended values must win over
        // anything left from earlier saves.
        GameIniReader reader(ReadTextFile(GetSettingDocument(Launcher(), row.m_File).GetPath()));
        const std::string* stored = reader.Find(row.m_Section, row.m_Key);
        ASSERT_NE(stored, nullptr) << row.m_Key;
        int32_t id = row.m_ControlId;
        switch (row.m_Control)
        {
        case SettingControl::e_Edit:
            // Edit fields are compared after ToStoredPath, the form in which they are written to
            // the file.
            EXPECT_EQ(*stored, std::string(ToStoredPath(Text(id)))) << row.m_Key;
            break;
        case SettingControl::e_Check:
            EXPECT_EQ(*stored, Launcher().IsChecked(id) ? "True" : "False") << row.m_Key;
            break;
        case SettingControl::e_Picker:
            // Stored times carry whole extra days, so only the time of day is compared.
            EXPECT_EQ(std::stoull(*stored) % 86400, PickerSeconds(Launcher().GetPickerValue(id)) % 86400)
                << row.m_Key;
            break;
        case SettingControl::e_Combo:
            EXPECT_EQ(*stored, std::to_string(Launcher().ComboGetCurSel(id))) << row.m_Key;
            break;
        case SettingControl::e_Radio:
            // The default button stores an empty branch, and the other button stores "testlive".
            EXPECT_EQ(*stored, Launcher().IsChecked(IDC_BRANCH_DEFAULT) ? "" : "testlive") << row.m_Key;
            break;
        }
    }
}

// Waits a bounded time for a file that a started program writes.
bool WaitForFile(const std::string& path)
{
    // Checks up to 100 times at 50 ms intervals, about five seconds in all.
    for (int i = 0; i < 100 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::filesystem::exists(path);
}

TEST_F(SettingsTest, BranchChangeRunsSteamCmdAfterTheFilesAreWritten)
{
    std::string seen = PlaceSteamCmdWitness();
    Launcher().SetChecked(IDC_BRANCH_TESTLIVE, true);
    ASSERT_TRUE(Launcher().SaveSettings());
    // The script copies the settings file as it finds it at start, so the copy shows the branch
    // was written before the program ran.
    ASSERT_TRUE(WaitForFile(seen));
    GameIniReader reader(ReadTextFile(seen));
    ASSERT_NE(reader.Find("[ServerSettings]", "TovrinSteamBranch"), nullptr);
    EXPECT_EQ(*reader.Find("[ServerSettings]", "TovrinSteamBranch"), "testlive");
}

TEST_F(SettingsTest, ValidationRunsSteamCmdOnce)
{
    std::string seen = PlaceSteamCmdWitness();
    Launcher().SetChecked(IDC_VALIDATE, true);
    ASSERT_TRUE(Launcher().SaveSettings());
    ASSERT_TRUE(WaitForFile(seen));
    // The validate flag and its check box are cleared once the run has started.
    EXPECT_FALSE(Launcher().m_ValidateOnce);
    EXPECT_FALSE(Launcher().IsChecked(IDC_VALIDATE));
    std::filesystem::remove(seen);
    ASSERT_TRUE(Launcher().SaveSettings());
    // With no branch change and no validation, the second save starts nothing, so no copy may
    // appear within 200 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(seen));
}

TEST_F(SettingsTest, SteamCmdThatCannotStartFailsTheSave)
{
    // Present but not a program.
    WriteTextFile(Launcher().m_SteamCmdExe, "not a program");
    // Mode 0644 leaves the file without the execute bit, so it cannot be started.
    chmod(Launcher().m_SteamCmdExe.c_str(), 0644);
    Launcher().SetChecked(IDC_BRANCH_TESTLIVE, true);
    // The save reports failure because the program could not start.
    EXPECT_FALSE(Launcher().SaveSettings());
    // The settings were already written before the program was started, so the new branch is in
    // the file.
    EXPECT_NE(ReadTextFile(Launcher().m_ServerSettingsIni.GetPath()).find("TovrinSteamBranch=testlive"),
              std::string::npos);
}

} // namespace
