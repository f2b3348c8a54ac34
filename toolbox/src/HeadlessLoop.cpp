#include "toolbox/HeadlessLoop.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "toolbox/HeadlessBackend.h"

namespace nrv
{
namespace
{

constexpr uint64_t c_StopCheckMs = 50;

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
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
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
