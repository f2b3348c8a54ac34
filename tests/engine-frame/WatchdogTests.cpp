// The watchdog's rounds, run at chosen instants on an instance with its own clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "nrv/Assert.h"
#include "nrv/Thread.h"
#include "nrv/Watchdog.h"

#include "FrameTestSupport.h"

using namespace nrv;
using frametest::FakeClock;
using frametest::ScopedCapture;
using Watchdog::WatchdogThread;

namespace
{
// RecordReport is the bug-report handler installed in SetUp; the mutex serialises its appends to
// g_Reports.
std::mutex g_Mutex;
std::vector<BugReportRequest> g_Reports;

void RecordReport(const BugReportRequest& request)
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Reports.push_back(request);
}

class WatchdogTest : public ::testing::Test
{
protected:
    // Each test starts with no reports, the fake clock at m_Start and every heartbeat reset to
    // that instant, so each delay below is measured from second 0.
    void SetUp() override
    {
        g_Reports.clear();
        SetBugReportHandler(&RecordReport);
        FakeClock::Set(m_Start);
        m_Watchdog.ResetHeartbeats(m_Start);
    }
    // Removing the handler keeps later tests from writing into g_Reports.
    void TearDown() override { SetBugReportHandler(nullptr); }

    Timestamp At(uint64_t seconds) const { return m_Start + TimeSpan::FromSeconds(seconds); }

    // Rounds every 5 seconds after `from` up to and including `to`, as the loop runs them.
    void RunRounds(uint64_t from, uint64_t to)
    {
        for (uint64_t s = from + 5; s <= to; s += 5)
        {
            FakeClock::Set(At(s));
            m_Watchdog.CheckThreads(At(s));
        }
    }

    // Builds the expected line for a thread registered from this test thread, whose id the
    // watchdog prints; Late("A", 15) reads "A[TID:<this id>]: Last heartbeat was <15 s formatted>
    // ago\r\n".
    std::string Late(const char* name, uint64_t seconds) const
    {
        return std::string(name) + "[TID:" + std::to_string(GetCurrentThreadId()) + "]: Last heartbeat was " +
               FormatDuration(TimeSpan::FromSeconds(seconds), e_DurationSecond) + " ago\r\n";
    }

    const Timestamp m_Start = frametest::MakeUtc(2020, 1, 1, 12, 0, 0, 0);
    // The watchdog reads time only through FakeClock::Now, so the test chooses every instant.
    WatchdogThread m_Watchdog{&FakeClock::Now};
};
} // namespace

// The first round comes 15 s after the reset, beyond the 10-second limit between rounds. It logs
// one starvation error and blames no thread; the next round finds only 5-second-old heartbeats,
// and no report is filed.
TEST_F(WatchdogTest, LateRoundReportsStarvationInsteadOfEveryThread)
{
    ScopedCapture capture;
    ASSERT_TRUE(m_Watchdog.RegisterThread("A"));
    ASSERT_TRUE(m_Watchdog.RegisterThread("B"));
    m_Watchdog.CheckThreads(At(15));
    m_Watchdog.CheckThreads(At(20)); // heartbeats were reset: 5 seconds old
    EXPECT_EQ(
        capture.Matching("WatchDog"),
        (std::vector<std::string>{"CODEERROR: WatchDog - Too long since last pulse check: 15.000 seconds > "
                                  "10.000 seconds. Thread starvation!\r\n"}));
    EXPECT_TRUE(g_Reports.empty());
}

// Thread A never beats. With rounds every 5 s up to 100 it gets a warning at 15 s, then important
// lines at 50 s and 85 s, 35 s apart; only the first important line files a "Thread stuck"
// deadlock report.
TEST_F(WatchdogTest, LateThreadWarnsThenReportsOnceWhenStuck)
{
    ScopedCapture capture;
    ASSERT_TRUE(m_Watchdog.RegisterThread("A"));
    RunRounds(0, 100);
    EXPECT_EQ(capture.Matching("Last heartbeat"),
              (std::vector<std::string>{"CODEWARNING: WatchDog - " + Late("A", 15),
                                        "IMPORTANT: WatchDog - " + Late("A", 50),
                                        "IMPORTANT: WatchDog - " + Late("A", 85)}));
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].m_Type, e_BugReportDeadlock);
    EXPECT_EQ(g_Reports[0].m_Title, "Thread stuck");
    // The report's description is the logged text without its trailing CRLF.
    EXPECT_EQ(g_Reports[0].m_Description + "\r\n", Late("A", 50));
    EXPECT_EQ(g_Reports[0].m_ThreadId, GetCurrentThreadId());
}

// A and B are late in the same rounds and are logged side by side. C, registered at 10 s, gets no
// warning in these rounds; its important line comes at 50 s, 40 s after its registration.
TEST_F(WatchdogTest, ThreadsLateInOneRoundAreAllReportedLaterOnesWait31Seconds)
{
    ScopedCapture capture;
    ASSERT_TRUE(m_Watchdog.RegisterThread("A"));
    ASSERT_TRUE(m_Watchdog.RegisterThread("B"));
    RunRounds(0, 10);
    ASSERT_TRUE(m_Watchdog.RegisterThread("C")); // heartbeat at 10 s
    RunRounds(10, 50);
    EXPECT_EQ(capture.Matching("Last heartbeat"),
              (std::vector<std::string>{
                  "CODEWARNING: WatchDog - " + Late("A", 15), "CODEWARNING: WatchDog - " + Late("B", 15),
                  "IMPORTANT: WatchDog - " + Late("A", 50), "IMPORTANT: WatchDog - " + Late("B", 50),
                  "IMPORTANT: WatchDog - " + Late("C", 40)}));
    // One report each for A, B and C.
    EXPECT_EQ(g_Reports.size(), 3u);
}

TEST_F(WatchdogTest, SleepingOrSuspendedThreadsAreNotLate)
{
    ScopedCapture capture;
    ASSERT_TRUE(m_Watchdog.RegisterThread("Sleeper"));
    // A pulse announcing a 60000 ms sleep moves the point at which the thread counts as late:
    // rounds up to 70 s log nothing, and the round at 75 s logs one line.
    WatchdogThread::Pulse(60'000); // what ThreadSleep(60000) does before it sleeps
    RunRounds(0, 70);
    EXPECT_TRUE(capture.Matching("Last heartbeat").empty());
    RunRounds(70, 75);
    EXPECT_EQ(capture.Matching("Last heartbeat").size(), 1u);

    FakeClock::Set(At(80));
    // The thread beats at 80 s and is suspended for the rounds up to 150. SuspendAll then covers
    // the rounds up to 200, and after ResumeAll the round at 205 still logs nothing new.
    ThreadSleep(1);
    m_Watchdog.SuspendCurrentThread();
    RunRounds(80, 150);
    m_Watchdog.ResumeCurrentThread();
    m_Watchdog.SuspendAll();
    RunRounds(150, 200);
    m_Watchdog.ResumeAll();
    RunRounds(200, 205);
    EXPECT_EQ(capture.Matching("Last heartbeat").size(), 1u);
}

// e_WatchListSize registrations fill the list, and the next one fails with a single assertion
// line. UnregisterThread frees a slot, so a later registration succeeds.
TEST_F(WatchdogTest, The129thRegistrationFails)
{
    ScopedCapture capture;
    for (size_t i = 0; i < WatchdogThread::e_WatchListSize; ++i)
        ASSERT_TRUE(m_Watchdog.RegisterThread("T"));
    EXPECT_FALSE(m_Watchdog.RegisterThread("T"));
    EXPECT_EQ(
        capture
            .Matching("ASSERTION FAILED: \"false\" - Watchdog out of space, must increase m_WatchList size.")
            .size(),
        1u);
    m_Watchdog.UnregisterThread();
    EXPECT_TRUE(m_Watchdog.RegisterThread("T"));
}

// StartWatchdog and StopWatchdog each log one banner, and after Stop the loop thread is not
// running. The double space before the closing dashes of the stopping banner is part of the
// expected text.
TEST_F(WatchdogTest, StartAndStopLogAndEndTheLoop)
{
    ScopedCapture capture;
    m_Watchdog.StartWatchdog();
    m_Watchdog.StopWatchdog();
    EXPECT_FALSE(m_Watchdog.IsRunning());
    EXPECT_EQ(capture.Matching(" Watchdog "),
              (std::vector<std::string>{"IMPORTANT: WatchDog -  -/-/-/-/-/-/-/-/-/-/-/-/- Starting Watchdog "
                                        "-/-/-/-/-/-/-/-/-/-/-/-/-\r\n",
                                        "IMPORTANT: WatchDog -  -/-/-/-/-/-/-/-/-/-/-/-/- Stopping Watchdog  "
                                        "-/-/-/-/-/-/-/-/-/-/-/-/-\r\n"}));
}

namespace
{
// Counting clock reads tells the test when the restarted loop has run its first round.
std::atomic<int> g_ClockReads{0};

Timestamp CountingClock()
{
    ++g_ClockReads;
    return FakeClock::Now();
}
} // namespace

// After a stop and a restart the watchdog checks A, registered before the stop, and B, registered
// while stopped; both warn at 15 s.
TEST_F(WatchdogTest, ChecksAgainAfterAStopAndAStart)
{
    ScopedCapture capture;
    WatchdogThread watchdog{&CountingClock};
    ASSERT_TRUE(watchdog.RegisterThread("A"));
    watchdog.StartWatchdog();
    watchdog.StopWatchdog();
    ASSERT_TRUE(watchdog.RegisterThread("B")); // registered while stopped
    // Resetting just before the restart means only the new loop's reads are counted. The wait
    // below ends after two reads or about 5 seconds.
    g_ClockReads = 0;
    watchdog.StartWatchdog();
    // The loop's first round reads the clock, which stays at the start; ours come after it at chosen
    // instants.
    for (int i = 0; i < 1000 && g_ClockReads.load() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // These rounds take their instants as arguments, while the fake clock stays at m_Start.
    for (uint64_t s = 5; s <= 25; s += 5)
        watchdog.CheckThreads(At(s));
    watchdog.StopWatchdog();
    EXPECT_EQ(capture.Matching("Last heartbeat"),
              (std::vector<std::string>{"CODEWARNING: WatchDog - " + Late("A", 15),
                                        "CODEWARNING: WatchDog - " + Late("B", 15)}));
}

// A thread registered during SuspendAll is watched once ResumeAll runs, and it warns at 15 s like
// any other.
TEST_F(WatchdogTest, ThreadRegisteredWhileAllAreSuspendedIsCheckedAfterResume)
{
    ScopedCapture capture;
    m_Watchdog.SuspendAll();
    ASSERT_TRUE(m_Watchdog.RegisterThread("A"));
    m_Watchdog.ResumeAll();
    RunRounds(0, 15);
    EXPECT_EQ(capture.Matching("Last heartbeat"),
              (std::vector<std::string>{"CODEWARNING: WatchDog - " + Late("A", 15)}));
}
