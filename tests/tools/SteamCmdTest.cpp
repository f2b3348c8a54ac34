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
        m_Base = MakeTempFolder() + "Base Folder/";
        fs::create_directories(m_Base);
        fs::copy_file(SteamCmdPath(), m_Base + "steamcmd.exe");
        m_Root = m_Base + "VorlundDedicatedServer";
    }
    void TearDown() override { RemoveTree(fs::path(m_Base).parent_path().parent_path().string() + "/"); }

    // The launcher's parameter text split into words; the quoted install folder is one word.
    std::vector<std::string> LauncherWords(const std::string& branch, std::vector<std::string> items) const
    {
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
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::vector<std::string> ItemFiles(const std::string& item) const
    {
        std::vector<std::string> names;
        std::string folder = m_Root + "/steamapps/workshop/content/517930/" + item;
        if (fs::is_directory(folder))
            for (const auto& entry : fs::directory_iterator(folder))
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string Revision() const
    {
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
    WriteText(engineIni, "[URL]\r\nPort=7000\r\n");
    ASSERT_EQ(RunSteamCmd(LauncherWords("testlive", {})), 0);
    EXPECT_EQ(Revision(), "50244");
    EXPECT_EQ(ReadText(engineIni), "[URL]\r\nPort=7000\r\n");
}

TEST_F(SteamCmd, SkippedItemIsMissingAndTheRunFails)
{
    WriteText(m_Base + "standin-steamcmd.conf", "skip_items=678\n");
    EXPECT_EQ(RunSteamCmd(LauncherWords("default", {"12345", "678"})), 1);
    EXPECT_EQ(ItemFiles("12345").size(), 1u);
    EXPECT_TRUE(ItemFiles("678").empty());
    EXPECT_TRUE(Contains(ReadText(m_Base + "output.txt"), "ERROR! Download item 678 failed"));
}

TEST_F(SteamCmd, FailsWithTheChosenCodeAndInstallsNothing)
{
    EXPECT_EQ(RunSteamCmd(LauncherWords("default", {"1"}), {"STANDIN_STEAMCMD_FAIL_CODE=7"}), 7);
    EXPECT_FALSE(fs::exists(m_Root));
    EXPECT_TRUE(Contains(ReadText(m_Base + "standin-steamcmd.log"), "[+app_update]"));
}

TEST_F(SteamCmd, HangsUntilEnded)
{
    pid_t pid = Spawn(LauncherWords("default", {}), {"STANDIN_STEAMCMD_HANG=1"});
    ASSERT_TRUE(WaitForText(m_Base + "standin-steamcmd.log", "args:"));
    EXPECT_FALSE(WaitForExit(pid, 200));
    kill(pid, SIGTERM);
    EXPECT_TRUE(WaitForExit(pid, kWaitMs));
}

TEST_F(SteamCmd, NothingIsInstalledWithoutLogin)
{
    EXPECT_EQ(RunSteamCmd(
                  {m_Base + "steamcmd.exe", "+force_install_dir", m_Root, "+app_update", "518262", "+quit"}),
              1);
    EXPECT_FALSE(fs::exists(m_Root + "/VorlundSandboxServer.exe"));
}
} // namespace
} // namespace standin::test
