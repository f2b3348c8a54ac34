// A program on the engine's frame crashes, asserts or terminates for real; the tests read what it leaves: the
// exit status, the log, the minidump next to the executable and the report the stand-in bug server received.
#include <algorithm>
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>
#include <regex.h>
#include <sys/wait.h>

#include "CrashTestSupport.h"

using namespace crashtest;

namespace
{
bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A POSIX extended expression found in the text (anchor it with ^ and $ for a whole match).
bool Matches(const std::string& text, const char* expression)
{
    regex_t compiled;
    if (regcomp(&compiled, expression, REG_EXTENDED | REG_NOSUB) != 0)
        return false;
    const bool found = regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&compiled);
    return found;
}

bool OwnerOnly(const std::string& path)
{
    namespace fs = std::filesystem;
    return (fs::status(path).permissions() & fs::perms::all) ==
           (fs::perms::owner_read | fs::perms::owner_write);
}

class CrashProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Root = MakeTempFolder();
        ASSERT_FALSE(m_Root.empty());
        // A copy of its own, so the dump lands in the test's folder, as it lands next to an installed
        // program.
        std::filesystem::create_directories(m_Root + "/bin");
        m_Program = m_Root + "/bin/crash-program";
        std::filesystem::copy_file(CRASH_PROGRAM_PATH, m_Program);
    }
    void TearDown() override { RemoveTree(m_Root); }

    void UseBugServer(const BugServer& server, const std::string& extra = "")
    {
        WriteText(m_Root + "/config/Halvex/Nerivane/settings.ini",
                  "BugReportHost=" + server.GetHost() + "\n" + extra);
    }

    // Runs one action; the wait status.
    int Run(const std::string& action, const std::vector<std::string>& extraEnv = {})
    {
        std::vector<std::string> env = {"XDG_CONFIG_HOME=" + m_Root + "/config", "USERNAME=alice"};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        const auto status = RunToEnd({m_Program, m_Root + "/logs", action}, env, "", m_Root + "/stderr.txt");
        EXPECT_TRUE(status.has_value()) << action << " did not end";
        return status.value_or(-1);
    }

    std::string Log()
    {
        std::string text;
        for (const std::string& file : ListFolder(m_Root + "/logs", ".txt"))
            text += ReadText(file);
        return text;
    }
    std::vector<std::string> Dumps() { return ListFolder(m_Root + "/bin", ".dmp"); }

    std::string m_Root;
    std::string m_Program;
};

TEST_F(CrashProcessTest, SegmentationFaultLeavesLogDumpAndReportAndEndsAsFailure)
{
    BugServer server(m_Root + "/store");
    ASSERT_TRUE(server.IsRunning());
    UseBugServer(server);

    const int status = Run("segv");
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);

    const std::string log = Log();
    EXPECT_TRUE(Has(log, "IMPORTANT: Tovrin - Crash program started: segv")) << log;
    EXPECT_TRUE(Has(log, "IMPORTANT: ErrorHandling - We got a fatal error. Reporting and quitting.\r\n"))
        << log;
    EXPECT_LT(log.find("Crash program started"), log.find("We got a fatal error"));

    const auto dumps = Dumps();
    ASSERT_EQ(dumps.size(), 1u);
    const std::string dumpName = std::filesystem::path(dumps[0]).filename().string();
    EXPECT_TRUE(Matches(
        dumpName,
        R"(^crash-program\(1\.0\.17\)\.[0-9]{4}(\.[0-9]{2}){2} [0-9]{2}(\.[0-9]{2}){2}-[0-9]{4}\.dmp$)"))
        << dumpName;
    // A dump holds stacks with the environment: for the owner only, as is the kept report.
    EXPECT_TRUE(OwnerOnly(dumps[0]));
    EXPECT_TRUE(Has(log, "IMPORTANT: BugReport - The minidump was saved as '" + dumps[0] + "'")) << log;
    EXPECT_EQ(ReadText(dumps[0]).substr(0, 4), "MDMP");

    const auto report = server.WaitForReport(1);
    ASSERT_TRUE(report.has_value());
    // The report is also kept next to its minidump, byte for byte what was sent.
    const std::string kept = dumps[0].substr(0, dumps[0].size() - 4) + ".xml";
    EXPECT_EQ(ReadText(kept), *report);
    EXPECT_TRUE(OwnerOnly(kept));

    EXPECT_EQ(report->rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<BugReport>\r\n", 0), 0u);
    EXPECT_TRUE(Has(*report, "\r\n<CrashReporterVersion>1.0.17</CrashReporterVersion>\r\n"));
    EXPECT_EQ(Element(*report, "Platform"), "Linux");
    EXPECT_EQ(Element(*report, "Type"), "ToolCrash");
    EXPECT_EQ(Element(*report, "Project"), "Vorlund");
    EXPECT_EQ(Element(*report, "ApplicationName"), "CrashProgram");
    EXPECT_EQ(Element(*report, "UserName"), "alice");
    EXPECT_FALSE(Element(*report, "Email").has_value());
    EXPECT_FALSE(Element(*report, "IssueTrackerKey").has_value());
    EXPECT_FALSE(Element(*report, "Assertion").has_value());
    const auto id = Element(*report, "UniqueID");
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(Matches(*id, "^[0-9A-F]{32}$")) << *id;
    const auto stack = Element(*report, "CallStack");
    ASSERT_TRUE(stack.has_value());
    EXPECT_EQ(stack->rfind("\n[0x", 0), 0u) << *stack;
    EXPECT_TRUE(Matches(*stack, "^\n\\[0x[0-9A-F]{16}\\] CrashInKnownFunction \\+ 0x[0-9a-f]+\n")) << *stack;
    EXPECT_TRUE(Element(*report, "RunningTime").has_value());
    EXPECT_TRUE(Has(*report, "<Body>\r\n"));
    EXPECT_TRUE(Has(*report, "</Body>\r\n<Attachments>\r\n</Attachments>\r\n</BugReport>\r\n"));
    const auto disks = Element(*report, "json");
    ASSERT_TRUE(disks.has_value());
    EXPECT_EQ(disks->rfind("{\"DiskSpace\":[[\"/", 0), 0u) << *disks;

    const std::string head = server.ReadHead(1);
    EXPECT_EQ(head,
              "POST /bugs/bugsubmit.php HTTP/1.1\r\nHost: " + server.GetHost() +
                  "\r\nConnection: close\r\nFrom: bugreports@localhost\r\nUser-Agent: ORMAClient/1.0\r\n"
                  "Content-Type: application/octet-stream\r\nContent-Length: " +
                  std::to_string(report->size()) + "\r\n");
    EXPECT_TRUE(
        Has(log, "IMPORTANT: BugReport - Received a SUCCESS code from the bug report server for the bug " +
                     *id + " with value 42\r\n"))
        << log;
    EXPECT_TRUE(Has(log, "IMPORTANT: ErrorHandling - Crash report " + *id + " sent!\r\n")) << log;
}

TEST_F(CrashProcessTest, SameCrashGivesSameUniqueIdInEveryRun)
{
    BugServer server(m_Root + "/store");
    ASSERT_TRUE(server.IsRunning());
    UseBugServer(server);
    Run("segv");
    Run("segv");
    Run("thread-segv");
    const auto first = server.WaitForReport(1), second = server.WaitForReport(2),
               other = server.WaitForReport(3);
    ASSERT_TRUE(first && second && other);
    ASSERT_TRUE(Element(*first, "UniqueID").has_value());
    EXPECT_EQ(Element(*first, "UniqueID"), Element(*second, "UniqueID"));
    // Another way to the same function is another crash site.
    EXPECT_NE(Element(*first, "UniqueID"), Element(*other, "UniqueID"));
}

struct FatalCase
{
    const char* m_Action;
    int m_Signal;
    const char* m_FirstLine; // logged before "We got a fatal error", or null
};

class FatalCaseTest : public CrashProcessTest, public ::testing::WithParamInterface<FatalCase>
{
};

// Every fatal way out is reported and ends as a failure: on another thread, on an overflowed stack (handled
// on the thread's alternate stack), by abort, and by an exception nobody catches.
TEST_P(FatalCaseTest, IsReportedAndEndsAsFailure)
{
    const FatalCase& fatal = GetParam();
    BugServer server(m_Root + "/store");
    ASSERT_TRUE(server.IsRunning());
    UseBugServer(server);
    const int status = Run(fatal.m_Action);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), fatal.m_Signal);
    const std::string log = Log();
    const size_t fatalLine =
        log.find("IMPORTANT: ErrorHandling - We got a fatal error. Reporting and quitting.");
    ASSERT_NE(fatalLine, std::string::npos) << log;
    if (fatal.m_FirstLine != nullptr)
    {
        EXPECT_LT(log.find(fatal.m_FirstLine), fatalLine) << log;
    }
    EXPECT_EQ(Dumps().size(), 1u);
    const auto report = server.WaitForReport(1);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(Element(*report, "Type"), "ToolCrash");
    EXPECT_TRUE(Element(*report, "CallStack").has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, FatalCaseTest,
    ::testing::Values(FatalCase{"thread-segv", SIGSEGV, nullptr}, FatalCase{"overflow", SIGSEGV, nullptr},
                      FatalCase{"abort", SIGABRT, nullptr},
                      FatalCase{"terminate", SIGABRT,
                                "IMPORTANT: ErrorHandling - Something called std::terminate()"}),
    [](const auto& info)
    {
        std::string name = info.param.m_Action;
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        return name;
    });

TEST_F(CrashProcessTest, AssertionIsReportedAndTheProgramGoesOn)
{
    BugServer server(m_Root + "/store");
    ASSERT_TRUE(server.IsRunning());
    UseBugServer(server);
    const int status = Run("assert");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string log = Log();
    EXPECT_TRUE(
        Has(log, "IMPORTANT: Server - tests/crash/CrashProgram.cpp(77): ASSERTION FAILED: \"1 == 2\" - kept "
                 "as %s and 100%\r\n"))
        << log;
    EXPECT_TRUE(Has(log, "Crash program goes on after the assertion")) << log;
    const auto report = server.WaitForReport(1);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(Element(*report, "Type"), "ToolAssert");
    // The message holds "%s": it arrives as it was written.
    EXPECT_EQ(Element(*report, "Assertion"),
              "tests/crash/CrashProgram.cpp(77): ASSERTION FAILED: '1 == 2' - kept as %s and 100%");
    EXPECT_FALSE(Element(*report, "UserComment").has_value());
    EXPECT_TRUE(Element(*report, "CallStack").has_value());
}

TEST_F(CrashProcessTest, WithoutStackCaptureTheIdIsTheDefaultAndNoCallStackIsSent)
{
    BugServer server(m_Root + "/store");
    ASSERT_TRUE(server.IsRunning());
    UseBugServer(server);
    Run("segv", {"CRASH_NO_STACK=1"});
    const auto report = server.WaitForReport(1);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(Element(*report, "UniqueID"), "ServerTest12346");
    EXPECT_FALSE(Element(*report, "CallStack").has_value());
}

TEST_F(CrashProcessTest, CrashWithoutABugServerStillEndsPromptlyAsFailure)
{
    // A port nobody listens on: five refused connections, then the process ends.
    int port = 0;
    {
        BugServer gone(m_Root + "/gone");
        ASSERT_TRUE(gone.IsRunning());
        port = gone.GetPort();
    }
    WriteText(m_Root + "/config/Halvex/Nerivane/settings.ini",
              "BugReportHost=127.0.0.1:" + std::to_string(port) + "\n");
    const int status = Run("segv");
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::string log = Log();
    size_t tries = 0;
    for (size_t at = log.find("Couldn't connect to bug report server."); at != std::string::npos;
         at = log.find("Couldn't connect to bug report server.", at + 1))
        ++tries;
    EXPECT_EQ(tries, 5u) << log;
    EXPECT_TRUE(Has(log, "IMPORTANT: ErrorHandling - Failed sending crash report...")) << log;
    EXPECT_EQ(Dumps().size(), 1u);
}

// Another thread holds the loader's lock, which the unwinder needs. The crashing thread's stack is taken
// before the other threads are stopped, so a lock that is let go soon only delays the report; one that is
// never let go ends the process at the crash path's bound (30 s), still by the crash's own signal.
TEST_F(CrashProcessTest, LoaderLockHeldByAnotherThreadDelaysTheEndAtMostToTheBound)
{
    BugServer server(m_Root + "/store");
    ASSERT_TRUE(server.IsRunning());
    UseBugServer(server);
    const struct
    {
        const char* m_Action;
        bool m_Reported;
        int m_MaxSeconds;
    } cases[] = {{"segv-loader-busy", true, 25}, {"segv-loader-stuck", false, 50}};
    for (const auto& sample : cases)
    {
        SCOPED_TRACE(sample.m_Action);
        const auto start = std::chrono::steady_clock::now();
        const int status = Run(sample.m_Action);
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
                .count();
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), SIGSEGV);
        EXPECT_LT(seconds, sample.m_MaxSeconds);
        EXPECT_TRUE(Has(Log(), "We got a fatal error. Reporting and quitting."));
        if (!sample.m_Reported)
            continue;
        const auto report = server.WaitForReport(1);
        ASSERT_TRUE(report.has_value());
        EXPECT_TRUE(Has(Element(*report, "CallStack").value_or(""), "CrashInKnownFunction"));
    }
}

TEST_F(CrashProcessTest, ForceExitEndsWithTheCodeAndKeepsTheLastLogLine)
{
    const int status = Run("force-exit");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_TRUE(Has(Log(), "Crash program ends itself")) << Log();
}
} // namespace
