#include "toolbox/HeadlessLoop.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "toolbox/HeadlessBackend.h"

namespace nrv
{
namespace
{

// An idle daemon should wake only for its timers; a flag set without Wake is still seen within this time.
constexpr uint64_t c_StopCheckMs = 1000;

// Created by the first loop and kept for the life of the process, so a signal handler may always write to it.
std::atomic<int> s_WakeFd{-1};

int GetWakeFd()
{
    int fd = s_WakeFd.load();
    if (fd >= 0)
        return fd;
    const int created = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (created < 0 || s_WakeFd.compare_exchange_strong(fd, created))
        return created;
    close(created); // another loop was first
    return fd;
}

// Sleeps until the time is up or Wake was called (or a signal came); takes back any wake request. Without the
// descriptor (eventfd refused) it only sleeps.
void WaitForWake(int fd, uint64_t ms)
{
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, fd >= 0 ? 1 : 0, static_cast<int>(ms)) > 0)
    {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = read(fd, &count, sizeof(count));
    }
}

uint64_t GetSteadyMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

void HeadlessLoop::RunUntil(const std::atomic<bool>& stop)
{
    // The backend's clock continues from where it stands, so timers set before the loop keep their phase.
    const uint64_t origin = GetSteadyMs() - m_Backend.GetNowMs();
    const int wakeFd = GetWakeFd();
    while (!stop.load() && !m_Backend.IsClosed())
    {
        uint64_t now = GetSteadyMs() - origin;
        m_Backend.SetNowMs(now);
        if (auto due = m_Backend.GetTimers().TakeDue(now, true))
        {
            m_Backend.DispatchTimer(*due);
            continue;
        }
        uint64_t wait = c_StopCheckMs;
        if (auto next = m_Backend.GetTimers().GetNextDue())
            wait = std::min(wait, *next > now ? *next - now : 0);
        WaitForWake(wakeFd, wait);
    }
}

void HeadlessLoop::Wake()
{
    const int fd = s_WakeFd.load();
    if (fd < 0)
        return;
    const int savedErrno = errno;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof(one));
    errno = savedErrno;
}

size_t HeadlessLoop::AdvanceMs(uint64_t ms)
{
    const uint64_t target = m_Backend.GetNowMs() + ms;
    size_t fired = 0;
    while (!m_Backend.IsClosed())
    {
        auto next = m_Backend.GetTimers().GetNextDue();
        if (!next || *next > target)
            break;
        m_Backend.SetNowMs(std::max(*next, m_Backend.GetNowMs()));
        if (auto due = m_Backend.GetTimers().TakeDue(m_Backend.GetNowMs(), false))
            fired += m_Backend.DispatchTimer(*due) ? 1 : 0;
    }
    m_Backend.SetNowMs(std::max(target, m_Backend.GetNowMs()));
    return fired;
}

bool HeadlessLoop::FireTimer(int32_t timerId)
{
    return m_Backend.DispatchTimer(timerId);
}

} // namespace nrv
