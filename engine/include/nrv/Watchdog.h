#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "nrv/Thread.h"
#include "nrv/Time.h"

namespace nrv::Watchdog
{

// One watched thread. A free entry has m_Used clear.
struct WatchEntry
{
    char m_Name[64] = {};
    bool m_Used = false;
    bool m_Reported = false;
    std::atomic<int32_t> m_SuspendCount{0};
    std::atomic<uint64_t> m_Heartbeat{0}; // Timestamp value until which the thread counts as alive
    uint64_t m_ThreadId = 0;
};

// Reports threads whose heartbeat stops: a warning when late, a log line and one bug report when stuck.
class WatchdogThread : public Thread
{
public:
    static constexpr size_t e_WatchListSize = 128;
    static constexpr uint64_t e_PeriodMs = 5'000;
    static constexpr uint64_t e_StarvationLimitMs = 10'000;
    static constexpr uint64_t e_StuckLimitMs = 20'000;
    static constexpr uint64_t e_ReportIntervalSeconds = 31;

    using Clock = Timestamp (*)();

    // The process's watchdog, created on first use.
    static WatchdogThread& Get();

    // Own instances are for tests: they take a clock, so rounds can be run at chosen instants.
    explicit WatchdogThread(Clock clock = &Timestamp::Now);
    ~WatchdogThread() override;

    void StartWatchdog();
    void StopWatchdog();

    // Watches the calling thread under the name; false (with an assertion) when the list is full.
    bool RegisterThread(const char* name);
    void UnregisterThread();
    void SuspendAll();
    void ResumeAll();
    void SuspendCurrentThread();
    void ResumeCurrentThread();
    void DisableBugReports() { m_BugReportsDisabled.store(true); }

    // One round of the loop at the instant now: the starvation check, then every watched thread.
    void CheckThreads(Timestamp now);
    // Every watched heartbeat and the last pulse check set to now, as the loop does when it starts.
    void ResetHeartbeats(Timestamp now);

    Timestamp Now() const { return m_Clock(); }
    // Moves the calling thread's heartbeat to now + aheadMs when a watchdog watches it.
    static void Pulse(uint64_t aheadMs);

private:
    uint32_t Loop();
    void CheckEntry(WatchEntry& entry, Timestamp now, TimeSpan sinceReport);
    void FileStuckReport(WatchEntry& entry, const String& text);

    Clock m_Clock;
    std::mutex m_Mutex; // guards the watch list's names and the check pass
    std::array<WatchEntry, e_WatchListSize> m_WatchList;
    Timestamp m_LastPulseCheck;
    Timestamp m_LastStuckReport;
    std::atomic<int32_t> m_SuspendCount{0};
    bool m_SuspendedByStop = false; // StopWatchdog's suspension, taken back by StartWatchdog; under m_Mutex
    std::atomic<bool> m_BugReportsDisabled{false};
    std::mutex m_SleepMutex;
    std::condition_variable m_SleepWake; // ends the loop's sleep when the watchdog stops
};

} // namespace nrv::Watchdog
