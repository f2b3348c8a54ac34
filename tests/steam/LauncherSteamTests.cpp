// RunSteamCmd, GenerateModListFile and the mod list box's paste, on a launcher with the headless window.
#include <gtest/gtest.h>

#include "SteamTestSupport.h"
#include "Tovrin.h"
#include "toolbox/HeadlessBackend.h"

using namespace steamtest;

namespace
{

// The box text for a program that cannot be started; %s is filled with the base folder through
// FriendlyDialog::FormatText.
const std::string c_RunFailure =
    "Failed running SteamCMD.exe, please check that the executable is present in the '%s' "
    "folder, or use -basefolder to point to the correct location.";

// A view of the text's own bytes, valid only while that text lives, as string literals do for the
// whole program.
std::span<const unsigned char> AsBytes(std::string_view text)
{
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

class LauncherSteam : public TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        m_Launcher.m_BaseFolder = m_Root;
        // Called here after each change of m_BaseFolder, before the paths built on it are used.
        m_Launcher.FixInstallationLayout();
        // These bytes are what the launcher writes as its SteamCMD program when none exists; the
        // recorder leaves the words it was given in args.txt.
        m_Launcher.m_SteamCmdProgram = AsBytes(c_RecorderScript);
        m_Launcher.m_ExitProcess = [](int) {};
        m_Launcher.SetWindowBackend(&m_Window);
        m_Launcher.CreateMainWindow();
        // Boxes shown while the window was created are dropped so each test counts only its own.
        m_Window.GetMessageBoxes().ClearHistory();
    }

    // The words the recorder got, once it has written them.
    std::string RecordedWords()
    {
        const std::string path = m_Root + "args.txt";
        // The program runs on its own, so the file is awaited; a timeout returns a marker text
        // that makes the comparison fail readably.
        if (!WaitFor([&] { return fs::exists(path); }))
            return "(SteamCMD did not run)";
        std::string words = ReadText(path);
        // Removed so the next run's words are not mistaken for these.
        fs::remove(path);
        return words;
    }

    std::string ExpectedWords(const std::string& options) const
    {
        // Each received word in brackets: anonymous login, install into the server folder under
        // the root, update the app, then the options and quit.
        return "[+login][anonymous][+force_install_dir][" + m_Root +
               "VorlundDedicatedServer][+app_update][518262]" + options + "[+quit]";
    }

    const std::vector<nrv::MessageBoxRecord>& Boxes() { return m_Window.GetMessageBoxes().GetHistory(); }
    fs::path Exe() const { return std::string(m_Launcher.m_SteamCmdExe); }
    fs::path ModListPath() const { return std::string(m_Launcher.m_ModListFile); }

    Tovrin m_Launcher;
    nrv::HeadlessBackend m_Window;
};

TEST_F(LauncherSteam, WritesTheMissingProgramAndFolderThenRunsIt)
{
    // Spaces are trimmed and the empty entry skipped: 42 and 43 each get a download pair after the
    // default branch's -beta default.
    m_Launcher.m_ModList = " 42 ,,43";
    ASSERT_TRUE(m_Launcher.RunSteamCmd());
    EXPECT_EQ(RecordedWords(), ExpectedWords("[-beta][default][+workshop_download_item][517930][42]"
                                             "[+workshop_download_item][517930][43]"));
    EXPECT_EQ(ReadText(m_Launcher.m_SteamCmdExe), c_RecorderScript);
    const fs::perms bits = fs::status(Exe()).permissions();
    // Mode 0755: everything for the owner, read and execute for group and others; no .part file is
    // left beside it.
    EXPECT_EQ(bits & fs::perms::all, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    EXPECT_FALSE(fs::exists(m_Launcher.m_SteamCmdExe + ".part"));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(LauncherSteam, ValidatesOnceAndUnticksTheBox)
{
    m_Launcher.m_Branch = "testlive";
    m_Launcher.m_ValidateOnce = true;
    // Validation is asked for once: validate follows the branch on the first run, then both the
    // flag and the box are cleared, so the second run goes without it.
    m_Launcher.SetChecked(IDC_VALIDATE, true);
    ASSERT_TRUE(m_Launcher.RunSteamCmd());
    EXPECT_EQ(RecordedWords(), ExpectedWords("[-beta][testlive][validate]"));
    EXPECT_FALSE(m_Launcher.m_ValidateOnce);
    EXPECT_FALSE(m_Launcher.IsChecked(IDC_VALIDATE));

    ASSERT_TRUE(m_Launcher.RunSteamCmd());
    EXPECT_EQ(RecordedWords(), ExpectedWords("[-beta][testlive]"));
}

TEST_F(LauncherSteam, AnExistingProgramIsNeverReplaced)
{
    WriteText(m_Launcher.m_SteamCmdExe, c_RecorderScript);
    // The existing file stays even though m_SteamCmdProgram now holds other bytes.
    fs::permissions(Exe(), fs::perms::owner_all);
    m_Launcher.m_SteamCmdProgram = AsBytes("#!/bin/sh\nexit 0\n");
    ASSERT_TRUE(m_Launcher.RunSteamCmd());
    EXPECT_EQ(RecordedWords(), ExpectedWords("[-beta][default]"));
    EXPECT_EQ(ReadText(m_Launcher.m_SteamCmdExe), c_RecorderScript);
}

TEST_F(LauncherSteam, OutputGoesToADatedFileInTheLogFolder)
{
    ASSERT_TRUE(m_Launcher.RunSteamCmd());
    // Waits until the recorder has run before the log folder is read.
    RecordedWords();
    const std::string logs = m_Root + "Logs/";
    ASSERT_TRUE(fs::is_directory(logs));
    int outputs = 0;
    for (const auto& entry : fs::directory_iterator(logs))
        outputs += entry.path().filename().string().starts_with("SteamCMD_") ? 1 : 0;
    EXPECT_EQ(outputs, 1);
}

// The folder SteamCMD installs into is exactly the launcher's, whatever characters its name holds.
TEST_F(LauncherSteam, TheServerFolderReachesSteamCmdUnchanged)
{
    // Backslashes, doubled backslashes, quotes, shell expansions, non-ASCII UTF-8 and an
    // apostrophe: the recorded folder must match byte for byte, so none may be escaped, expanded
    // or re-encoded on the way.
    for (const std::string name :
         {"a\\b", "a\\\\b", "say \"hi\"", "$HOME `id`", "caf\xc3\xa9 \xe6\x97\xa5", "it's"})
    {
        SCOPED_TRACE(name);
        // A new base folder for each name under m_Top; the layout is rederived so the program is
        // written and run there.
        m_Launcher.m_BaseFolder = m_Top + name + "/";
        m_Launcher.FixInstallationLayout();
        ASSERT_TRUE(m_Launcher.RunSteamCmd());
        const std::string recorded = m_Launcher.m_BaseFolder + "args.txt";
        ASSERT_TRUE(WaitFor([&] { return fs::exists(recorded); }));
        EXPECT_EQ(ReadText(recorded),
                  "[+login][anonymous][+force_install_dir][" + m_Launcher.m_BaseFolder +
                      "VorlundDedicatedServer][+app_update][518262][-beta][default][+quit]");
    }
}

// What cannot be started gives the box naming the base folder and false.
TEST_F(LauncherSteam, AProgramThatCannotRunGivesTheBox)
{
    // A file cut short after an executable header with the exec bit, a script without it, and a
    // folder, each placed at the program path, where it is kept rather than replaced.
    const struct
    {
        const char* m_Name;
        std::function<void(const std::string&)> m_Place;
    } cases[] = {
        {"not a program",
         [](const std::string& path)
         {
             WriteText(path, "\x7f"
                             "ELF, but cut short");
             fs::permissions(path, fs::perms::owner_all);
         }},
        {"no executable bit", [](const std::string& path) { WriteText(path, c_RecorderScript); }},
        {"a folder", [](const std::string& path) { fs::create_directories(path); }},
    };
    for (const auto& sample : cases)
    {
        SCOPED_TRACE(sample.m_Name);
        // Removes whatever the previous case placed.
        fs::remove_all(Exe());
        sample.m_Place(Exe());
        m_Window.GetMessageBoxes().ClearHistory();
        EXPECT_FALSE(m_Launcher.RunSteamCmd());
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].m_Text, nrv::FriendlyDialog::FormatText(c_RunFailure.c_str(), m_Root.c_str()));
        EXPECT_EQ(Boxes()[0].m_Type, MB_ICONINFORMATION);
    }
}

// Failing to provide the program is logged and reported by the caller, not by a box of its own.
TEST_F(LauncherSteam, NoProgramToWriteOrNoFolderGivesFalse)
{
    // With no bytes to write, nothing is created and the run fails.
    m_Launcher.m_SteamCmdProgram = {};
    EXPECT_FALSE(m_Launcher.RunSteamCmd());
    EXPECT_FALSE(fs::exists(Exe()));

    // A file in the way makes creating the base folder's parent fail.
    WriteText(m_Top + "blocker", "a file where the base folder's parent should be");
    m_Launcher.m_BaseFolder = m_Top + "blocker/Base/";
    m_Launcher.FixInstallationLayout();
    m_Launcher.m_SteamCmdProgram = AsBytes(c_RecorderScript);
    EXPECT_FALSE(m_Launcher.RunSteamCmd());
    // No box for either failure: the history was cleared in SetUp and covers both runs.
    EXPECT_TRUE(Boxes().empty());
}

class LauncherModList : public LauncherSteam
{
protected:
    void SetUp() override
    {
        LauncherSteam::SetUp();
        // b.pak is written before a.pak, so the a-before-b order expected in the list file cannot
        // come from creation order.
        WriteText(m_Launcher.m_WorkshopFolder + "1/b.pak", "b");
        WriteText(m_Launcher.m_WorkshopFolder + "1/a.pak", "a");
        WriteText(m_Launcher.m_WorkshopFolder + "2/c.pak", "c");
        // Set so each test can see whether the mod list cancels the pending start.
        m_Launcher.m_StartPending = true;
    }

    std::string ModListFile() { return ReadText(m_Launcher.m_ModListFile); }
};

TEST_F(LauncherModList, WritesEachItemsPaksInListOrder)
{
    // The empty entry is skipped; each item's paks appear in name order, items in list order, each
    // line ending in CRLF.
    m_Launcher.m_ModList = "1,,2";
    EXPECT_TRUE(m_Launcher.GenerateModListFile());
    const std::string& workshop = m_Launcher.m_WorkshopFolder;
    EXPECT_EQ(ModListFile(), workshop + "1/a.pak\r\n" + workshop + "1/b.pak\r\n" + workshop + "2/c.pak\r\n");
    // Success leaves the pending start as it was.
    EXPECT_TRUE(m_Launcher.m_StartPending);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(LauncherModList, AnEmptyListEmptiesTheFile)
{
    // Old content is replaced; an empty list still leaves the file in place, empty.
    WriteText(m_Launcher.m_ModListFile, "old line\r\n");
    m_Launcher.m_ModList = "";
    EXPECT_TRUE(m_Launcher.GenerateModListFile());
    EXPECT_TRUE(fs::exists(ModListPath()));
    EXPECT_EQ(ModListFile(), "");
}

TEST_F(LauncherModList, BadEntriesCancelTheStartWithTheIssueBox)
{
    // Each bad entry adds one sentence, joined with no separator after the heading line.
    const struct
    {
        const char* m_ModList;
        std::string m_Issues;
    } cases[] = {
        {"abc", "The entry 'abc' is neither a mod id or valid path to a pak file"},
        {"a,b", "The entry 'a' is neither a mod id or valid path to a pak file"
                "The entry 'b' is neither a mod id or valid path to a pak file"},
    };
    for (const auto& sample : cases)
    {
        SCOPED_TRACE(sample.m_ModList);
        m_Launcher.m_StartPending = true;
        m_Launcher.m_ModList = sample.m_ModList;
        m_Window.GetMessageBoxes().ClearHistory();
        EXPECT_FALSE(m_Launcher.GenerateModListFile());
        // The start is cancelled and the file left present but empty.
        EXPECT_FALSE(m_Launcher.m_StartPending);
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].m_Text,
                  "Found some issues while generating the list of mods:\r\n " + sample.m_Issues);
        EXPECT_EQ(Boxes()[0].m_Type, MB_ICONINFORMATION);
        EXPECT_TRUE(fs::exists(ModListPath()));
        EXPECT_EQ(ModListFile(), "");
    }
}

TEST_F(LauncherModList, AFileThatCannotBeWrittenCancelsTheStart)
{
    // A folder at the file's path makes saving fail, which cancels the start and names the file in
    // the box.
    fs::create_directories(ModListPath()); // a folder where the file should go
    m_Launcher.m_ModList = "1";
    EXPECT_FALSE(m_Launcher.GenerateModListFile());
    EXPECT_FALSE(m_Launcher.m_StartPending);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].m_Text, "Could not save " + m_Launcher.m_ModListFile);
}

class ModListPaste : public LauncherSteam
{
protected:
    // Pastes the text over the selection and answers the box's text afterwards.
    std::string Paste(const std::string& boxText, size_t start, size_t end, const std::string& pasted)
    {
        m_Launcher.SetControlText(IDC_MOD_LIST, boxText);
        m_Window.SetSelection(IDC_MOD_LIST, start, end);
        m_Window.CopyToClipboard(pasted);
        m_Window.Paste(IDC_MOD_LIST);
        return m_Launcher.GetControlText(IDC_MOD_LIST);
    }
};

TEST_F(ModListPaste, InsertsTheNormalisedTextOrRefusesWithTheWarning)
{
    const std::string pak = m_Root + "local/x.pak";
    WriteText(pak, "x");
    // Spaces around ids are dropped, an address gives its id parameter, a pak path is taken as is
    // only if the file exists, and a paste into the middle is trimmed with no comma added, so 333
    // at position 4 of 111,222 gives 111,333222; a refused paste leaves the box unchanged.
    const std::string url = "https://steamcommunity.com/sharedfiles/filedetails/?id=123456789&searchtext=";
    const struct
    {
        const char* m_Name;
        std::string m_Box;
        size_t m_Start, m_End;
        std::string m_Pasted;
        std::string m_Result;
        bool m_Refused;
    } cases[] = {
        {"ids into an empty box", "", 0, 0, "12345, 678", "12345,678", false},
        {"a workshop address", "", 0, 0, url, "123456789", false},
        {"an address without id", "1", 1, 1, "https://steamcommunity.com/sharedfiles/filedetails/", "1",
         true},
        {"an existing pak", "", 0, 0, pak, pak, false},
        {"a missing pak", "", 0, 0, m_Root + "local/y.pak", "", true},
        {"into the middle, no comma added", "111,222", 4, 4, " 333 ", "111,333222", false},
        {"over the selection", "111,222,333", 4, 7, "9", "111,9,333", false},
    };
    for (const auto& sample : cases)
    {
        SCOPED_TRACE(sample.m_Name);
        m_Window.GetMessageBoxes().ClearHistory();
        EXPECT_EQ(Paste(sample.m_Box, sample.m_Start, sample.m_End, sample.m_Pasted), sample.m_Result);
        // Only refused pastes show a box, a warning naming the allowed forms.
        ASSERT_EQ(Boxes().size(), sample.m_Refused ? 1u : 0u);
        if (sample.m_Refused)
        {
            EXPECT_EQ(Boxes()[0].m_Text,
                      "You can only paste a mod ID (workshop steam id), a full path to a local pak "
                      "file, or a steam url pointing to the mod you want to install.");
            EXPECT_EQ(Boxes()[0].m_Type, MB_ICONWARNING);
        }
    }
}

TEST_F(ModListPaste, OtherBoxesPasteUnchanged)
{
    // Only the mod list box normalises pastes; here the text goes in unchanged, spaces and comma
    // included.
    m_Launcher.SetControlText(IDC_SERVER_NAME, "");
    m_Window.CopyToClipboard(" not, a mod ");
    m_Window.Paste(IDC_SERVER_NAME);
    EXPECT_EQ(m_Launcher.GetControlText(IDC_SERVER_NAME), " not, a mod ");
}

} // namespace
