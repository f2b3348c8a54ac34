/*
 * Runs the installer program into temporary folders and checks several things: the layout it lays
 * down, the version pairs recorded beside the library, that a second install keeps the server's
 * data, and that it refuses to run without a root. The start-program tests use the InstalledServer
 * fixture instead. There, the start program must exit with 0 at once, leaving the server proper
 * running in its own session with the start program's arguments passed on.
 */
#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ServerFixture.h"
#include "StandinSupport.h"
#include "VersionLibrary.h"

namespace standin::test
{
namespace
{
// True only for a regular file whose owner-execute bit is set. A failing stat, as for a missing
// path, gives false.
bool IsExecutableFile(const std::string& path)
{
    struct stat info
    {
    };
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

class Installer : public ::testing::Test
{
protected:
    void SetUp() override { m_Folder = MakeTempFolder(); }
    void TearDown() override { RemoveTree(m_Folder); }
    std::string m_Folder;
};

TEST_F(Installer, PutsACompleteInstallation)
{
    // The space in the root folder name makes the installer handle paths containing spaces.
    std::string root = m_Folder + "Vorlund Server/";
    ASSERT_EQ(RunToEnd({InstallerPath(), root, "--revision", "777", "--snapshot", "Snap-7"}), 0);
    for (const char* program :
         {"VorlundSandboxServer.exe", "VorlundSandbox/Binaries/Win64/VorlundSandboxServer-Win64-Test.exe",
          "VorlundSandbox/Binaries/Win64/Nerivane.dll"})
        EXPECT_TRUE(IsExecutableFile(root + program)) << program;
    for (const char* folder :
         {"VorlundSandbox/Saved/Config/WindowsServer", "VorlundSandbox/Saved/Logs", "VorlundSandbox/Mods"})
        EXPECT_TRUE(std::filesystem::is_directory(root + folder)) << folder;

    // Removing Nerivane.version in the last installer test empties these pairs, so they are read
    // from that file beside the library.
    auto pairs = ReadVersionPairs(root + "VorlundSandbox/Binaries/Win64/Nerivane.dll");
    EXPECT_EQ(pairs["Revision"], "777");
    EXPECT_EQ(pairs["Snapshot"], "Snap-7");
}

TEST_F(Installer, InstallingAgainKeepsTheServersDataAndChangesTheVersion)
{
    std::string root = m_Folder + "root/";
    ASSERT_EQ(RunToEnd({InstallerPath(), root}), 0);
    std::string engineIni = root + "VorlundSandbox/Saved/Config/WindowsServer/Engine.ini";
    WriteText(engineIni, "[URL]\r\nPort=7000\r\n");
    WriteText(root + "VorlundSandbox/Mods/modlist.txt", "/x.pak\r\n");
    // Installs over the same root with a new revision; the hand-written config and mod list must
    // come through byte for byte.
    ASSERT_EQ(RunToEnd({InstallerPath(), root, "--revision", "2"}), 0);
    EXPECT_EQ(ReadText(engineIni), "[URL]\r\nPort=7000\r\n");
    EXPECT_EQ(ReadText(root + "VorlundSandbox/Mods/modlist.txt"), "/x.pak\r\n");
    EXPECT_EQ(ReadVersionPairs(root + "VorlundSandbox/Binaries/Win64/Nerivane.dll")["Revision"], "2");
}

TEST_F(Installer, RefusesWithoutARoot)
{
    int status = RunToEnd({InstallerPath()});
    // WIFEXITED is checked first, so a crash is not mistaken for a refusal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
}

TEST_F(Installer, VersionLibraryWithoutItsVersionFileReportsNothing)
{
    std::string root = m_Folder + "root/";
    ASSERT_EQ(RunToEnd({InstallerPath(), root}), 0);
    std::filesystem::remove(root + "VorlundSandbox/Binaries/Win64/Nerivane.version");
    EXPECT_TRUE(ReadVersionPairs(root + "VorlundSandbox/Binaries/Win64/Nerivane.dll").empty());
}

using StartProgram = InstalledServer;

// The launcher opens the start program, which must end at once, and then watches the server proper by its
// path.
TEST_F(StartProgram, StartsTheServerDetachedAndEnds)
{
    // RunToEnd waits for the start program to end, so returning at all shows it did not wait for
    // the server.
    int status = RunToEnd({Path("VorlundSandboxServer.exe"), "-MULTIHOME=127.0.0.1"});
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::string server = Path("VorlundSandbox/Binaries/Win64/VorlundSandboxServer-Win64-Test.exe");
    // Stored in m_Pid, so the fixture's TearDown kills the server if an assertion below ends the
    // test early.
    m_Pid = FindProcessByExe(server, kWaitMs);
    ASSERT_GT(m_Pid, 0);
    std::string commandLine = ReadText("/proc/" + std::to_string(m_Pid) + "/cmdline");
    // /proc cmdline holds each argument followed by a NUL: first the server's own path, then the
    // forwarded -MULTIHOME option.
    EXPECT_EQ(commandLine, server + '\0' + "-MULTIHOME=127.0.0.1" + '\0');
    EXPECT_NE(getsid(m_Pid), getsid(0)); // detached: a session of its own
    ASSERT_TRUE(WaitForLog("LogInit: Server is up")) << LogText();
    EXPECT_TRUE(Contains(LogText(), "Multihome address 127.0.0.1"));
    // StopServer clears m_Pid once the server has ended.
    EXPECT_TRUE(StopServer(SIGTERM));
}

TEST_F(StartProgram, FailsWhenTheServerProgramIsMissing)
{
    std::filesystem::remove(Path("VorlundSandbox/Binaries/Win64/VorlundSandboxServer-Win64-Test.exe"));
    int status = RunToEnd({Path("VorlundSandboxServer.exe")});
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
}
} // namespace
} // namespace standin::test
