// What `tovrin --headless` prints: the status bar's state text, once per change, not once per second.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "WindowLauncher.h"
#include "os/Spawn.h"

namespace
{

// Counts lines that start with "[" and end with "] " plus `ending`. Lines without that bracketed
// lead are ignored, so only prefixed state lines are counted.
size_t CountLines(const std::string& text, const std::string& ending)
{
    size_t count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        count += line.starts_with("[") && line.ends_with("] " + ending) ? 1 : 0;
    return count;
}

TEST(HeadlessOutput, StateTextWithTheRestartLineOncePerChange)
{
    ScratchFolder folder;
    ConfigHome config;
    const std::string output = (folder.Path() / "output.txt").string();
    // The real program runs headless in a fresh base folder, and its output goes into the file
    // read by `printed`.
    os::ChildProcess launcher =
        os::ChildProcess::Start({std::string(TOVRIN_BIN_DIR) + "/tovrin", "--headless", "-basefolder",
                                 (folder.Path() / "base").string()},
                                {"", output});
    ASSERT_TRUE(launcher.IsStarted());
    const std::string expected = "The game server executable could not be located (Auto restart disabled)";
    auto printed = [&]
    {
        std::ifstream file(output);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 50 ms for up to 20 seconds until the state line first appears.
    while (CountLines(printed(), expected) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A few more supervisor ticks and one window refresh change nothing that is printed.
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    // SIGTERM ends the launcher, and Wait allows up to 10000 ms for it to exit.
    kill(static_cast<pid_t>(launcher.GetPid()), SIGTERM);
    int exitCode = -1;
    ASSERT_TRUE(launcher.Wait(10000, exitCode));
    // Exactly one line: repeated ticks with an unchanged state must print nothing new.
    EXPECT_EQ(CountLines(printed(), expected), 1u) << printed();
}

} // namespace
