/*
 * Keeps a fixed list of watched threads, each with a heartbeat timestamp and a suspend count, and
 * runs its own thread that checks them every e_PeriodMs and reports any thread whose heartbeat has
 * gone stale. A registered thread finds its entry through two thread-local pointers, which Pulse
 * and the per-thread suspend calls use without taking the list lock. Suspension nests: the
 * list-wide count and each entry's count must return to zero before checks resume. StopWatchdog
 * adds one suspension to the list and every entry, and StartWatchdog removes it.
 */
#include "nrv/Watchdog.h"

#include <chrono>
#include <cstring>

#include "nrv/Application.h"
#include "nrv/Assert.h"
#include "nrv/Log.h"

namespace nrv::Watchdog
{

namespace
{
// Set by RegisterThread for the calling thread only; calls that act on them do nothing unless
// t_Owner is this instance.
thread_local WatchEntry* t_Entry = nullptr;
thread_local WatchdogThread* t_Owner = nullptr;

uint64_t WholeMilliseconds(TimeSpan span)
{
    // Rounds down, so 1.9 ms of ticks reads as 1.
    return span.m_Ticks / TimeSpan::e_Millisecond;
}
} // namespace

WatchdogThread& WatchdogThread::Get()
{
    // Never destroyed: watched threads may still pulse while the process ends.
    static WatchdogThread* s_Watchdog = new WatchdogThread;
    return *s_Watchdog;
}

// A null clock falls back to Timestamp::Now.
WatchdogThread::WatchdogThread(Clock clock) : m_Clock(clock != nullptr ? clock : &Timestamp::Now)
{
    m_function = [this] { return Loop(); };
    DebugOutput("WatchdogThread instanciated");
}

WatchdogThread::~WatchdogThread()
{
    // The stop request is set before the wake, so the wait predicate in Loop sees it and the sleep
    // ends at once rather than after a full period.
    RequestStop();
    {
        std::lock_guard<std::mutex> lock(m_SleepMutex);
        m_SleepWake.notify_all();
    }
    Stop();
    // Only the destroying thread's thread-local copies can be cleared here.
    if (t_Owner == this)
    {
        t_Entry = nullptr;
        t_Owner = nullptr;
    }
}

void WatchdogThread::StartWatchdog()
{
    NRV_LOG(e_Important, e_WatchDog,
            " -/-/-/-/-/-/-/-/-/-/-/-/- Starting Watchdog -/-/-/-/-/-/-/-/-/-/-/-/-");
    {
        // Take back the suspension of the last stop, or nothing would ever be checked again.
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_SuspendedByStop)
        {
            const Timestamp now = Now();
            // Unused entries are adjusted too, matching StopWatchdog, which raised every entry's
            // count, so the counts stay balanced. Fresh heartbeats keep the stopped time from
            // counting as age.
            for (WatchEntry& entry : m_WatchList)
            {
                entry.m_Heartbeat.store(now.m_Value);
                entry.m_SuspendCount.fetch_sub(1);
            }
            m_LastPulseCheck = now;
            m_SuspendCount.fetch_sub(1);
            m_SuspendedByStop = false;
        }
    }
    Start();
}

void WatchdogThread::StopWatchdog()
{
    NRV_LOG(e_Important, e_WatchDog,
            " -/-/-/-/-/-/-/-/-/-/-/-/- Stopping Watchdog  -/-/-/-/-/-/-/-/-/-/-/-/-");
    {
        // Once per stop, however often it is asked, so one start takes it back.
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Repeated stops add only one suspension, so a single start takes it back.
        if (!m_SuspendedByStop)
        {
            for (WatchEntry& entry : m_WatchList)
                entry.m_SuspendCount.fetch_add(1);
            m_SuspendCount.fetch_add(1);
            m_SuspendedByStop = true;
        }
    }
    RequestStop();
    {
        std::lock_guard<std::mutex> lock(m_SleepMutex);
        m_SleepWake.notify_all();
    }
    Stop();
}

bool WatchdogThread::RegisterThread(const char* name)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (WatchEntry& entry : m_WatchList)
        {
            if (entry.m_Used)
                continue;
            // strncpy writes no terminator when the name fills the buffer, hence the forced zero
            // in the last byte; long names are cut.
            std::strncpy(entry.m_Name, name != nullptr ? name : "", sizeof(entry.m_Name) - 1);
            entry.m_Name[sizeof(entry.m_Name) - 1] = '\0';
            entry.m_Used = true;
            entry.m_Reported = false;
            // A thread that registers while the whole list is suspended (or the watchdog stopped) shares
            // that suspension, so the matching resume or start takes it back to 0.
            entry.m_SuspendCount.store(m_SuspendCount.load());
            // A fresh heartbeat, so time before registering does not count against the thread.
            entry.m_Heartbeat.store(Now().m_Value);
            entry.m_ThreadId = GetCurrentThreadId();
            t_Entry = &entry;
            t_Owner = this;
            return true;
        }
    }
    // Reached only when every entry is in use; the calling thread stays unwatched.
    AssertFailedMessage("false", __FILE__, __LINE__,
                        "Watchdog out of space, must increase m_WatchList size.");
    return false;
}

void WatchdogThread::UnregisterThread()
{
    // Under the lock, so a check pass never reports an entry that is being freed.
    std::lock_guard<std::mutex> lock(m_Mutex);
    // A thread that never registered, or registered with another watchdog, changes nothing.
    if (t_Owner != this || t_Entry == nullptr)
        return;
    t_Entry->m_Used = false;
    t_Entry->m_Name[0] = '\0';
    t_Entry = nullptr;
    t_Owner = nullptr;
}

void WatchdogThread::SuspendAll()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (WatchEntry& entry : m_WatchList)
        entry.m_SuspendCount.fetch_add(1);
    m_SuspendCount.fetch_add(1);
}

void WatchdogThread::ResumeAll()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Heartbeats are refreshed so the suspended time is not taken as age; each call must pair with
    // an earlier SuspendAll.
    const Timestamp now = Now();
    for (WatchEntry& entry : m_WatchList)
    {
        entry.m_Heartbeat.store(now.m_Value);
        entry.m_SuspendCount.fetch_sub(1);
    }
    m_LastPulseCheck = now;
    m_SuspendCount.fetch_sub(1);
}

void WatchdogThread::SuspendCurrentThread()
{
    // Nests: each call needs its own ResumeCurrentThread.
    if (t_Owner == this && t_Entry != nullptr)
        t_Entry->m_SuspendCount.fetch_add(1);
}

void WatchdogThread::ResumeCurrentThread()
{
    if (t_Owner != this || t_Entry == nullptr)
        return;
    // The heartbeat is refreshed before the count drops, so a check that sees the count at zero
    // also sees the new heartbeat.
    t_Entry->m_Heartbeat.store(Now().m_Value);
    t_Entry->m_SuspendCount.fetch_sub(1);
}

void WatchdogThread::Pulse(uint64_t aheadMs)
{
    if (t_Owner != nullptr && t_Entry != nullptr)
        t_Entry->m_Heartbeat.store((t_Owner->Now() + TimeSpan::FromMilliseconds(aheadMs)).m_Value);
}

void WatchdogThread::ResetHeartbeats(Timestamp now)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (WatchEntry& entry : m_WatchList)
    {
        if (entry.m_Used)
            entry.m_Heartbeat.store(now.m_Value);
    }
    m_LastPulseCheck = now;
}

void WatchdogThread::CheckThreads(Timestamp now)
{
    // A suspended list skips the whole round; this read is made without the lock.
    if (m_SuspendCount.load() != 0)
        return;
    std::lock_guard<std::mutex> lock(m_Mutex);
    // A clock reading earlier than the last check gives zero elapsed rather than a wrapped span.
    const TimeSpan elapsed = now > m_LastPulseCheck ? now - m_LastPulseCheck : TimeSpan{};
    m_LastPulseCheck = now;
    const TimeSpan sinceReport = now > m_LastStuckReport ? now - m_LastStuckReport : TimeSpan{};

    // The round itself came late (machine suspended, debugger break): the threads are not to blame.
    if (WholeMilliseconds(elapsed) > e_StarvationLimitMs)
    {
        // A lower level while a debugger is attached.
        const DebugLevel level = IsDebuggerAttached() ? e_DataWarning : e_CodeError;
        NRV_LOG(level, e_WatchDog,
                "Too long since last pulse check: %.3f seconds > %.3f seconds. Thread starvation!",
                static_cast<double>(elapsed.m_Ticks) / TimeSpan::e_Second, e_StarvationLimitMs / 1000.0);
        // Heartbeats restart from now and no entry is judged this round.
        for (WatchEntry& entry : m_WatchList)
        {
            if (entry.m_Used)
                entry.m_Heartbeat.store(now.m_Value);
        }
        return;
    }
    for (WatchEntry& entry : m_WatchList)
    {
        if (entry.m_Used && entry.m_SuspendCount.load() == 0)
            CheckEntry(entry, now, sinceReport);
    }
}

void WatchdogThread::CheckEntry(WatchEntry& entry, Timestamp now, TimeSpan sinceReport)
{
    const Timestamp heartbeat{entry.m_Heartbeat.load()};
    if (!(heartbeat < now))
        return;
    const TimeSpan age = now - heartbeat;
    // A report needs a heartbeat older than the starvation limit and at least
    // e_ReportIntervalSeconds since the last report of any entry, so at most one entry is reported
    // per interval.
    if (WholeMilliseconds(age) <= e_StarvationLimitMs ||
        sinceReport.m_Ticks < e_ReportIntervalSeconds * TimeSpan::e_Second)
        return;
    String text;
    text.Format("%s[TID:%llu]: Last heartbeat was %s ago", entry.m_Name,
                static_cast<unsigned long long>(entry.m_ThreadId),
                FormatDuration(age, e_DurationSecond).c_str());
    // Warnings also restart the report interval.
    m_LastStuckReport = now;
    // Between the starvation and stuck limits only a warning is logged.
    if (WholeMilliseconds(age) <= e_StuckLimitMs)
    {
        NRV_LOG(e_CodeWarning, e_WatchDog, "%s", text);
        return;
    }
    NRV_LOG(e_Important, e_WatchDog, "%s", text);
    // One bug report per registration: m_Reported is cleared again only by RegisterThread.
    if (!m_BugReportsDisabled.load() && !entry.m_Reported)
    {
        FileStuckReport(entry, text);
        entry.m_Reported = true;
    }
}

void WatchdogThread::FileStuckReport(WatchEntry& entry, const String& text)
{
    BugReportRequest request;
    request.m_Type = e_BugReportDeadlock;
    request.m_Title = "Thread stuck";
    request.m_Description = text;
    // The email is left unset when no application instance exists.
    if (Application::s_Instance != nullptr)
        request.m_Email = Application::s_Instance->GetBugReportEmailAddress();
    request.m_ThreadId = entry.m_ThreadId;
    RequestBugReport(request);
}

uint32_t WatchdogThread::Loop()
{
    SetCurrentThreadName("Watchdog");
    // A zero timestamp makes sinceReport large, so the first stale thread is reported without
    // waiting an interval.
    m_LastStuckReport = Timestamp{};
    // Time before the loop began is not counted against any thread.
    ResetHeartbeats(Now());
    while (!IsStopRequested())
    {
        CheckThreads(Now());
        // The period's sleep ends early when the watchdog stops.
        std::unique_lock<std::mutex> lock(m_SleepMutex);
        // The predicate also covers a stop requested before the wait began, and spurious wakes.
        m_SleepWake.wait_for(lock, std::chrono::milliseconds(e_PeriodMs),
                             [this] { return IsStopRequested(); });
    }
    return 0;
}

} // namespace nrv::Watchdog
