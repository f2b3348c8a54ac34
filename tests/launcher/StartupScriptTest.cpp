#include <fstream>
#include <iterator>

#include "ServerFixture.h"
#include "nrv/Paths.h"
#include "SupervisorTest.h"
#include "TestLauncher.h"

namespace
{
class StartupScriptTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Tovrin& launcher = m_Test.m_Launcher;
        launcher.FixInstallationLayout();
        InstallSleepServer(std::string(launcher.m_ServerRoot));
        ASSERT_TRUE(m_Test.Start());
        m_Test.m_Window.SetChecked(IDC_NO_AUTO_UPDATE, true);
        m_Test.m_Window.SetChecked(IDC_RUN_STARTUP_SCRIPT, true);
    }
    void TearDown() override { KillServer(m_Test.m_Launcher); }

    TempFolder m_Base;
    TestLauncher m_Test{m_Base.Path()};
};

std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}
} // namespace

// The script runs first and is waited for while the supervisor stays busy; the mod list and the launch follow.
TEST_F(StartupScriptTest, ScriptRunsBeforeTheModListAndTheLaunch)
{
    Tovrin& launcher = m_Test.m_Launcher;
    const std::filesystem::path folder = m_Base.Path() / "my scripts";
    std::filesystem::create_directories(folder);
    const std::filesystem::path script = folder / "pre.sh";
    const std::filesystem::path marker = m_Base.Path() / "marker.txt";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$@\" >'" << marker.string() << "'\nsleep 0.4\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    m_Test.m_Window.SetControlText(IDC_STARTUP_SCRIPT, "\"" + script.string() + "\" -fast 'two words' $HOME");

    // The first step skips the update, the next starts the script.
    m_Test.m_Window.Click(IDC_START_STOP);
    m_Test.Tick();
    EXPECT_TRUE(launcher.m_ScriptRunning);
    m_Test.Tick();
    EXPECT_FALSE(nrv::FileExists(launcher.m_ModListFile)) << "the mod list waits for the script";
    EXPECT_EQ(launcher.m_ServerPid, 0u);

    ASSERT_TRUE(m_Test.TickUntil([&] { return launcher.m_ServerPid != 0; }));
    EXPECT_FALSE(launcher.m_ScriptRunning);
    EXPECT_TRUE(nrv::FileExists(launcher.m_ModListFile));
    // Words split by quoting, nothing expanded.
    EXPECT_EQ(ReadAll(marker), "-fast|two words|$HOME|");
}

TEST_F(StartupScriptTest, ScriptThatCannotStartAbandonsTheStartAndBlocksAutoStart)
{
    Tovrin& launcher = m_Test.m_Launcher;
    launcher.m_StartIfNotRunning = true;
    m_Test.m_Window.SetControlText(IDC_STARTUP_SCRIPT, "/nonexistent/pre.sh -fast");
    m_Test.m_Window.Click(IDC_START_STOP);
    m_Test.Tick();

    EXPECT_FALSE(launcher.m_ScriptRunning);
    EXPECT_FALSE(launcher.m_StartPending);
    EXPECT_TRUE(launcher.m_ManuallyStopped);
    EXPECT_EQ(launcher.m_StatusText, "Failed starting the startup script");
    const auto& boxes = m_Test.m_Window.GetMessageBoxes().GetHistory();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().m_Text,
              "Failed starting the startup script '/nonexistent/pre.sh' with parameters '-fast'");
    for (int i = 0; i < 3; ++i)
        m_Test.Tick();
    EXPECT_EQ(launcher.m_ServerPid, 0u) << "no automatic start after a failed script";
}
