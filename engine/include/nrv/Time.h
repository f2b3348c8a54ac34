#pragma once

#include <cstddef>
#include <cstdint>

#include "nrv/String.h"

namespace nrv
{

// Lengths of time in 100-ns ticks.
struct TimeSpan
{
    uint64_t m_Ticks = 0;

    static constexpr uint64_t e_Millisecond = 10'000ULL;
    static constexpr uint64_t e_Second = 10'000'000ULL;
    static constexpr uint64_t e_Minute = 600'000'000ULL;
    static constexpr uint64_t e_Hour = 36'000'000'000ULL;
    static constexpr uint64_t e_Day = 864'000'000'000ULL;
    static constexpr uint64_t e_Week = 6'048'000'000'000ULL;
    static constexpr uint64_t e_Month = 24'192'000'000'000ULL; // 28 days

    static constexpr TimeSpan FromSeconds(uint64_t seconds) { return TimeSpan{seconds * e_Second}; }
    static constexpr TimeSpan FromMilliseconds(uint64_t ms) { return TimeSpan{ms * e_Millisecond}; }
    constexpr uint64_t ToSeconds() const { return m_Ticks / e_Second; }
    constexpr auto operator<=>(const TimeSpan&) const = default;
};

// Instants in 100-ns ticks since 1601-01-01 00:00:00 UTC.
struct Timestamp
{
    uint64_t m_Value = 0;

    static constexpr uint64_t e_UnixEpoch = 116'444'736'000'000'000ULL;

    static Timestamp Now();
    static constexpr Timestamp FromUnixSeconds(int64_t seconds)
    {
        return Timestamp{static_cast<uint64_t>(seconds) * TimeSpan::e_Second + e_UnixEpoch};
    }
    // A file system's time stamp (seconds and nanoseconds since 1970) on this scale.
    static constexpr Timestamp FromUnixTime(int64_t seconds, uint32_t nanoseconds)
    {
        return Timestamp{FromUnixSeconds(seconds).m_Value + nanoseconds / 100};
    }
    int64_t ToUnixSeconds() const { return static_cast<int64_t>(m_Value - e_UnixEpoch) / 10'000'000; }
    uint32_t GetMilliseconds() const { return static_cast<uint32_t>((m_Value % 10'000'000ULL) / 10'000ULL); }

    // Converts a UTC instant to local time in place; false (value untouched) on failure.
    static bool ToLocal(Timestamp& value);
    static bool IsSameDay(Timestamp a, Timestamp b);
    // strftime of the value, local or UTC; "(?)" when it cannot be broken down. Returns characters written.
    static size_t Format(Timestamp value, char* buffer, size_t size, const char* format, bool local);
    // "%u-%u-%u %u:%u:%u.%u" in UTC, or "N/A".
    static String ToText(Timestamp value);

    constexpr auto operator<=>(const Timestamp&) const = default;
};

constexpr Timestamp operator+(Timestamp t, TimeSpan s)
{
    return Timestamp{t.m_Value + s.m_Ticks};
}
constexpr Timestamp operator-(Timestamp t, TimeSpan s)
{
    return Timestamp{t.m_Value - s.m_Ticks};
}
constexpr TimeSpan operator-(Timestamp a, Timestamp b)
{
    return TimeSpan{a.m_Value - b.m_Value};
}
constexpr TimeSpan operator+(TimeSpan a, TimeSpan b)
{
    return TimeSpan{a.m_Ticks + b.m_Ticks};
}

// Time since the machine started.
TimeSpan GetSystemUptime();
uint64_t GetMonotonicMilliseconds();

// The smallest unit FormatDuration shows; 0 shows at most the two largest non-zero units.
enum DurationPrecision : int32_t
{
    e_DurationApproximate = 0,
    e_DurationNanosecond = 1,
    e_DurationMillisecond = 2,
    e_DurationSecond = 3,
    e_DurationMinute = 4,
    e_DurationHour = 5,
    e_DurationDay = 6,
    e_DurationWeek = 7,
};

String FormatDuration(TimeSpan span, DurationPrecision precision);
String FormatSeconds(int64_t seconds);
String FormatByteSize(uint64_t bytes);

} // namespace nrv
