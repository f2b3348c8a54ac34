/*
 * Checks how Tovrin reads its command line and derives its paths. Apply prepends a program path as
 * argv[0] and hands the list to ApplyLauncherOptions. The tests then compare the Steam ids, the
 * game folder name and the base folder, and the paths FixInstallationLayout builds from them.
 * Further tables test ImagePathMatches and SplitScriptCommand directly.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Tovrin.h"

namespace
{
// One table row: the arguments after the program name and the values expected once they are
// applied.
struct OptionCase
{
    std::vector<const char*> m_Arguments;
    uint32_t m_SteamAppId;
    uint32_t m_SteamClientAppId;
    const char* m_GameFolder;
    const char* m_BaseFolder; // nullptr: the default stays
};

// The arguments are taken by value so the program path can be prepended without touching the
// case's list. The cast matches ApplyLauncherOptions' char** parameter.
void Apply(Tovrin& launcher, std::vector<const char*> arguments)
{
    arguments.insert(arguments.begin(), "/opt/tovrin/tovrin");
    launcher.ApplyLauncherOptions(static_cast<int>(arguments.size()), const_cast<char**>(arguments.data()));
}
} // namespace

TEST(LauncherOptionsTest, OptionsAreScannedInPairs)
{
    // Worked rows: "-gamefolder" trims slashes, backslashes and spaces at both ends, so
    // "\MyServer\" becomes "MyServer" and "/" becomes "". "-basefolder" gains exactly one trailing
    // slash. An id that does not parse gives 0 ("abc"), while a leading number is kept ("7x"
    // becomes 7).
    const OptionCase cases[] = {
        {{}, 518262, 517930, "VorlundDedicatedServer", nullptr},
        {{"-gamefolder", "\\MyServer\\"}, 518262, 517930, "MyServer", nullptr},
        {{"-gamefolder", " /srv/ "}, 518262, 517930, "srv", nullptr},
        {{"-gamefolder", "/"}, 518262, 517930, "", nullptr},
        {{"-basefolder", "/srv/a"}, 518262, 517930, "VorlundDedicatedServer", "/srv/a/"},
        {{"-basefolder", "/srv/a/"}, 518262, 517930, "VorlundDedicatedServer", "/srv/a/"},
        {{"-steamid", "abc"}, 0, 517930, "VorlundDedicatedServer", nullptr},
        {{"-steamid", "42", "-steamidclient", "7x"}, 42, 7, "VorlundDedicatedServer", nullptr},
        // An option followed by another option takes it as its value.
        {{"-steamid", "-basefolder", "/x"}, 0, 517930, "VorlundDedicatedServer", nullptr},
        // An option without a value is not seen; other letter case is not an option.
        {{"-basefolder"}, 518262, 517930, "VorlundDedicatedServer", nullptr},
        {{"-BaseFolder", "/x"}, 518262, 517930, "VorlundDedicatedServer", nullptr},
    };
    for (const OptionCase& c : cases)
    {
        Tovrin launcher;
        // The default is captured before Apply so that rows without "-basefolder" can check it is
        // left unchanged.
        const String defaultBase = launcher.m_BaseFolder;
        Apply(launcher, c.m_Arguments);
        // Failures name the row by its first argument, or "(none)" for the empty row.
        SCOPED_TRACE(c.m_Arguments.empty() ? "(none)" : c.m_Arguments[0]);
        EXPECT_EQ(launcher.m_SteamAppId, c.m_SteamAppId);
        EXPECT_EQ(launcher.m_SteamClientAppId, c.m_SteamClientAppId);
        EXPECT_EQ(launcher.m_GameFolderName, c.m_GameFolder);
        EXPECT_EQ(launcher.m_BaseFolder, c.m_BaseFolder ? String(c.m_BaseFolder) : defaultBase);
    }
}

TEST(LauncherOptionsTest, LayoutFollowsTheOptions)
{
    Tovrin launcher;
    Apply(launcher, {"-basefolder", "/srv/game", "-gamefolder", "Main", "-steamidclient", "99"});
    // SteamCMD and Logs live in the base folder. The server root is the base folder plus the game
    // folder, and the workshop path uses the client app id, 99 here.
    launcher.FixInstallationLayout();
    EXPECT_EQ(launcher.m_SteamCmdExe, "/srv/game/steamcmd.exe");
    EXPECT_EQ(launcher.m_ServerRoot, "/srv/game/Main/");
    EXPECT_EQ(launcher.m_ServerLauncherExe, "/srv/game/Main/VorlundSandboxServer.exe");
    EXPECT_EQ(launcher.m_ServerBinaryExe,
              "/srv/game/Main/VorlundSandbox/Binaries/Win64/VorlundSandboxServer-Win64-Test.exe");
    EXPECT_EQ(launcher.m_EngineDll, "/srv/game/Main/VorlundSandbox/Binaries/Win64/Nerivane.dll");
    EXPECT_EQ(launcher.m_GameLogFile, "/srv/game/Main/VorlundSandbox/Saved/Logs/VorlundSandbox.log");
    EXPECT_EQ(launcher.m_GameIni.GetPath(),
              "/srv/game/Main/VorlundSandbox/Saved/Config/WindowsServer/Game.ini");
    EXPECT_EQ(launcher.m_ModListFile, "/srv/game/Main/VorlundSandbox/Mods/modlist.txt");
    EXPECT_EQ(launcher.m_WorkshopFolder, "/srv/game/Main/steamapps/workshop/content/99/");
    EXPECT_EQ(launcher.GetLogFolder(), "/srv/game/Logs/");
}

TEST(LauncherOptionsTest, EmptyGameFolderPutsTheServerIntoTheBaseFolder)
{
    Tovrin launcher;
    // "/" trims to an empty game folder, so the server root is the base folder itself, with no
    // doubled slash.
    Apply(launcher, {"-basefolder", "/srv/game", "-gamefolder", "/"});
    launcher.FixInstallationLayout();
    EXPECT_EQ(launcher.m_ServerRoot, "/srv/game/");
}

// A match needs the image path to end with the wanted path, with letter case counting. A copy
// under another prefix matches, but "server.exe2", a shorter path or an empty image does not.
TEST(ProcessMatchTest, ImagePathEndsWithTheWantedPathLetterCaseCounting)
{
    const struct
    {
        const char* m_Image;
        const char* m_Wanted;
        bool m_Match;
    } cases[] = {
        {"/srv/a/server.exe", "/srv/a/server.exe", true},
        {"/SRV/A/Server.EXE", "/srv/a/server.exe", false},
        {"/srv/Game/server.exe", "/srv/game/server.exe", false},
        {"/copy/srv/a/server.exe", "/srv/a/server.exe", true},
        {"/srv/a/server.exe2", "/srv/a/server.exe", false},
        {"a/server.exe", "/srv/a/server.exe", false},
        {"", "/srv/a/server.exe", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ImagePathMatches(c.m_Image, c.m_Wanted), c.m_Match) << c.m_Image;
}

// A quoted file keeps everything after the closing quote, leading space included, as its
// parameters. An unquoted file splits at the first space, and that space is dropped. An unclosed
// quote leaves the whole text as the file.
TEST(ScriptCommandTest, SplitsFileAndParameters)
{
    const struct
    {
        const char* m_Text;
        const char* m_File;
        const char* m_Parameters;
    } cases[] = {
        {"\"/srv/My Scripts/pre.sh\" -fast", "/srv/My Scripts/pre.sh", " -fast"},
        {"pre.sh", "pre.sh", ""},
        {"pre.sh -a -b", "pre.sh", "-a -b"},
        {"\"unclosed -a", "\"unclosed -a", ""},
        {"", "", ""},
    };
    for (const auto& c : cases)
    {
        const ScriptCommand command = SplitScriptCommand(c.m_Text);
        EXPECT_EQ(command.m_File, c.m_File) << c.m_Text;
        EXPECT_EQ(command.m_Parameters, c.m_Parameters) << c.m_Text;
    }
}
