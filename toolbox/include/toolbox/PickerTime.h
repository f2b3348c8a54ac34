#pragma once

#include <cstdint>

#include "nrv/Time.h"

namespace nrv
{

// A picker holds what a calendar time record can: instants up to 2^63 ticks, at millisecond resolution.
constexpr uint64_t c_PickerMaxValue = 0x7FFF'FFFF'FFFF'FFFFULL;

constexpr bool IsPickerValue(Timestamp value)
{
    return value.m_Value <= c_PickerMaxValue;
}

constexpr Timestamp ToPickerResolution(Timestamp value)
{
    return Timestamp{value.m_Value - value.m_Value % TimeSpan::e_Millisecond};
}

// 1601-01-01 plus a time of day: how the window fills a picker from a count of seconds.
constexpr Timestamp PickerTimeOfDay(uint64_t seconds)
{
    return Timestamp{seconds * TimeSpan::e_Second};
}

constexpr uint64_t GetTimeOfDayMs(Timestamp value)
{
    return (value.m_Value % TimeSpan::e_Day) / TimeSpan::e_Millisecond;
}

// The operator changed the time in a picker: its day part stays what it was.
constexpr Timestamp ReplaceTimeOfDay(Timestamp value, uint64_t msOfDay)
{
    uint64_t day = value.m_Value - value.m_Value % TimeSpan::e_Day;
    return Timestamp{day + (msOfDay % (TimeSpan::e_Day / TimeSpan::e_Millisecond)) * TimeSpan::e_Millisecond};
}

} // namespace nrv
