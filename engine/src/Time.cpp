/*
 * Converts system clock readings into the engine's Timestamp and TimeSpan ticks of 100 ns, and
 * turns timestamps into calendar text. Now adds e_UnixEpoch to the ticks since the Unix epoch, and
 * ToUnixSeconds leads back for the C library. BreakDown splits a timestamp into calendar fields
 * with localtime_r or gmtime_r, which Format and ToText then print.
 */
#include "nrv/Time.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace nrv
{

namespace
{
uint64_t TicksOf(const timespec& value)
{
    // Nanoseconds become whole ticks: a tv_nsec of 250 adds 2 ticks, and the last 50 ns are
    // dropped.
    return static_cast<uint64_t>(value.tv_sec) * TimeSpan::e_Second +
           static_cast<uint64_t>(value.tv_nsec) / 100;
}

bool BreakDown(Timestamp value, bool local, tm& out)
{
    const time_t seconds = static_cast<time_t>(value.ToUnixSeconds());
    return local ? localtime_r(&seconds, &out) != nullptr : gmtime_r(&seconds, &out) != nullptr;
}
} // namespace

Timestamp Timestamp::Now()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return Timestamp{TicksOf(now) + e_UnixEpoch};
}

bool Timestamp::ToLocal(Timestamp& value)
{
    tm local{};
    if (!BreakDown(value, true, local))
        return false;
    // tm_gmtoff counts seconds east of UTC, so an offset of +3600 adds 36,000,000,000 ticks. The
    // result shows local wall time but is still a Timestamp.
    value.m_Value += static_cast<uint64_t>(static_cast<int64_t>(local.tm_gmtoff) * 10'000'000LL);
    return true;
}

bool Timestamp::IsSameDay(Timestamp a, Timestamp b)
{
    // Whole UTC days; dividing the ticks directly cannot overflow, unlike scaling to nanoseconds first.
    return a.m_Value / TimeSpan::e_Day == b.m_Value / TimeSpan::e_Day;
}

size_t Timestamp::Format(Timestamp value, char* buffer, size_t size, const char* format, bool local)
{
    if (buffer == nullptr || size == 0 || format == nullptr)
        return 0;
    tm parts{};
    if (!BreakDown(value, local, parts))
    {
        const int written = std::snprintf(buffer, size, "(?)");
        // snprintf reports the full length even when it cuts the text, so the count is clipped to
        // what fits: with size 2 the buffer holds "(" and 1 is returned.
        return written < 0 ? 0 : std::min(static_cast<size_t>(written), size - 1);
    }
    const size_t written = std::strftime(buffer, size, format, &parts);
    // strftime returns 0 when the text does not fit, and the buffer contents are then unspecified,
    // so an empty string is forced.
    if (written == 0)
        buffer[0] = '\0';
    return written;
}

String Timestamp::ToText(Timestamp value)
{
    tm parts{};
    if (!BreakDown(value, false, parts))
        return String("N/A");
    String text;
    // Fields are not zero-padded, so a month of 3 prints as "3". tm_year counts from 1900 and
    // tm_mon from 0, hence the additions.
    text.Format("%u-%u-%u %u:%u:%u.%u", static_cast<unsigned>(parts.tm_year + 1900),
                static_cast<unsigned>(parts.tm_mon + 1), static_cast<unsigned>(parts.tm_mday),
                static_cast<unsigned>(parts.tm_hour), static_cast<unsigned>(parts.tm_min),
                static_cast<unsigned>(parts.tm_sec), value.GetMilliseconds());
    return text;
}

TimeSpan GetSystemUptime()
{
    timespec uptime{};
    // CLOCK_BOOTTIME includes time spent suspended. A failed read gives a zero span.
    if (clock_gettime(CLOCK_BOOTTIME, &uptime) != 0)
        return TimeSpan{};
    return TimeSpan{TicksOf(uptime)};
}

uint64_t GetMonotonicMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The monotonic clock ignores wall-clock changes, so differences between two readings measure
    // elapsed time.
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1'000'000;
}

} // namespace nrv
