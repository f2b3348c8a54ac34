/*
 * Holds the backoff policies for automatic starts, file stamps used to detect changes, and a list
 * of processes asked to close. StartBackoff counts failures in a row: free failures set no pause,
 * and each later failure takes the next pause from the policy's table, repeating the last one.
 * ClosingProcesses::Step is called repeatedly; each call drops entries whose process has ended and
 * kills, once, those past their deadline.
 */
#include "StartGuards.h"

#include <algorithm>

#include <sys/stat.h>

#include "nrv/Log.h"
#include "os/Process.h"

namespace
{
constexpr uint32_t c_QuickExitPauses[] = {30, 60, 120, 300, 600};
constexpr uint32_t c_UpdatePauses[] = {30, 60, 120};
} // namespace

BackoffPolicy QuickExitPolicy()
{
    // The fourth quick exit in a row waits 30 s; the eighth and every later one waits 600 s.
    return {3, c_QuickExitPauses, 0};
}

BackoffPolicy UpdateFailurePolicy()
{
    // Failures one to three wait 30, 60 and 120 s; the fourth gives up.
    return {0, c_UpdatePauses, 4};
}

FileStamp GetFileStamp(const nrv::String& path)
{
    struct stat info
    {
    };
    // A failed stat yields a default stamp, so two failed stats compare equal.
    if (stat(path.c_str(), &info) != 0)
        return {};
    return {true, static_cast<uint64_t>(info.st_size),
            static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

void StartBackoff::Reset()
{
    m_Failures = 0;
    m_NextTry = {};
}

uint32_t StartBackoff::GetStep() const
{
    if (m_Failures <= m_Policy.m_FreeFailures || m_Policy.m_PausesSeconds.empty())
        return 0;
    // For example, nine quick exits give min(6, 5) = 5, so the repeated last pause stays step 5.
    return std::min<uint32_t>(m_Failures - m_Policy.m_FreeFailures,
                              static_cast<uint32_t>(m_Policy.m_PausesSeconds.size()));
}

bool StartBackoff::IsNewStep() const
{
    // With QuickExitPolicy, failure eight gives 5 <= 5 (new); failure nine gives 6 <= 5, so the
    // repeat is not new.
    return m_NextTry.m_Value != 0 && m_Failures - m_Policy.m_FreeFailures <= m_Policy.m_PausesSeconds.size();
}

void StartBackoff::RecordFailure(nrv::Timestamp now)
{
    ++m_Failures;
    // Cleared first, so a free failure leaves no pause pending.
    m_NextTry = {};
    if (m_Failures <= m_Policy.m_FreeFailures || m_Policy.m_PausesSeconds.empty())
        return;
    // The minus one makes failure m_FreeFailures + 1 take the first pause.
    const size_t step =
        std::min<size_t>(m_Failures - m_Policy.m_FreeFailures - 1, m_Policy.m_PausesSeconds.size() - 1);
    m_NextTry = now + nrv::TimeSpan::FromSeconds(m_Policy.m_PausesSeconds[step]);
}

void ClosingProcesses::Close(std::unique_ptr<os::ChildProcess> child, const nrv::String& what,
                             nrv::Timestamp deadline)
{
    if (!child)
        return;
    NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Asking %s (process %u) to close", what.c_str(),
            child->GetPid());
    child->RequestClose();
    const uint32_t pid = child->GetPid();
    m_Entries.push_back({std::move(child), pid, what, deadline, false});
}

void ClosingProcesses::Close(uint32_t pid, const nrv::String& what, nrv::Timestamp deadline)
{
    NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Asking %s (process %u) to close", what.c_str(), pid);
    if (os::RequestClose(pid))
        m_Entries.push_back({nullptr, pid, what, deadline, false});
}

void ClosingProcesses::Step(nrv::Timestamp now)
{
    std::erase_if(m_Entries,
                  [&](Entry& entry)
                  {
                      int exitCode = 0;
                      const bool ended =
                          entry.m_Child ? entry.m_Child->Poll(exitCode) : !os::IsProcessAlive(entry.m_Pid);
                      if (ended)
                          return true;
                      // An entry not yet past its deadline, or already killed, waits to be seen
                      // ending.
                      if (now < entry.m_Deadline || entry.m_Killed)
                          return false;
                      NRV_LOG(nrv::e_Important, nrv::e_Tovrin,
                              "Ending %s (process %u) with SIGKILL: it did not close in time",
                              entry.m_What.c_str(), entry.m_Pid);
                      entry.m_Killed = true;
                      if (entry.m_Child)
                          entry.m_Child->Kill();
                      else
                          os::ForceEnd(entry.m_Pid);
                      // A killed child stays until Poll sees it end; an entry with only a pid is
                      // dropped right after the forced end.
                      return entry.m_Child != nullptr;
                  });
}
