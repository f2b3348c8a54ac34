/*
 * Keeps periodic timers by id, each with a period, its next due time in milliseconds and a
 * sequence number giving the order it was set in. The table has no clock of its own: callers pass
 * the current time to set timers and take due ones, and ask for the earliest due time to know how
 * long to sleep.
 */
#include "toolbox/TimerTable.h"

namespace nrv
{

bool TimerTable::Set(int32_t timerId, uint32_t periodMs, uint64_t nowMs)
{
    if (periodMs == 0)
        return false;
    // Setting an existing id restarts it from nowMs and gives it a new order number, so on equal
    // due times it sorts after timers set earlier.
    m_Timers[timerId] = Timer{periodMs, nowMs + periodMs, m_NextOrder++};
    return true;
}

bool TimerTable::Kill(int32_t timerId)
{
    return m_Timers.erase(timerId) != 0;
}

std::optional<uint32_t> TimerTable::GetPeriod(int32_t timerId) const
{
    auto it = m_Timers.find(timerId);
    if (it == m_Timers.end())
        return std::nullopt;
    return it->second.m_PeriodMs;
}

std::optional<uint64_t> TimerTable::GetNextDue() const
{
    std::optional<uint64_t> next;
    for (const auto& [id, timer] : m_Timers)
        if (!next || timer.m_DueMs < *next)
            next = timer.m_DueMs;
    return next;
}

// Among due timers, the earliest due time wins and ties go to the one set first. Its due time then
// moves on by one period; with coalesce, a timer still behind jumps to now plus period, so missed
// firings are dropped rather than replayed. For example, due 100, period 10, now 135 gives 110,
// which is still behind, so it becomes 145.
std::optional<int32_t> TimerTable::TakeDue(uint64_t nowMs, bool coalesce)
{
    auto best = m_Timers.end();
    for (auto it = m_Timers.begin(); it != m_Timers.end(); ++it)
    {
        const Timer& timer = it->second;
        if (timer.m_DueMs > nowMs)
            continue;
        if (best == m_Timers.end() || timer.m_DueMs < best->second.m_DueMs ||
            (timer.m_DueMs == best->second.m_DueMs && timer.m_Order < best->second.m_Order))
            best = it;
    }
    if (best == m_Timers.end())
        return std::nullopt;
    Timer& timer = best->second;
    timer.m_DueMs += timer.m_PeriodMs;
    if (coalesce && timer.m_DueMs <= nowMs)
        timer.m_DueMs = nowMs + timer.m_PeriodMs;
    return best->first;
}

} // namespace nrv
