// `tovrin ctl --all`: every installation under a parent folder, one launcher running, one not.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "HeadlessLauncher.h"
#include "ServerFixture.h"

namespace
{

namespace fs = std::filesystem;

// Runs the program as `ctl --all` followed by the given words, waits up to 60000 ms, and reads
// back what it wrote to a file under `scratch`. Any ending other than a normal exit becomes exit
// code -1, so a killed or hung run fails the exit-code checks.
HeadlessLauncher::CtlResult RunAll(const fs::path& scratch, const std::vector<std::string>& words)
{
    // Each call gets a new number, so every run writes its own file (the second call writes
    // all-output-2.txt) and never reads text left by an earlier run.
    static int s_Runs = 0;
    const std::string output = (scratch / ("all-output-" + std::to_string(++s_Runs) + ".txt")).string();
    std::vector<std::string> argv{HeadlessLauncher::Program(), "ctl", "--all"};
    argv.insert(argv.end(), words.begin(), words.end());
    const os::RunResult result = os::RunAndWait(argv, 60000, {"", output});
    HeadlessLauncher::CtlResult ctl;
    ctl.m_ExitCode = result.m_Outcome == os::RunResult::e_Exited ? result.m_ExitCode : -1;
    ctl.m_Output = ReadText(output);
    return ctl;
}

// The parent holds two folders, a plain file and a symlink to alpha. Only alpha and beta appear in
// the expected list, in that order, and only alpha has a running launcher.
TEST(ControlAllTest, ListsEveryInstallationUnderTheParent)
{
    TempFolder top;
    const fs::path parent = top.Path() / "servers";
    fs::create_directories(parent / "alpha");
    fs::create_directories(parent / "beta");
    std::ofstream(parent / "notes.txt") << "not an installation\n";
    fs::create_directory_symlink(parent / "alpha", parent / "link");
    // The expected base folders are the resolved paths with a trailing slash, since that is the
    // form the listing reports.
    const std::string alpha = fs::canonical(parent / "alpha").string() + "/";
    const std::string beta = fs::canonical(parent / "beta").string() + "/";

    HeadlessLauncher launcher(top.Path());
    ASSERT_TRUE(launcher.Start(alpha));
    ASSERT_TRUE(launcher.WaitUntilServing());

    const auto json = RunAll(top.Path(), {parent.string() + "/", "status", "--json"});
    EXPECT_EQ(json.m_ExitCode, 0) << json.m_Output;
    EXPECT_TRUE(std::regex_match(
        json.m_Output, std::regex("\\[\\{\"base_folder\":\"" + alpha +
                                  "\",\"launcher\":true,\"state\":\"The game server executable could not be "
                                  "located\",.*\"running\":false,.*\\},\\{\"base_folder\":\"" +
                                  beta + "\",\"launcher\":false\\}\\]\n")))
        << json.m_Output;

    const auto text = RunAll(top.Path(), {parent.string(), "status"});
    EXPECT_EQ(text.m_ExitCode, 0) << text.m_Output;
    EXPECT_EQ(text.m_Output, alpha +
                                 ": State: The game server executable could not be located; Restart: Auto "
                                 "restart disabled\n" +
                                 beta + ": no launcher runs\n");

    // Only status is asked of all; a parent that cannot be listed makes no list.
    for (const std::vector<std::string>& words :
         std::vector<std::vector<std::string>>{{parent.string(), "stop"},
                                               {parent.string(), "status", "--xml"},
                                               {(top.Path() / "missing").string(), "status"}})
        EXPECT_EQ(RunAll(top.Path(), words).m_ExitCode, 1) << words[1];
    // The launcher on alpha must still end cleanly after all the `--all` runs.
    EXPECT_EQ(launcher.Stop(), 0);
}

// A parent with no folders in it still exits 0 and prints an empty JSON array.
TEST(ControlAllTest, EmptyParentGivesAnEmptyList)
{
    TempFolder top;
    const auto json = RunAll(top.Path(), {top.Path().string(), "status", "--json"});
    EXPECT_EQ(json.m_ExitCode, 0);
    EXPECT_EQ(json.m_Output, "[]\n");
}

} // namespace
