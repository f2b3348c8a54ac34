#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace nrv
{

// The window's periodic timers on a millisecond clock that the caller supplies.
class TimerTable
{
public:
    // Starts or restarts a timer; a period of 0 is refused.
    bool Set(int32_t timerId, uint32_t periodMs, uint64_t nowMs);
    bool Kill(int32_t timerId);
    bool Has(int32_t timerId) const { return m_Timers.count(timerId) != 0; }
    std::optional<uint32_t> GetPeriod(int32_t timerId) const;
    size_t GetCount() const { return m_Timers.size(); }

    // The earliest due time of all timers.
    std::optional<uint64_t> GetNextDue() const;
    // Takes the timer due earliest at or before nowMs (ties: the one set first) and schedules its next turn.
    // With coalesce, turns missed while the caller was late are dropped, as a window timer does.
    std::optional<int32_t> TakeDue(uint64_t nowMs, bool coalesce);

private:
    struct Timer
    {
        uint32_t m_PeriodMs = 0;
        uint64_t m_DueMs = 0;
        uint64_t m_Order = 0;
    };
    std::map<int32_t, Timer> m_Timers;
    uint64_t m_NextOrder = 0;
};

} // namespace nrv
