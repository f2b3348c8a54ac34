// The programs the launcher runs from the base folder (SteamCMD, the server's start program) are refused when
// someone else could change them or a folder on their way: a member of the folder's group could otherwise
// make the launcher run a program of theirs.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ServerFixture.h"
#include "TestLauncher.h"

namespace
{
bool WaitForFile(const std::filesystem::path& path)
{
    for (int i = 0; i < 200 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::filesystem::exists(path);
}
} // namespace

TEST(ProgramAccessTest, AProgramOthersMayChangeIsNotRun)
{
    const std::string group = "the members of group " + std::to_string(getegid()) + " may write to ";
    const struct
    {
        const char* m_Name;
        bool m_SteamCmd;       // else the server's start program
        const char* m_Changed; // what is opened up, under the base folder
        mode_t m_Mode;
        std::string m_Why; // empty: the program runs
    } cases[] = {
        {"SteamCMD", true, "steamcmd.exe", 0755, ""},
        {"SteamCMD open to its group", true, "steamcmd.exe", 0775, group + "it"},
        {"SteamCMD open to everyone", true, "steamcmd.exe", 0757, "everyone may write to it"},
        {"server", false, "VorlundDedicatedServer", 0755, ""},
        {"server folder open to its group", false, "VorlundDedicatedServer", 02775,
         group + "the folder <base>VorlundDedicatedServer"},
        {"server open to its group", false, "VorlundDedicatedServer/VorlundSandboxServer.exe", 0775,
         group + "it"},
    };
    for (const auto& sample : cases)
    {
        SCOPED_TRACE(sample.m_Name);
        TempFolder base;
        TestLauncher test(base.Path());
        ASSERT_TRUE(test.Start());
        Tovrin& launcher = test.m_Launcher;
        const std::filesystem::path marker = base.Path() / "ran";
        const std::string program = sample.m_SteamCmd ? launcher.m_SteamCmdExe : launcher.m_ServerLauncherExe;
        std::filesystem::create_directories(std::string(launcher.m_ServerRoot));
        std::ofstream(program) << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
        chmod(program.c_str(), 0755);
        ASSERT_EQ(chmod((launcher.m_BaseFolder + sample.m_Changed).c_str(), sample.m_Mode), 0);

        const bool started = sample.m_SteamCmd ? launcher.RunSteamCmd() : launcher.LaunchGameServer();
        const auto& boxes = test.m_Window.GetMessageBoxes().GetHistory();
        if (sample.m_Why.empty())
        {
            EXPECT_TRUE(started);
            EXPECT_TRUE(WaitForFile(marker));
            EXPECT_TRUE(boxes.empty());
            continue;
        }
        EXPECT_FALSE(started);
        std::string why = sample.m_Why;
        if (const size_t at = why.find("<base>"); at != std::string::npos)
            why.replace(at, 6, launcher.m_BaseFolder);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].m_Text, "The program " + program + " cannot be run: " + why + ".");
        EXPECT_EQ(boxes[0].m_Type, MB_ICONERROR);
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
}
