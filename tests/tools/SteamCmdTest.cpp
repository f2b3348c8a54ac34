#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "ServerFixture.h"
#include "StandinSupport.h"
#include "VersionLibrary.h"

namespace standin::test
{
namespace
{
namespace fs = std::filesystem;

// The stand-in copied into a base folder as "steamcmd.exe", the way the launcher places it.
class SteamCmd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The space in the folder name makes sure a path reaches the program as a single argument
        // word.
        m_Base = MakeTempFolder() + "Base Folder/";
        fs::create_directories(m_Base);
        fs::copy_file(SteamCmdPath(), m_Base + "steamcmd.exe");
        m_Root = m_Base + "VorlundDedicatedServer";
    }
    // m_Base ends in "/", so the first parent_path only drops the empty last part and the second
    // drops "Base Folder". What remains is the temporary folder, which RemoveTree accepts.
    void TearDown() override { RemoveTree(fs::path(m_Base).parent_path().parent_path().string() + "/"); }

    // The launcher's parameter text split into words; the quoted install folder is one word.
    std::vector<std::string> LauncherWords(const std::string& branch, std::vector<std::string> items) const
    {
        // The words in launcher order. Each item adds its own +workshop_download_item triple
        // before the final +quit.
        std::vector<std::string> words{m_Base + "steamcmd.exe",
                                       "+login",
                                       "anonymous",
                                       "+force_install_dir",
                                       m_Root,
                                       "+app_update",
                                       "518262",
                                       "-beta",
                                       branch,
                                       "validate"};
        for (const auto& item : items)
            words.insert(words.end(), {"+workshop_download_item", "517930", item});
        words.push_back("+quit");
        return words;
    }

    int RunSteamCmd(const std::vector<std::string>& words, std::vector<std::string> env = {})
    {
        env.push_back("STANDIN_STEAMCMD_RUN_MS=0");
        int status = RunToEnd(words, env, m_Base + "output.txt");
        // A signal death, or a run that RunToEnd had to kill, gives -1 instead of an exit code.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::vector<std::string> ItemFiles(const std::string& item) const
    {
        std::vector<std::string> names;
        std::string folder = m_Root + "/steamapps/workshop/content/517930/" + item;
        // A missing item folder gives an empty list. Sorting makes the comparison independent of
        // directory order.
        if (fs::is_directory(folder))
            for (const auto& entry : fs::directory_iterator(folder))
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string Revision() const
    {
        // map operator[] gives an empty string when the library cannot be read or has no Revision
        // key.
        return ReadVersionPairs(m_Root + "/VorlundSandbox/Binaries/Win64/Nerivane.dll")["Revision"];
    }

    std::string m_Base;
    std::string m_Root;
};

TEST_F(SteamCmd, InstallsTheServerAndPlacesWorkshopItems)
{
    ASSERT_EQ(RunSteamCmd(LauncherWords("default", {"12345", "678"})), 0) << ReadText(m_Base + "output.txt");
    EXPECT_EQ(Revision(), "50121");
    EXPECT_TRUE(fs::is_regular_file(m_Root + "/VorlundSandboxServer.exe"));
    EXPECT_EQ(ItemFiles("12345"), (std::vector<std::string>{"12345-Core.pak"}));
    EXPECT_EQ(ItemFiles("678"), (std::vector<std::string>{"678-Assets.pak", "678-Core.pak"}));
}

TEST_F(SteamCmd, RecordsItsExactArgumentsOncePerRun)
{
    auto words = LauncherWords("default", {"42"});
    ASSERT_EQ(RunSteamCmd(words), 0);
    // A second run with other words appends a second log line. The newline count of 2 below proves
    // there is exactly one line per run.
    ASSERT_EQ(RunSteamCmd({m_Base + "steamcmd.exe", "+@sSteamCmdForcePlatformType", "windows", "+quit"}), 0);
    std::string log = ReadText(m_Base + "standin-steamcmd.log");
    std::string first =
        "13 args: [+login] [anonymous] [+force_install_dir] [" + m_Root +
        "] [+app_update] [518262] [-beta] [default] [validate] [+workshop_download_item] [517930] "
        "[42] [+quit]\n";
    EXPECT_TRUE(Contains(log, first)) << log;
    EXPECT_TRUE(Contains(log, "3 args: [+@sSteamCmdForcePlatformType] [windows] [+quit]\n")) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}

TEST_F(SteamCmd, TestLiveBranchInstallsAnotherRevisionAndKeepsTheServersData)
{
    ASSERT_EQ(RunSteamCmd(LauncherWords("default", {})), 0);
    std::string engineIni = m_Root + "/VorlundSandbox/Saved/Config/WindowsServer/Engine.ini";
    // CRLF content written between runs, to show that the second install leaves the server's
    // config byte for byte.
    WriteText(engineIni, "[URL]\r\nPort=7000\r\n");
    ASSERT_EQ(RunSteamCmd(LauncherWords("testlive", {})), 0);
    EXPECT_EQ(Revision(), "50244");
    EXPECT_EQ(ReadText(engineIni), "[URL]\r\nPort=7000\r\n");
}

// The files SteamCMD keeps beside an installation: the manifest with each branch's build, and the Workshop
// items with the time and manifest the list of published items gives them.
TEST_F(SteamCmd, WritesTheManifestsAsSteamCmdDoes)
{
    // Each line holds an id, then the timeupdated and manifest values expected in the workshop
    // manifest below. Item 43 is not listed, yet it is still recorded.
    WriteText(m_Base + "items.txt", "42 1700000100 777\n");
    WriteText(m_Base + "standin-steamcmd.conf", "buildid=2001\nworkshop_items=" + m_Base + "items.txt\n");
    ASSERT_EQ(RunSteamCmd(LauncherWords("default", {"42", "43"})), 0);
    const std::string manifest = ReadText(m_Root + "/steamapps/appmanifest_518262.acf");
    EXPECT_TRUE(Contains(manifest, "\"buildid\"\t\t\"2001\"")) << manifest;
    EXPECT_FALSE(Contains(manifest, "BetaKey"));
    const std::string workshop = ReadText(m_Root + "/steamapps/workshop/appworkshop_517930.acf");
    EXPECT_TRUE(Contains(workshop,
                         "\"42\"\n\t\t{\n\t\t\t\"size\"\t\t\"64\"\n\t\t\t\"timeupdated\"\t\t\"1700000100\"\n"
                         "\t\t\t\"manifest\"\t\t\"777\""))
        << workshop;
    EXPECT_TRUE(Contains(workshop, "\"43\""));
    // A later download keeps the items already there.
    ASSERT_EQ(RunSteamCmd(LauncherWords("testlive", {"44"})), 0);
    // The testlive run records build 1100 and a BetaKey, although the conf still says
    // buildid=2001.
    EXPECT_TRUE(Contains(ReadText(m_Root + "/steamapps/appmanifest_518262.acf"), "\"buildid\"\t\t\"1100\""));
    EXPECT_TRUE(
        Contains(ReadText(m_Root + "/steamapps/appmanifest_518262.acf"), "\"BetaKey\"\t\t\"testlive\""));
    const std::string later = ReadText(m_Root + "/steamapps/workshop/appworkshop_517930.acf");
    EXPECT_TRUE(Contains(later, "\"42\"") && Contains(later, "\"43\"") && Contains(later, "\"44\"")) << later;
}

// app_info_print and the failures of the field, each behind its knob (the launcher's check is tested against
// them too).
TEST_F(SteamCmd, PrintsApplicationInformationUnlessAKnobSpoilsIt)
{
    const std::vector<std::string> plain{
        m_Base + "steamcmd.exe", "+login", "anonymous", "+app_info_update", "1",
        "+app_info_print",       "518262", "+quit"};
    std::vector<std::string> requested = plain;
    // Puts +app_info_request 518262 right after "+login anonymous".
    requested.insert(requested.begin() + 3, {"+app_info_request", "518262"});
    const struct
    {
        std::string m_Knobs;
        // A reference to plain or requested, both of which outlive the array.
        const std::vector<std::string>& m_Words;
        const char* m_Expected; // in the output; empty: no build at all
    } cases[] = {
        {"buildid=3001\n", plain, "\"buildid\"\t\t\"3001\""},
        {"info_empty=1\n", plain, ""},
        {"info_needs_request=1\n", plain, ""},
        {"info_needs_request=1\n", requested, "\"buildid\"\t\t\"1000\""},
        {"info_no_app=1\n", plain, "No app info for AppID 518262 found"},
        {"info_cut_without_tty=1\n", plain, "AppID : 518262"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Knobs);
        WriteText(m_Base + "standin-steamcmd.conf", c.m_Knobs);
        // Removed so that a run which prints nothing cannot show the previous case's output.
        fs::remove(m_Base + "output.txt");
        ASSERT_EQ(RunSteamCmd(c.m_Words), 0);
        const std::string output = ReadText(m_Base + "output.txt");
        // An empty expectation means "buildid" must not appear anywhere in the output.
        if (*c.m_Expected == '\0')
            EXPECT_FALSE(Contains(output, "buildid")) << output;
        else
            EXPECT_TRUE(Contains(output, c.m_Expected)) << output;
        // Cut when the output is no terminal: the end of the answer is missing.
        EXPECT_FALSE(c.m_Knobs == "info_cut_without_tty=1\n" && Contains(output, "Bleeding edge")) << output;
    }
    // None of the app_info runs created the steamapps folder.
    EXPECT_FALSE(fs::exists(m_Root + "/steamapps"));
}

TEST_F(SteamCmd, SkippedItemIsMissingAndTheRunFails)
{
    WriteText(m_Base + "standin-steamcmd.conf", "skip_items=678\n");
    // One skipped item fails the whole run with exit 1, while the other item is still placed.
    EXPECT_EQ(RunSteamCmd(LauncherWords("default", {"12345", "678"})), 1);
    EXPECT_EQ(ItemFiles("12345").size(), 1u);
    EXPECT_TRUE(ItemFiles("678").empty());
    EXPECT_TRUE(Contains(ReadText(m_Base + "output.txt"), "ERROR! Download item 678 failed"));
}

TEST_F(SteamCmd, FailsWithTheChosenCodeAndInstallsNothing)
{
    // The knob's code comes back as the exit status; the arguments are logged, but nothing is
    // installed.
    EXPECT_EQ(RunSteamCmd(LauncherWords("default", {"1"}), {"STANDIN_STEAMCMD_FAIL_CODE=7"}), 7);
    EXPECT_FALSE(fs::exists(m_Root));
    EXPECT_TRUE(Contains(ReadText(m_Base + "standin-steamcmd.log"), "[+app_update]"));
}

TEST_F(SteamCmd, HangsUntilEnded)
{
    // Spawned directly, since RunToEnd would wait out the whole bound. The log line shows the
    // program has started before its hang is timed.
    pid_t pid = Spawn(LauncherWords("default", {}), {"STANDIN_STEAMCMD_HANG=1"});
    ASSERT_TRUE(WaitForText(m_Base + "standin-steamcmd.log", "args:"));
    EXPECT_FALSE(WaitForExit(pid, 200));
    kill(pid, SIGTERM);
    EXPECT_TRUE(WaitForExit(pid, kWaitMs));
}

TEST_F(SteamCmd, NothingIsInstalledWithoutLogin)
{
    // Without +login the run exits 1 and installs no server.
    EXPECT_EQ(RunSteamCmd(
                  {m_Base + "steamcmd.exe", "+force_install_dir", m_Root, "+app_update", "518262", "+quit"}),
              1);
    EXPECT_FALSE(fs::exists(m_Root + "/VorlundSandboxServer.exe"));
}
} // namespace
} // namespace standin::test
