// "tovrin --crash-test" starts as usual and crashes on purpose: the operator's check that reports arrive.
#include <filesystem>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "CrashTestSupport.h"

using namespace crashtest;

TEST(LauncherCrashTest, CrashTestOptionLeavesDumpAndReportAndEndsAsFailure)
{
    const std::string root = MakeTempFolder();
    ASSERT_FALSE(root.empty());
    std::filesystem::create_directories(root + "/bin");
    std::filesystem::create_directories(root + "/base");
    const std::string program = root + "/bin/tovrin";
    // The program runs from a copy in root/bin, where the checks below count the dump and report
    // files.
    std::filesystem::copy_file(TOVRIN_PATH, program);
    BugServer server(root + "/store");
    ASSERT_TRUE(server.IsRunning());
    // XDG_CONFIG_HOME below makes the program read this file, so its report goes to the local
    // server.
    WriteText(root + "/config/Halvex/Nerivane/settings.ini", "BugReportHost=" + server.GetHost() + "\n");

    // The offscreen platform lets the run start without a display; nullopt would mean the 60 s
    // bound was hit.
    const auto status = RunToEnd({program, "--headless", "--crash-test", "-basefolder", root + "/base/"},
                                 {"XDG_CONFIG_HOME=" + root + "/config", "QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGSEGV) << *status;

    std::string log;
    // The log may span several files, so every .txt is joined before searching.
    for (const std::string& file : ListFolder(root + "/base/Logs", ".txt"))
        log += ReadText(file);
    EXPECT_NE(log.find("IMPORTANT: Tovrin - Crashing on purpose (--crash-test)"), std::string::npos) << log;
    EXPECT_NE(log.find("IMPORTANT: ErrorHandling - We got a fatal error. Reporting and quitting."),
              std::string::npos);
    EXPECT_EQ(ListFolder(root + "/bin", ".dmp").size(), 1u);
    EXPECT_EQ(ListFolder(root + "/bin", ".xml").size(), 1u);
    // Report 1 is the first the server stores.
    const auto report = server.WaitForReport(1);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(Element(*report, "Type"), "ToolCrash");
    EXPECT_EQ(Element(*report, "Project"), "Vorlund");
    EXPECT_EQ(Element(*report, "ApplicationName"), "Tovrin");
    EXPECT_NE(Element(*report, "CallStack").value_or("").find("CrashOnPurpose"), std::string::npos);
    RemoveTree(root);
}
