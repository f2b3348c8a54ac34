// Reports sent from this process to the stand-in bug server: the answers and their results, the document's
// elements, reports from two threads at once and the watchdog's report of a stuck thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include "CrashTestSupport.h"
#include "DiskSpace.h"
#include "HTTPSubmit.h"
#include "LogCapture.h"
#include "Minidump.h"
#include "nrv/Application.h"
#include "nrv/CrashHandler.h"
#include "nrv/Thread.h"
#include "nrv/Watchdog.h"

using namespace crashtest;

namespace
{
class ReportingApplication : public nrv::Application
{
public:
    int GetApplicationType() const override { return e_ToolApplication; }
    const char* GetProjectName() const override { return "Vorlund"; }
    const char* GetApplicationName() const override { return "Tovrin"; }
    const char* GetVersion() const override { return "1.0.17"; }
    nrv::String GetBugReporterUrl() const override { return m_Url; }
    nrv::String GetLogFolder() const override { return m_LogFolder; }
    // In these tests the address appears in the watchdog's report but not in an assertion's.
    nrv::String GetBugReportEmailAddress() const override { return "ops@example.org"; }

    nrv::String m_Url;
    // Logs default to the working directory.
    nrv::String m_LogFolder = ".";
};

class BugReportTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Each suite of this file sets up again; one application serves them all.
        if (s_Application != nullptr)
            return;
        // Created once and never freed, so every later suite of the process reuses it through
        // s_Application.
        s_Application = new ReportingApplication;
        // Installed together with the application, so the early return above also keeps the
        // handlers from being installed twice.
        nrv::InstallCrashHandlers("alice");
    }

    void SetUp() override
    {
        // Each test gets a fresh folder, so names and reports from an earlier test cannot collide
        // with this one.
        m_Root = MakeTempFolder();
        // The files each report keeps go to the test's folder rather than next to this program.
        nrv::SetBugReportFolder(m_Root);
        // The second value is the read bound in milliseconds: the silent-server test lowers it to
        // 1000, and the wait then lasts at least that long. Setting both here restores them for
        // each test.
        nrv::SetBugReportBounds(5000, 60000);
    }
    void TearDown() override
    {
        // Undoes the redirect before the folder it points to is removed.
        nrv::SetBugReportFolder("");
        RemoveTree(m_Root);
    }

    // Only the type and the description vary between tests. The description arrives as the
    // UserComment element, and the type picks the Type element ("ToolBug", "ToolAssert", ...).
    static nrv::BugReportRequest Request(int32_t type, const char* description)
    {
        nrv::BugReportRequest request;
        request.m_Type = type;
        request.m_Title = "Thread stuck";
        request.m_Description = description;
        return request;
    }

    // Inline static, so one pointer is shared by every fixture of this file, the derived
    // AnswerTest included.
    static inline ReportingApplication* s_Application = nullptr;
    std::string m_Root;
};

struct AnswerCase
{
    // Passed to BugServer as the name of the answer it gives.
    const char* m_Answer;
    // The value SubmitBugReport must return: 0 accepted, 2 a wrong answer or status, 3 a status
    // 413.
    int m_Result;
    const char* m_Line; // the log line the answer gives
};

class AnswerTest : public BugReportTest, public ::testing::WithParamInterface<AnswerCase>
{
};

TEST_P(AnswerTest, GivesItsResultAndLogLine)
{
    const AnswerCase& answer = GetParam();
    BugServer server(m_Root + "/store", answer.m_Answer);
    ASSERT_TRUE(server.IsRunning());
    s_Application->m_Url = server.GetHost() + "/bugs/bugsubmit.php";
    LogCapture log;
    // The report reaches the server whatever the answer, so its elements are checked even when the
    // result is a failure.
    EXPECT_EQ(nrv::SubmitBugReport(Request(nrv::e_BugReportBug, "a plain bug")), answer.m_Result);
    const auto report = server.WaitForReport(1, 5000);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(Element(*report, "Type"), "ToolBug");
    EXPECT_EQ(Element(*report, "UserComment"), "a plain bug");
    EXPECT_TRUE(log.Has(answer.m_Line)) << answer.m_Line;
    // Success logs a line starting "Crash report "; any other result logs the failure line.
    EXPECT_TRUE(log.Has(answer.m_Result == 0 ? "Crash report " : "Failed sending crash report..."));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerTest,
    ::testing::Values(
        AnswerCase{"success42", 0, " with value 42"},
        // "SUCCESS 42": the value ends at the blank, and the report still counts as accepted.
        AnswerCase{"success-space", 0, "with value "},
        AnswerCase{"no-success", 2, "Did not get SUCCESS from the bug report server, got HTTP/1.1 200 OK"},
        AnswerCase{"status-413", 3,
                   "HTTP ERROR 413: The request sent to the server was too large, it refused it"},
        AnswerCase{"status-500", 2, "Got the wrong response code from the bug report server: 500"},
        AnswerCase{"no-blank", 2, "Invalid response header from the bug report server."}),
    [](const auto& info)
    {
        std::string name = info.param.m_Answer;
        // Test names in gtest may hold only letters, digits and underscores, so "status-413" is
        // listed as "status413".
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        return name;
    });

// JudgeAnswer reads the raw answer. The value after SUCCESS runs to the first blank, tab or line
// end, so a blank right after it gives an empty value and still counts as accepted. The value need
// not be a number ("abc"), and a 302 status is accepted here although a 500 is refused in
// AnswerTest.
TEST_F(BugReportTest, ValueAfterSuccessEndsAtTheFirstBlankOrLineEnd)
{
    struct Case
    {
        const char* m_Answer;
        const char* m_Value;
    } cases[] = {{"HTTP/1.1 200 OK\r\n\r\nSUCCESS42\n", "42"},
                 {"HTTP/1.1 200 OK\r\n\r\nSUCCESS 42", ""},
                 {"HTTP/1.1 302 Found\r\n\r\nSUCCESS7\tx", "7"},
                 {"HTTP/1.1 200 OK\r\n\r\nSUCCESSabc", "abc"}};
    for (const Case& test : cases)
    {
        const auto verdict = nrv::crash::JudgeAnswer(test.m_Answer, std::strlen(test.m_Answer), "ID", false);
        EXPECT_EQ(verdict.m_Result, 0) << test.m_Answer;
        EXPECT_STREQ(verdict.m_Value, test.m_Value) << test.m_Answer;
    }
}

TEST_F(BugReportTest, ClosedConnectionWithoutAnswerIsABadAnswer)
{
    BugServer server(m_Root + "/store", "close");
    ASSERT_TRUE(server.IsRunning());
    s_Application->m_Url = server.GetHost() + "/bugs/bugsubmit.php";
    LogCapture log;
    // A close with no bytes at all counts as a bad header (2), not as silence (1).
    EXPECT_EQ(nrv::SubmitBugReport(Request(nrv::e_BugReportBug, "x")), 2);
    EXPECT_TRUE(log.Has("Invalid response header from the bug report server."));
}

TEST_F(BugReportTest, SilentServerEndsTheWaitAtTheBound)
{
    BugServer server(m_Root + "/store", "silent");
    ASSERT_TRUE(server.IsRunning());
    s_Application->m_Url = server.GetHost() + "/bugs/bugsubmit.php";
    // Lowers only the read bound to 1000 ms, so the silent answer ends the wait after about a
    // second with result 1.
    nrv::SetBugReportBounds(5000, 1000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(nrv::SubmitBugReport(Request(nrv::e_BugReportBug, "x")), 1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(1000));
    // The upper limit proves the lowered bound, not the default 60 s, ended the wait; the server
    // still stored the report.
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_TRUE(server.WaitForReport(1, 5000).has_value());
}

// A header without end would hold the reporting thread for the whole read bound (60 s) and then count as no
// answer; the answer is given up as soon as it outgrows what any bug server says.
TEST_F(BugReportTest, EndlessHeaderIsGivenUpLongBeforeTheReadBound)
{
    BugServer server(m_Root + "/store", "endless-header");
    ASSERT_TRUE(server.IsRunning());
    s_Application->m_Url = server.GetHost() + "/bugs/bugsubmit.php";
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(nrv::SubmitBugReport(Request(nrv::e_BugReportBug, "x")), 2);
    const auto heldMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    // Printed so the actual hold time shows in the test log next to the 60 s bound.
    std::printf("[hold] bug server endless-header %lld ms (bound 60000 ms of reading)\n",
                static_cast<long long>(heldMs));
    // Well under 10 s means the 65535-byte limit cut the reading, not the 60 s read bound.
    EXPECT_LT(heldMs, 10000);
    EXPECT_TRUE(
        log.Has("The answer of the bug report server is longer than 65535 bytes; it is not read further."));
    EXPECT_TRUE(log.Has("Failed sending crash report..."));
    EXPECT_TRUE(server.WaitForReport(1, 5000).has_value());
}

TEST_F(BugReportTest, FailuresBeforeSendingGiveTheirResults)
{
    // The server lives only in the inner scope, so its port was just in use and now has no
    // listener.
    int closedPort = 0;
    {
        BugServer gone(m_Root + "/gone");
        closedPort = gone.GetPort();
    }
    struct Case
    {
        std::string m_Url;
        int m_Result;
        const char* m_Line;
        size_t m_Count;
    } cases[] = {
        {"127.0.0.1:" + std::to_string(closedPort) + "/bugs/bugsubmit.php", 4,
         "Couldn't connect to bug report server.", 5},
        {"no-such-host.invalid/bugs/bugsubmit.php", 5,
         "Error looking up host for sending bug report, Winsock said: ", 1},
        {"127.0.0.1", 3, "nrv::Application::GetBugReporterUrl() returned a malformed URL", 1},
    };
    for (const Case& test : cases)
    {
        s_Application->m_Url = test.m_Url;
        LogCapture log;
        EXPECT_EQ(nrv::SubmitBugReport(Request(nrv::e_BugReportBug, "x")), test.m_Result) << test.m_Url;
        // Count, not Has: the number of lines logged is part of the result.
        EXPECT_EQ(log.Count(test.m_Line), test.m_Count) << test.m_Url;
        EXPECT_TRUE(log.Has("Failed sending crash report...")) << test.m_Url;
    }
}

TEST_F(BugReportTest, ReportsFromTwoThreadsArriveWhole)
{
    BugServer server(m_Root + "/store");
    ASSERT_TRUE(server.IsRunning());
    s_Application->m_Url = server.GetHost() + "/bugs/bugsubmit.php";
    std::atomic<int> results{0};
    auto send = [&](const char* text)
    { results += nrv::SubmitBugReport(Request(nrv::e_BugReportBug, text)) == 0; };
    std::thread first(send, "from the first thread");
    std::thread second(send, "from the second thread");
    first.join();
    second.join();
    EXPECT_EQ(results.load(), 2);
    std::set<std::string> comments;
    for (int number : {1, 2})
    {
        const auto report = server.WaitForReport(number, 5000);
        ASSERT_TRUE(report.has_value());
        // Exactly one opening tag per stored report means the two reports were not interleaved
        // into one request.
        EXPECT_EQ(report->find("<BugReport>"), report->rfind("<BugReport>"));
        // "</BugReport>\r\n" is 14 characters, so a difference of 14 means nothing follows the
        // closing tag.
        EXPECT_EQ(report->size() - report->rfind("</BugReport>\r\n"), 14u);
        comments.insert(Element(*report, "UserComment").value_or(""));
    }
    // Two distinct comments show neither report was lost or sent twice.
    EXPECT_EQ(comments, (std::set<std::string>{"from the first thread", "from the second thread"}));
}

TEST_F(BugReportTest, ElementsAreFilteredEscapedCutAndLeftOutWhenEmpty)
{
    char storage[40000];
    nrv::crash::SafeText text(storage, sizeof(storage));
    // An element whose value is empty after filtering is left out entirely: here both the empty
    // value and one holding only control bytes and bytes above 0x7F.
    nrv::crash::AppendElement(text, "Empty", "");
    nrv::crash::AppendElement(text, "Empty", "\x01\x7f\xc3\xa9");
    EXPECT_STREQ(text.c_str(), "");
    // Each element is framed as "\r\n<Name>value</Name>\r\n". &, < and > become entities, and tab,
    // CR and LF stay. Other control bytes and bytes above 0x7F are dropped, and "%s" stays literal
    // text, not a format.
    nrv::crash::AppendElement(text, "E", "a&b<c>d\te\x01\xc3\xa9%s\r\n");
    EXPECT_STREQ(text.c_str(), "\r\n<E>a&amp;b&lt;c&gt;d\te%s\r\n</E>\r\n");

    text.Clear();
    // 16383 characters fit exactly; two more cut the value back to 16383 and add "(...)".
    const std::string longValue(16383, 'x');
    nrv::crash::AppendElement(text, "L", longValue.c_str());
    EXPECT_EQ(std::string(text.c_str()), "\r\n<L>" + longValue + "</L>\r\n");
    text.Clear();
    nrv::crash::AppendElement(text, "L", (longValue + "yz").c_str());
    EXPECT_EQ(std::string(text.c_str()), "\r\n<L>" + longValue + "(...)</L>\r\n");
    // An entity is never cut in half.
    text.Clear();
    // 16381 x's plus "&amp;" would need 16386 characters, so the whole entity is dropped before
    // the cut mark.
    nrv::crash::AppendElement(text, "L", (std::string(16381, 'x') + "&").c_str());
    EXPECT_EQ(std::string(text.c_str()), "\r\n<L>" + std::string(16381, 'x') + "(...)</L>\r\n");
}

TEST_F(BugReportTest, DiskSpaceListsLocalDiskFileSystemsOncePerFileSystem)
{
    const std::string mounts = "/dev/sda1 / ext4 rw 0 0\n"
                               "proc /proc proc rw 0 0\n"
                               "tmpfs /run tmpfs rw 0 0\n"
                               "/dev/sda1 / ext4 rw 0 0\n"
                               "/dev/sdz9 /no/such\\040folder ext4 rw 0 0\n";
    char storage[4096];
    nrv::crash::SafeText list(storage, sizeof(storage));
    // The parser reads mount-table text: proc and tmpfs are skipped, the repeated "/" entry is
    // listed once, and a mount point that cannot be asked is left out, so only one entry remains.
    // The list begins ["/", and ends with ].
    EXPECT_EQ(nrv::crash::AppendDiskSpaceListFrom(mounts.data(), mounts.size(), list), 1u);
    EXPECT_EQ(std::string(list.c_str()).rfind("[\"/\",", 0), 0u) << list.c_str();
    EXPECT_EQ(std::string(list.c_str()).back(), ']');
    // A network file system is never asked: its server may be gone and the question would hang.
    const std::string network = "server:/export / nfs4 rw 0 0\n";
    list.Clear();
    // Only a network file system is given, so nothing is listed.
    EXPECT_EQ(nrv::crash::AppendDiskSpaceListFrom(network.data(), network.size(), list), 0u);
}

unsigned ModeOf(const std::string& path)
{
    struct stat info
    {
    };
    // lstat reports a link's own mode, not its target's; a missing path gives 0.
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The minidump and the kept report are always new files for their owner: a name that is taken, by a planted
// link or by an older file, is left alone and the next free name is used.
TEST_F(BugReportTest, DumpAndKeptReportAreNewFilesUnderAFreeName)
{
    BugServer server(m_Root + "/store");
    ASSERT_TRUE(server.IsRunning());
    s_Application->m_Url = server.GetHost() + "/bugs/bugsubmit.php";
    nrv::crash::RecordReportSettings(nullptr);
    const std::string victim = m_Root + "/victim.ini";
    WriteText(victim, "precious");
    // A known mode on the victim shows whether a write followed the link and changed it.
    ASSERT_EQ(chmod(victim.c_str(), 0644), 0);

    // WriteMinidump takes the path buffer in and writes back the name it really used, as the check
    // below reads it.
    auto writeDump = [](char* path, size_t capacity)
    {
        ucontext_t context;
        getcontext(&context);
        nrv::crash::DumpRequest request;
        request.m_Path = path;
        request.m_PathCapacity = capacity;
        request.m_Current = nrv::crash::DumpThread{static_cast<uint32_t>(gettid()), &context};
        return nrv::crash::WriteMinidump(request);
    };
    auto keepReport = [](char* path, size_t capacity)
    {
        nrv::crash::ReportContent content;
        content.m_UniqueId = "0123456789ABCDEF0123456789ABCDEF";
        content.m_Description = "kept";
        // The kept report goes through the same in/out path buffer; a return of 0 counts as
        // written.
        return nrv::crash::SubmitReportContent(content, path, capacity, false) == 0;
    };
    const struct
    {
        const char* m_Extension;
        bool (*m_Write)(char*, size_t);
    } writers[] = {{".dmp", writeDump}, {".xml", keepReport}};
    const struct
    {
        const char* m_Name;
        const char* m_Taken; // "link", "file" or "" for a free name
        const char* m_Used;
    } cases[] = {
        {"free", "", "free"},
        {"link", "link", "link-2"},
        {"older", "file", "older-2"},
        {"both", "file", "both-3"}, // "both-2" is a planted link
    };
    // Both writers run every case in the same folder, and the extensions keep their names apart.
    for (const auto& writer : writers)
        for (const auto& sample : cases)
        {
            SCOPED_TRACE(std::string(sample.m_Name) + writer.m_Extension);
            const std::string named = m_Root + "/" + sample.m_Name + writer.m_Extension;
            if (std::string(sample.m_Taken) == "link")
                ASSERT_EQ(symlink(victim.c_str(), named.c_str()), 0);
            else if (std::string(sample.m_Taken) == "file")
            {
                WriteText(named, "older");
                ASSERT_EQ(chmod(named.c_str(), 0644), 0);
            }
            if (std::string(sample.m_Name) == "both")
            {
                ASSERT_EQ(symlink(victim.c_str(), (m_Root + "/both-2" + writer.m_Extension).c_str()), 0);
            }
            char path[4096];
            // Copies the name into a writable 4096-byte buffer, since the writer may put another
            // name there.
            std::snprintf(path, sizeof(path), "%s", named.c_str());
            EXPECT_TRUE(writer.m_Write(path, sizeof(path)));
            const std::string used = m_Root + "/" + sample.m_Used + writer.m_Extension;
            EXPECT_EQ(std::string(path), used);
            // The new file is 0600 whatever taken name came before it.
            EXPECT_EQ(ModeOf(used), 0600u);
            EXPECT_FALSE(ReadText(used).empty());
            EXPECT_TRUE(ReadText(victim) == "precious"); // not a whole dump in the failure message
            // Neither the content nor the mode of the link's target may change.
            EXPECT_EQ(ModeOf(victim), 0644u);
            if (std::string(sample.m_Taken) == "file")
            {
                // An older file under the taken name keeps its content and its 0644 mode.
                EXPECT_EQ(ReadText(named), "older");
                EXPECT_EQ(ModeOf(named), 0644u);
            }
        }
}

// A thread that stops pulsing is reported once with its own stack.
extern "C" __attribute__((noinline)) void StuckThreadBody(std::future<void>* release)
{
    // Blocks until the test releases it, so this frame stays on the stack while the watchdog
    // looks.
    release->wait();
    // Code after the call keeps it out of tail position, and noinline keeps the frame, so the
    // unmangled name can be found in the stack.
    __asm__ volatile("" ::: "memory");
}

// The operator's address goes only with reports that bring it (the watchdog's); an assertion's has none.
TEST_F(BugReportTest, AReportWithoutItsOwnAddressCarriesNoEmail)
{
    BugServer server(m_Root + "/store");
    ASSERT_TRUE(server.IsRunning());
    s_Application->m_Url = server.GetHost() + "/bugs/bugsubmit.php";
    // An assertion's report carries no Email element, even though the application returns an
    // address.
    EXPECT_EQ(nrv::SubmitBugReport(Request(nrv::e_BugReportAssertion, "no address")), 0);
    const auto report = server.WaitForReport(1, 5000);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(Element(*report, "Type"), "ToolAssert");
    EXPECT_FALSE(Element(*report, "Email").has_value());
}

TEST_F(BugReportTest, WatchdogReportsTheStuckThreadWithItsStack)
{
    BugServer server(m_Root + "/store");
    ASSERT_TRUE(server.IsRunning());
    s_Application->m_Url = server.GetHost() + "/bugs/bugsubmit.php";
    // Static, so the lambda with no capture below can read it. The watchdog's time is this counter
    // alone, and the rounds move it forward without waiting.
    static std::atomic<uint64_t> s_Now{nrv::Timestamp::FromUnixSeconds(1'800'000'000).m_Value};
    nrv::Watchdog::WatchdogThread watchdog([] { return nrv::Timestamp{s_Now.load()}; });
    std::promise<void> release;
    std::future<void> released = release.get_future();
    std::promise<void> registered;
    std::thread stuck(
        [&]
        {
            nrv::SetCurrentThreadName("Stuck Worker");
            watchdog.RegisterThread("Stuck Worker");
            // Signals only after registering, so the heartbeat reset below already covers the
            // stuck thread.
            registered.set_value();
            StuckThreadBody(&released);
            watchdog.UnregisterThread();
        });
    registered.get_future().wait();
    // Heartbeats count from the counter's current value, so lateness is measured from here.
    watchdog.ResetHeartbeats(watchdog.Now());
    // Rounds every five seconds, as the watchdog's loop runs them: late, then stuck and reported.
    for (int round = 0; round < 12; ++round)
    {
        s_Now += 5 * nrv::TimeSpan::e_Second;
        watchdog.CheckThreads(watchdog.Now());
    }
    // Released only after all rounds, so the stack was taken while the thread was still inside
    // StuckThreadBody.
    release.set_value();
    stuck.join();

    const auto report = server.WaitForReport(1, 5000);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(Element(*report, "Type"), "ToolDeadlock");
    EXPECT_EQ(Element(*report, "Email"), "ops@example.org");
    const auto comment = Element(*report, "UserComment");
    ASSERT_TRUE(comment.has_value());
    // The comment starts with the thread's name and its thread id.
    EXPECT_EQ(comment->rfind("Stuck Worker[TID:", 0), 0u) << *comment;
    const auto stack = Element(*report, "CallStack");
    ASSERT_TRUE(stack.has_value());
    EXPECT_NE(stack->find("StuckThreadBody"), std::string::npos) << *stack;
    EXPECT_NE(Element(*report, "UniqueID"), "ServerTest12346");
}
} // namespace
