// The file appender through the running logger: names, folders, day roll-over, many writers, draining.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "nrv/LogAppender.h"
#include "nrv/Thread.h"

#include "FrameTestSupport.h"

using namespace nrv;
using frametest::FakeClock;
using frametest::ListFolder;
using frametest::MakeUtc;
using frametest::ReadWholeFile;

namespace
{
// Each test gets an in-memory temporary folder, and the logger reads the fake clock, which SetUp
// puts a tenth of a second before midnight.
class LogFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tests need a folder to write in; nothing else runs without one.
        ASSERT_FALSE(m_Temp.Path().empty());
        // The clock is set before any appender is added, so the first file name carries
        // 23.59.59-0900, as the tests expect.
        FakeClock::Set(MakeUtc(2018, 10, 15, 23, 59, 59, 900));
        LogContext::Get().SetClock(&FakeClock::Now);
    }

    void TearDown() override
    {
        // Queued lines are written before the appender is removed, and the real clock is restored
        // last so later tests do not read the fake one.
        LogContext::Get().WaitUntilWritten();
        if (m_Appender != nullptr)
            LogContext::Get().RemoveAppender(m_Appender);
        LogContext::Get().SetClock(nullptr);
    }

    // A file appender for an application logging into folder, added to the logger.
    LogFileAppender* AddFileAppender(const std::string& folder)
    {
        // The application is made before the appender; the folder and the "Tovrin(1.0.17)" part of
        // each expected file path match this test application.
        m_Application = std::make_unique<frametest::TestApplication>(folder);
        auto appender = std::make_unique<LogFileAppender>();
        // A plain pointer is kept after ownership moves to the logger, so TearDown can remove the
        // appender; it is only valid while the logger holds it, which is why
        // ShutdownWritesWhatIsStillQueued clears it.
        m_Appender = appender.get();
        LogContext::Get().AddAppender(std::move(appender));
        return m_Appender;
    }

    // The expected prefix of a file line written from this thread; for "2018-10-15 23:59:59.950"
    // it gives "[2018-10-15 23:59:59.950 #0] [SGID:0; TID:<this thread's id>] ".
    std::string Prefix(const char* stamp) const
    {
        return std::string("[") + stamp + " #0] [SGID:0; TID:" + std::to_string(GetCurrentThreadId()) + "] ";
    }

    // true asks for a folder in memory when /dev/shm is available.
    frametest::TempFolder m_Temp{true};
    std::unique_ptr<frametest::TestApplication> m_Application;
    LogFileAppender* m_Appender = nullptr;
};
} // namespace

TEST_F(LogFileTest, DayRollOverWritesTwoFilesNamedByTheirDates)
{
    AddFileAppender(m_Temp.Path());
    FakeClock::Set(MakeUtc(2018, 10, 15, 23, 59, 59, 950));
    NRV_LOG(e_Important, e_Tovrin, "before %s", "midnight");
    FakeClock::Set(MakeUtc(2018, 10, 16, 0, 0, 0, 10));
    NRV_LOG(e_Important, e_Tovrin, "after %s", "midnight");
    ASSERT_TRUE(LogContext::Get().WaitUntilWritten());

    // The first name carries the time the appender was added (.900 from SetUp), not the time of
    // its first line (.950); the second carries the time of the line that rolled over (.010).
    const std::string first = "Tovrin(1.0.17).2018.10.15 23.59.59-0900.txt";
    const std::string second = "Tovrin(1.0.17).2018.10.16 00.00.00-0010.txt";
    ASSERT_EQ(ListFolder(m_Temp.Path()), (std::vector<std::string>{first, second}));
    EXPECT_EQ(ReadWholeFile(m_Temp.Path() + "/" + first),
              Prefix("2018-10-15 23:59:59.950") + "IMPORTANT: Tovrin - before midnight\r\n");
    EXPECT_EQ(ReadWholeFile(m_Temp.Path() + "/" + second),
              Prefix("2018-10-16 00:00:00.010") + "IMPORTANT: Tovrin - after midnight\r\n");
    // The current log file follows the roll-over to the newest file.
    EXPECT_EQ(GetCurrentLogFile(), m_Temp.Path() + "/" + second);
}

TEST_F(LogFileTest, MissingFolderIsCreatedAndJoinedWithOneSeparator)
{
    // Two levels that do not exist yet and a trailing separator; the expected path appends the
    // file name straight after it, with no doubled slash.
    const std::string folder = m_Temp.Path() + "/Tovrin/Logs/";
    LogFileAppender* appender = AddFileAppender(folder);
    ASSERT_TRUE(appender->IsOpen());
    const std::string path = folder + "Tovrin(1.0.17).2018.10.15 23.59.59-0900.txt";
    EXPECT_EQ(appender->GetPath(), path);
    EXPECT_EQ(GetCurrentLogFile(), path);

    // "%%" becomes a single percent sign, so the line ends in "50%".
    NRV_LOG(e_DataError, e_Tovrin, "%d%%", 50);
    ASSERT_TRUE(LogContext::Get().WaitUntilWritten());
    // The file layer's own lines about the folders it created may come first.
    const std::string text = ReadWholeFile(path);
    const std::string last = Prefix("2018-10-15 23:59:59.900") + "DATAERROR: Tovrin - 50%\r\n";
    // Only the end of the file is compared, since the lines about created folders may come before
    // it.
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
}

TEST_F(LogFileTest, UnwritableFolderLeavesNoFileAndSaysSo)
{
    // A plain file stands where a folder must be created, so making "Logs" under it fails.
    const std::string blocker = m_Temp.Path() + "/plain-file";
    std::ofstream(blocker) << "not a folder";
    // Standard error is captured while the appender is added, because the failure to open is
    // reported there at once.
    testing::internal::CaptureStderr();
    LogFileAppender* appender = AddFileAppender(blocker + "/Logs");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(appender->IsOpen());
    EXPECT_EQ(err,
              "Unable to open log-file '" + blocker + "/Logs/Tovrin(1.0.17).2018.10.15 23.59.59-0900.txt'\n");
    // No current log file after a failed open.
    EXPECT_EQ(GetCurrentLogFile(), "");

    // With the appender closed the line has nowhere to go, and waiting for the queue still reports
    // success.
    NRV_LOG(e_Important, e_Tovrin, "dropped");
    EXPECT_TRUE(LogContext::Get().WaitUntilWritten());
}

TEST_F(LogFileTest, ManyThreadsLoseNoLineAndInterleaveNone)
{
    // The real clock here, so the stamps vary and the pattern below accepts any time.
    LogContext::Get().SetClock(nullptr);
    AddFileAppender(m_Temp.Path());
    constexpr int e_Threads = 6;
    constexpr int e_Lines = 400;
    // The 200-character padding makes each line long, so two writers mixing inside one line would
    // fail the whole-line match.
    const std::string padding(200, '.');
    std::vector<std::thread> threads;
    for (int t = 0; t < e_Threads; ++t)
    {
        threads.emplace_back(
            [t, &padding]
            {
                for (int i = 0; i < e_Lines; ++i)
                    NRV_LOG(e_Info1, e_Tovrin, "writer %d line %d %s end", t, i, padding);
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_TRUE(LogContext::Get().WaitUntilWritten(20000));

    const std::string text = ReadWholeFile(m_Appender->GetPath());
    // Captures the thread id, the writer number and the line number.
    const std::regex pattern(
        R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} #0\] \[SGID:0; TID:(\d+)\] INFO1: Tovrin - writer (\d) line (\d+) \.{200} end)");
    std::map<int, int> nextLine;
    std::map<int, std::string> threadOf;
    size_t start = 0;
    int count = 0;
    // Walks the file at each "\r\n": every line must match whole, each writer's line numbers must
    // rise by one from 0 (operator[] starts nextLine at 0), and all lines of one writer must carry
    // the thread id of its first line.
    while (start < text.size())
    {
        const size_t end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        std::smatch match;
        const std::string line = text.substr(start, end - start);
        ASSERT_TRUE(std::regex_match(line, match, pattern)) << line;
        const int writer = std::stoi(match[2]);
        EXPECT_EQ(std::stoi(match[3]), nextLine[writer]++) << "writer " << writer;
        if (threadOf.count(writer) == 0)
            threadOf[writer] = match[1];
        EXPECT_EQ(threadOf[writer], match[1]);
        ++count;
        start = end + 2;
    }
    // 6 writers times 400 lines gives 2400 lines.
    EXPECT_EQ(count, e_Threads * e_Lines);
}

namespace
{
// Write calls this process has made so far; -1 where the kernel does not count them.
long long CountWriteCalls()
{
    // Reads "key value" pairs from /proc/self/io until "syscw:" is found; a missing file or no
    // such key gives -1.
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
    {
        if (key == "syscw:")
            return value;
    }
    return -1;
}
} // namespace

// Each write-through write waits for the disk: a burst must not cost one write per line.
TEST_F(LogFileTest, BurstOfLinesGoesOutInAFewWrites)
{
    LogContext::Get().SetClock(nullptr);
    AddFileAppender(m_Temp.Path());
    // Waiting first keeps the writes made while opening the file out of the count.
    ASSERT_TRUE(LogContext::Get().WaitUntilWritten());
    const long long before = CountWriteCalls();
    if (before < 0)
        GTEST_SKIP() << "the kernel does not count write calls";
    for (int i = 0; i < 1000; ++i)
        NRV_LOG(e_Important, e_Tovrin, "burst line %d", i);
    ASSERT_TRUE(LogContext::Get().WaitUntilWritten(20000));
    // One write per pass of the output thread; a busy machine may split the burst over a few passes.
    EXPECT_LT(CountWriteCalls() - before, 20);

    const std::string text = ReadWholeFile(m_Appender->GetPath());
    // The first line and, at the very end, the last line of the burst are both in the file.
    EXPECT_NE(text.find("IMPORTANT: Tovrin - burst line 0\r\n"), std::string::npos);
    const std::string last = "IMPORTANT: Tovrin - burst line 999\r\n";
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
}

TEST_F(LogFileTest, ShutdownWritesWhatIsStillQueued)
{
    AddFileAppender(m_Temp.Path());
    // The path is read now, since the appender is closed with the logger below.
    const std::string path = m_Appender->GetPath();
    for (int i = 0; i < 200; ++i)
        NRV_LOG(e_Important, e_Tovrin, "line %d", i);
    NRV_LOG(e_Important, e_Tovrin, "Tovrin Stopped");
    // Shutdown writes out everything queued before it returns, so the file can be read straight
    // after and ends with the last line.
    LogContext::Get().Shutdown();
    m_Appender = nullptr; // closed with the logger

    const std::string text = ReadWholeFile(path);
    EXPECT_NE(text.find("IMPORTANT: Tovrin - line 199\r\n"), std::string::npos);
    const std::string last = "IMPORTANT: Tovrin - Tovrin Stopped\r\n";
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    EXPECT_FALSE(LogContext::Get().IsInitialized());
    // Logging is started again so later tests find an initialized logger.
    ASSERT_TRUE(LogContext::Get().InitializeLogging(0, false));
}

TEST(LoggerLifecycle, WithoutAnOutputThreadTheQueueStopsGrowing)
{
    LogContext& context = LogContext::Get();
    // After Shutdown no output thread drains the queue; of the 100,010 lines logged, the count
    // grows by 100,000 only.
    context.Shutdown();
    const uint64_t before = context.GetQueuedCount();
    for (int i = 0; i < 100'010; ++i)
        context.LogText(e_Info0, e_Tovrin, "waiting");
    EXPECT_EQ(context.GetQueuedCount() - before, 100'000u);
    // Starting logging again lets the queued lines drain, which WaitUntilWritten confirms.
    ASSERT_TRUE(context.InitializeLogging(0, false));
    EXPECT_TRUE(context.WaitUntilWritten());
}
