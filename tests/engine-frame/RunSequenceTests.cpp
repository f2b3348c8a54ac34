// The whole Run sequence of a program on the application frame, watched from outside as a child process.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>

#include "FrameTestSupport.h"

using frametest::ChildResult;
using frametest::ListFolder;
using frametest::ReadWholeFile;
using frametest::RunChild;

namespace
{
// Runs the demo program as a child with its log folder, configuration home and user name all
// pointed at the test's own values, so each run starts from a fresh temporary folder.
class RunSequenceTest : public ::testing::Test
{
protected:
    ChildResult Run(std::vector<std::string> args, std::vector<std::string> env = {})
    {
        // Appended after any entries a test passes in.
        env.push_back("FRAME_DEMO_LOG_FOLDER=" + LogFolder());
        env.push_back("XDG_CONFIG_HOME=" + m_Temp.Path() + "/config");
        env.push_back("USERNAME=env-user");
        // The program path is both the program to run and argument 0.
        args.insert(args.begin(), FRAME_DEMO_PATH);
        return RunChild(FRAME_DEMO_PATH, args, env);
    }

    std::string LogFolder() const { return m_Temp.Path() + "/Logs/"; }

    // The one log file the run wrote.
    std::string LogText() const
    {
        // Empty text unless exactly one file was written.
        const auto files = ListFolder(LogFolder());
        return files.size() == 1 ? ReadWholeFile(LogFolder() + files[0]) : std::string();
    }

    frametest::TempFolder m_Temp;
};
} // namespace

TEST_F(RunSequenceTest, SuccessRunsEveryStepWritesTheLogAndExitsZero)
{
    const ChildResult result = Run({"-username", "alice"});
    EXPECT_EQ(result.m_ExitCode, 0);
    // The child prints the user, then the title, then "finalized", each on its own line.
    EXPECT_EQ(result.m_Out, "user=alice\ntitle=Vorlund - FrameDemo 1.0.17\nfinalized\n");
    EXPECT_EQ(result.m_Err, "");

    const auto files = ListFolder(LogFolder());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        files[0], std::regex(R"(FrameDemo\(1\.0\.17\)\.\d{4}\.\d\d\.\d\d \d\d\.\d\d\.\d\d-\d{4}\.txt)")))
        << files[0];
    const std::string log = LogText();
    // The prefix every file line starts with.
    const std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} #0\] \[SGID:0; TID:\d+\] )");
    // Logged before logging started, written into the first file all the same.
    EXPECT_NE(log.find("] IMPORTANT: Server - Using command line option: -userName alice\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("] IMPORTANT: Tovrin - FrameDemo Started\r\n"), std::string::npos);
    const std::string last = "] IMPORTANT: Tovrin - FrameDemo Stopped\r\n";
    ASSERT_GE(log.size(), last.size());
    EXPECT_EQ(log.substr(log.size() - last.size()), last);
    EXPECT_TRUE(std::regex_search(log, line));
}

TEST_F(RunSequenceTest, UserNameFallsBackToTheSettingsFileThenTheEnvironment)
{
    // "-username" without a value falls back to USERNAME from the environment; the lengths 14 and
    // 19 cover "user=...\n" in each case.
    EXPECT_EQ(Run({"-username"}).m_Out.substr(0, 14), "user=env-user\n");
    const std::string settings = m_Temp.Path() + "/config/Halvex/Nerivane";
    // Once a settings file exists under XDG_CONFIG_HOME, it is used before the environment when no
    // option is given.
    ASSERT_EQ(std::system(("mkdir -p '" + settings + "'").c_str()), 0);
    std::ofstream(settings + "/settings.ini") << "UserName=from-settings\n";
    EXPECT_EQ(Run({}).m_Out.substr(0, 19), "user=from-settings\n");
}

TEST_F(RunSequenceTest, FailingStepsWriteTheirTextAndExitOne)
{
    struct Case
    {
        const char* m_Fail;
        const char* m_Err;
        const char* m_Out;
    };
    // Each FRAME_DEMO_FAIL value makes one step fail; after a read or init failure only
    // "finalized" is printed, while a start failure comes after the user and title are printed,
    // and every case exits 1.
    const Case cases[] = {
        {"read",
         "Error nrv::Application: Failed reading configuration.  False was returned, indicating that either "
         "an "
         "entry in the config file had a value that doesn't make sense, or we failed reading config from "
         "network/file.  Please see previous error message.\n",
         "finalized\n"},
        {"init", "Error nrv::Application: Initialize failed for the server.\n", "finalized\n"},
        {"start", "Error nrv::Application: StartServer failed.\n",
         "user=env-user\ntitle=Vorlund - FrameDemo 1.0.17\nfinalized\n"},
    };
    for (const Case& c : cases)
    {
        const ChildResult result = Run({}, {std::string("FRAME_DEMO_FAIL=") + c.m_Fail});
        EXPECT_EQ(result.m_ExitCode, 1) << c.m_Fail;
        EXPECT_EQ(result.m_Err, c.m_Err);
        EXPECT_EQ(result.m_Out, c.m_Out);
    }
}

TEST_F(RunSequenceTest, InterruptOnlyRequestsShutdown)
{
    // With this entry the child keeps running past the SIGINT, logs that shutdown was initiated,
    // and still exits 0.
    const ChildResult result = Run({}, {"FRAME_DEMO_SIGINT=1"});
    EXPECT_EQ(result.m_ExitCode, 0);
    EXPECT_NE(result.m_Out.find("still running after SIGINT\n"), std::string::npos);
    const std::string log = LogText();
    EXPECT_NE(log.find("] IMPORTANT: Tovrin - FrameDemo shutdown initiated\r\n"), std::string::npos);
    EXPECT_NE(log.find("] IMPORTANT: Tovrin - FrameDemo Stopped\r\n"), std::string::npos);
}

TEST_F(RunSequenceTest, UnwritableLogFolderRunsOnWithoutALog)
{
    const std::string blocker = m_Temp.Path() + "/Logs";
    // A plain file stands where the log folder must be; the run still succeeds, and only the
    // failure to open the log reaches standard error.
    std::ofstream(blocker) << "a file where the folder should be";
    const ChildResult result = Run({});
    EXPECT_EQ(result.m_ExitCode, 0);
    EXPECT_EQ(result.m_Out, "user=env-user\ntitle=Vorlund - FrameDemo 1.0.17\nfinalized\n");
    EXPECT_TRUE(std::regex_match(result.m_Err, std::regex("Unable to open log-file '" + blocker +
                                                          R"(/FrameDemo\(1\.0\.17\)\.[0-9. -]+\.txt'\n)")))
        << result.m_Err;
}

TEST_F(RunSequenceTest, FatalAssertionWritesTheLogAndEndsTheProcess)
{
    const ChildResult result = Run({}, {"FRAME_DEMO_FAIL=fatal"});
    // A fatal assertion ends the process with SIGABRT; the assertion line reaches the log, but the
    // Stopped line never does.
    EXPECT_EQ(result.m_Signal, SIGABRT);
    const std::string log = LogText();
    EXPECT_NE(log.find(": ASSERTION FAILED: \"1 + 1 == 3\"\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("FrameDemo Stopped"), std::string::npos);
}

TEST_F(RunSequenceTest, ExceptionOutOfRunIsLoggedAndEndsWithExitCodeOne)
{
    const ChildResult result = Run({}, {"FRAME_DEMO_FAIL=throw"});
    // An exception out of Run gives a normal exit with code 1, no signal, and its line is the last
    // in the log.
    EXPECT_EQ(result.m_Signal, 0);
    EXPECT_EQ(result.m_ExitCode, 1);
    EXPECT_EQ(result.m_Err, "Error nrv::Application: Run ended with an exception: demo failure\n");
    const std::string log = LogText();
    EXPECT_NE(log.find("] IMPORTANT: Tovrin - FrameDemo Started\r\n"), std::string::npos) << log;
    const std::string last = "] IMPORTANT: ErrorHandling - Run ended with an exception: demo failure\r\n";
    ASSERT_GE(log.size(), last.size());
    EXPECT_EQ(log.substr(log.size() - last.size()), last);
}

TEST_F(RunSequenceTest, TerminateIsLoggedAndTheLogWrittenBeforeTheProcessEnds)
{
    const ChildResult result = Run({}, {"FRAME_DEMO_FAIL=thread"});
    // std::terminate also ends in SIGABRT; the terminate line comes after the Started line, and
    // the exception's own text is logged as well.
    EXPECT_EQ(result.m_Signal, SIGABRT);
    const std::string log = LogText();
    const size_t started = log.find("] IMPORTANT: Tovrin - FrameDemo Started\r\n");
    const size_t terminate = log.find("] IMPORTANT: ErrorHandling - Something called std::terminate()\r\n");
    EXPECT_NE(started, std::string::npos) << log;
    ASSERT_NE(terminate, std::string::npos) << log;
    EXPECT_LT(started, terminate);
    EXPECT_NE(log.find("] IMPORTANT: ErrorHandling - Uncaught exception: thread failure\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("FrameDemo Stopped"), std::string::npos);
}
