// A machine without SteamCMD: the launcher's own program ends at once with a failure. The start ends with one
// box naming SteamCMD's output file, and nothing is started again.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "LogCapture.h"
#include "ServerFixture.h"
#include "TestLauncher.h"

namespace
{
// Bound of the waits on SteamCMD, in ticks a tenth of a second apart: generous for a busy machine.
constexpr int c_Ticks = 300;

std::vector<std::string> SteamCmdOutputs(const std::filesystem::path& logs)
{
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(logs, error))
        if (entry.path().filename().string().starts_with("SteamCMD_"))
            files.push_back(entry.path().string());
    return files;
}
} // namespace

TEST(UpdateFailureTest, SteamCmdThatEndsAtOnceEndsTheStartWithOneBox)
{
    LogCapture log;
    TempFolder base;
    TestLauncher test(base.Path());
    Tovrin& launcher = test.m_Launcher;
    std::vector<std::string> statuses;
    launcher.m_StatusObserver = [&](const String& status) { statuses.push_back(status); };
    ASSERT_TRUE(test.Start());

    test.m_Window.Click(IDC_START_STOP);
    ASSERT_TRUE(
        test.TickUntil([&] { return !launcher.IsStartPending() && launcher.m_SteamCmdPid == 0; }, c_Ticks));
    // Well past the time the old loop needed to start SteamCMD a few more times.
    for (int i = 0; i < 12; ++i)
    {
        test.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }

    EXPECT_EQ(log.Count("Starting SteamCMD with '"), 1u);
    const std::vector<std::string> outputs = SteamCmdOutputs(base.Path() / "Logs");
    ASSERT_EQ(outputs.size(), 1u);
    std::ifstream output(outputs[0]);
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(output), {}).find("SteamCMD is not installed"),
              std::string::npos);

    const auto& boxes = test.m_Window.GetMessageBoxes().GetHistory();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].m_Text, "SteamCMD ended with exit code 1, so the game server was not started.\r\n"
                               "SteamCMD's output is in " +
                                   outputs[0]);
    // The observer sees the state text: the status line and the restart line in parentheses.
    EXPECT_NE(std::find_if(statuses.begin(), statuses.end(),
                           [](const std::string& status)
                           { return status.starts_with("SteamCMD failed, the game server was not started"); }),
              statuses.end());
    EXPECT_EQ(launcher.m_StatusText, "The game server executable could not be located");
    EXPECT_TRUE(launcher.m_ManuallyStopped);
    EXPECT_TRUE(test.m_Window.IsControlEnabled(IDC_START_STOP));

    // The operator's next Start tries again.
    test.m_Window.Click(IDC_START_STOP);
    ASSERT_TRUE(
        test.TickUntil([&] { return !launcher.IsStartPending() && launcher.m_SteamCmdPid == 0; }, c_Ticks));
    EXPECT_EQ(log.Count("Starting SteamCMD with '"), 2u);
    EXPECT_EQ(test.m_Window.GetMessageBoxes().GetHistory().size(), 2u);
}
