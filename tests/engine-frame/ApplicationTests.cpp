// The application object, the command-line scan, the per-user settings and the assertion reporters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>

#include "nrv/Application.h"
#include "nrv/Assert.h"
#include "nrv/EngineSettings.h"

#include "FrameTestSupport.h"

using namespace nrv;
using frametest::ScopedCapture;
using frametest::TestApplication;

namespace
{
// Sets or clears an environment variable for the scope's lifetime.
class ScopedEnv
{
public:
    // The previous value is saved before changing it so the destructor can restore it; a null
    // value unsets the variable.
    ScopedEnv(const char* name, const char* value) : m_Name(name)
    {
        if (const char* old = std::getenv(name))
            m_Old = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_Old)
            setenv(m_Name.c_str(), m_Old->c_str(), 1);
        else
            unsetenv(m_Name.c_str());
    }

private:
    std::string m_Name;
    // An empty optional means the variable was unset, which differs from set to empty text.
    std::optional<std::string> m_Old;
};

// Runs the base Run without touching the test program's logger.
class ScanApplication : public TestApplication
{
public:
    // Initialize succeeds at once, so Run goes straight on to its command-line scan.
    bool Initialize() override { return true; }
};
} // namespace

TEST(Application, TitleAndTimestampedFileName)
{
    {
        TestApplication app(".", "Vorlund");
        EXPECT_EQ(app.GetTitle(), "Vorlund - Tovrin 1.0.17");
        // Date and time fields are zero-padded and milliseconds padded to four digits, 42 becoming
        // 0042.
        EXPECT_EQ(app.MakeTimestampedFileNameAt(frametest::MakeUtc(2018, 10, 15, 9, 26, 27, 42), ".txt"),
                  "Tovrin(1.0.17).2018.10.15 09.26.27-0042.txt");
        // The qualified call forces the base implementation, which stamps the current time,
        // instead of any override.
        const String now = app.Application::MakeTimestampedFileName(".dmp");
        EXPECT_TRUE(std::regex_match(
            now, std::regex(R"(Tovrin\(1\.0\.17\)\.\d{4}\.\d\d\.\d\d \d\d\.\d\d\.\d\d-\d{4}\.dmp)")))
            << now;
    }
    // With no project name the title is only the application name and version.
    TestApplication noProject(".", nullptr);
    EXPECT_EQ(noProject.GetTitle(), "Tovrin 1.0.17");
}

TEST(Application, BaseAnswers)
{
    TestApplication app;
    // Constructing an Application registers it in s_Instance.
    EXPECT_EQ(Application::s_Instance, &app);
    EXPECT_EQ(app.GetProjectId(), -1);
    EXPECT_EQ(app.GetLocationId(), -1);
    EXPECT_EQ(app.GetConfigurationFile(), nullptr);
    EXPECT_EQ(app.GetLogTargets(), 3u);
    EXPECT_TRUE(app.IsInteractive());
    EXPECT_GE(app.GetUptime(), 0);
    EXPECT_LE(std::abs(app.GetStartTime() - static_cast<int64_t>(std::time(nullptr))), 5);
    const String url = app.GetBugReporterUrl();
    EXPECT_EQ(url.find("://"), std::string::npos);
    // The bug reporter URL has no scheme; everything from its first slash on is the fixed submit
    // path.
    EXPECT_EQ(url.substr(url.find('/')), "/bugs/bugsubmit.php");
}

TEST(Application, SecondInstanceIsAnAssertionAndReplacesTheFirst)
{
    ScopedCapture capture;
    auto first = std::make_unique<TestApplication>();
    {
        TestApplication second;
        EXPECT_EQ(Application::s_Instance, &second);
        const auto lines = capture.Matching("ASSERTION FAILED");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(
            lines[0].find(": ASSERTION FAILED: \"s_Instance == NULL\" - There can be only one Application "
                          "instance at a time\r\n"),
            std::string::npos);
    }
    // Destroying either instance clears s_Instance, so after the second ends none is registered
    // even though the first still lives.
    EXPECT_EQ(Application::s_Instance, nullptr);
    first.reset();
    EXPECT_EQ(Application::s_Instance, nullptr);
}

TEST(Application, UserNameOptionScan)
{
    struct Case
    {
        std::vector<const char*> m_Args;
        const char* m_UserName;
        int m_LoggedLines;
    };
    // A value after -username is consumed and each match logs a line, so the last match wins; the
    // logged option is spelled -userName.
    const Case cases[] = {
        {{"prog", "-username", "alice"}, "alice", 1},
        {{"prog", "-username"}, "", 0},          // no value follows
        {{"prog", "-UserName", "alice"}, "", 0}, // case matters
        {{"prog", "username", "alice"}, "", 0},  // options start with '-'
        {{"prog", "-usernamex", "alice"}, "", 0},
        {{"-username", "bob"}, "bob", 1},                              // argument 0 takes part
        {{"prog", "-username", "-username", "carol"}, "-username", 1}, // the value is skipped, not rescanned
        {{"prog", "-username", "dave", "-username", "erin"}, "erin", 2},
    };
    for (const Case& c : cases)
    {
        ScopedCapture capture;
        std::vector<char*> argv;
        for (const char* arg : c.m_Args)
            argv.push_back(const_cast<char*>(arg));
        ScanApplication app;
        // Run must return 0 on every row because ScanApplication's Initialize always succeeds.
        EXPECT_EQ(app.Run(static_cast<int>(argv.size()), argv.data()), 0);
        EXPECT_EQ(app.GetConfiguration().GetUserName(), c.m_UserName) << c.m_Args.size();
        const auto lines = capture.Matching("Using command line option");
        EXPECT_EQ(static_cast<int>(lines.size()), c.m_LoggedLines);
        if (!lines.empty())
        {
            EXPECT_EQ(lines.back(), std::string("IMPORTANT: Server - Using command line option: -userName ") +
                                        c.m_UserName + "\r\n");
        }
    }
}

class EngineSettingsTest : public ::testing::Test
{
protected:
    frametest::TempFolder m_Temp;
    // XDG_CONFIG_HOME points at the temporary folder so the settings file lives there; m_Temp is
    // declared first, so it exists before m_Config reads its path and outlives the restore.
    ScopedEnv m_Config{"XDG_CONFIG_HOME", m_Temp.Path().c_str()};
};

TEST_F(EngineSettingsTest, MissingFileOrKeyGivesEmptyText)
{
    EXPECT_EQ(GetEngineSettingsPath(), m_Temp.Path() + "/Halvex/Nerivane/settings.ini");
    EXPECT_EQ(ReadEngineSetting("BugReportEmailAddress"), "");
    // Once the file exists, an absent key still reads as empty.
    ASSERT_TRUE(WriteEngineSetting("UserName", "alice"));
    EXPECT_EQ(ReadEngineSetting("BugReportEmailAddress"), "");
    TestApplication app;
    EXPECT_EQ(app.GetBugReportEmailAddress(), "");
}

TEST_F(EngineSettingsTest, ReadsAndReplacesKeyValueLines)
{
    const std::string path = GetEngineSettingsPath();
    ASSERT_TRUE(WriteEngineSetting("UserName", "old"));
    {
        // The hand-written lines show the reader skips lines starting with #, trims spaces around
        // key and value, and accepts CRLF endings.
        std::ofstream file(path, std::ios::app);
        file << "# BugReportEmailAddress=commented@example.org\r\n"
             << "  BugReportEmailAddress = ops@example.org \r\n";
    }
    EXPECT_EQ(ReadEngineSetting("BugReportEmailAddress"), "ops@example.org");
    TestApplication app;
    EXPECT_EQ(app.GetBugReportEmailAddress(), "ops@example.org");

    ASSERT_TRUE(WriteEngineSetting("UserName", "new"));
    EXPECT_EQ(ReadEngineSetting("UserName"), "new");
    // Rewriting a key replaces its own line and leaves the other lines byte for byte as they were.
    EXPECT_EQ(frametest::ReadWholeFile(path),
              "UserName=new\n# BugReportEmailAddress=commented@example.org\r\n"
              "  BugReportEmailAddress = ops@example.org \r\n");
    // A value containing a newline is refused.
    EXPECT_FALSE(WriteEngineSetting("UserName", "two\nlines"));
}

TEST_F(EngineSettingsTest, UserNameComesFromOptionThenSettingsThenEnvironment)
{
    struct Case
    {
        const char* m_Option;
        const char* m_Setting;
        const char* m_UserNameVar;
        const char* m_UserVar;
        const char* m_Expected;
    };
    // Priority is the command-line option, then the settings file, then USERNAME, then USER; an
    // empty option or setting counts as absent, and with none set the result is empty.
    const Case cases[] = {
        {"opt", "set", "win", "unix", "opt"}, {"", "set", "win", "unix", "set"},
        {"", "", "win", "unix", "win"},       {"", "", nullptr, "unix", "unix"},
        {"", "", nullptr, nullptr, ""},
    };
    for (const Case& c : cases)
    {
        // The setting is rewritten each row so the previous row's value cannot carry over.
        ASSERT_TRUE(WriteEngineSetting("UserName", c.m_Setting));
        ScopedEnv userName("USERNAME", c.m_UserNameVar);
        ScopedEnv user("USER", c.m_UserVar);
        Configuration configuration;
        configuration.SetUserName(c.m_Option);
        EXPECT_EQ(configuration.ResolveUserName(), c.m_Expected);
    }
}

namespace
{
// Reports arrive through a plain function handler, so they are collected in globals guarded by a
// mutex.
std::mutex g_ReportMutex;
std::vector<BugReportRequest> g_Reports;

void RecordReport(const BugReportRequest& request)
{
    std::lock_guard<std::mutex> lock(g_ReportMutex);
    g_Reports.push_back(request);
}

// Fails an assertion from inside the handler to show that reporting does not recurse.
void ReportThatAsserts(const BugReportRequest& request)
{
    RecordReport(request);
    AssertFailed("inside the report", "Report.cpp", 1);
}
} // namespace

TEST(Assertions, LogAtImportantInServerReportAndGoOn)
{
    // g_Reports is global, so each test clears it first and resets the handler to null afterwards
    // so later tests start no reports.
    g_Reports.clear();
    SetBugReportHandler(&RecordReport);
    ScopedCapture capture;
    EXPECT_TRUE(AssertFailed("x == 1", "Engine/Thing.cpp", 12));
    // The message is formatted printf-style, but a %s inside an argument is copied as is, not
    // expanded again.
    EXPECT_TRUE(AssertFailedMessage("y", "Engine/Other.cpp", 34, "bad %d and %s", 5, "%s"));
    // A passing assertion logs nothing and sends no report, so the counts below stay at two.
    NRV_ASSERT(1 + 1 == 2);
    SetBugReportHandler(nullptr);

    EXPECT_EQ(capture.Matching("ASSERTION FAILED"),
              (std::vector<std::string>{
                  "IMPORTANT: Server - Engine/Thing.cpp(12): ASSERTION FAILED: \"x == 1\"\r\n",
                  "IMPORTANT: Server - Engine/Other.cpp(34): ASSERTION FAILED: \"y\" - bad 5 "
                  "and %s\r\n"}));
    ASSERT_EQ(g_Reports.size(), 2u);
    EXPECT_EQ(g_Reports[0].m_Type, e_BugReportAssertion);
    EXPECT_EQ(g_Reports[0].m_Line, 12);
    EXPECT_EQ(g_Reports[0].m_File, "Engine/Thing.cpp");
    EXPECT_EQ(g_Reports[0].m_Title, "x == 1");
    EXPECT_EQ(g_Reports[1].m_Description, "bad 5 and %s");
}

TEST(Assertions, AnAssertionInsideAReportStartsNoSecondReport)
{
    g_Reports.clear();
    SetBugReportHandler(&ReportThatAsserts);
    ScopedCapture capture;
    // The outer failure starts one report; the inner failure inside the handler is logged but
    // starts no second report, giving two log lines and one report.
    NRV_ASSERT_MSG(false, "outer %d", 1);
    SetBugReportHandler(nullptr);
    EXPECT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(capture.Matching("ASSERTION FAILED").size(), 2u);
}
