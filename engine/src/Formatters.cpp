/*
 * Turns time spans, second counts and byte counts into English text. FormatDuration goes from
 * months down through the small-unit table, writing each nonzero count and carrying the remainder.
 * The precision sets the smallest unit written, and approximate mode stops after two units.
 * FormatSeconds makes the same kind of split for a plain second count. FormatByteSize picks one
 * binary unit and prints two decimals.
 */
#include "nrv/Time.h"

#include <locale>
#include <sstream>

#include <fmt/format.h>

namespace nrv
{

namespace
{
struct DurationUnit
{
    // Length of the unit in TimeSpan ticks, used for both the division and the remainder.
    uint64_t m_Ticks;
    // The unit is written only while the requested precision compares no greater than this value.
    DurationPrecision m_ShownUpTo;
    const char* m_Singular;
    const char* m_Plural;
};

// Months and weeks are handled before these, outside the two-unit limit.
constexpr DurationUnit s_SmallUnits[] = {
    {TimeSpan::e_Day, e_DurationDay, "day", "days"},
    {TimeSpan::e_Hour, e_DurationHour, "hour", "hours"},
    {TimeSpan::e_Minute, e_DurationMinute, "minute", "minutes"},
    {TimeSpan::e_Second, e_DurationSecond, "second", "seconds"},
    {TimeSpan::e_Millisecond, e_DurationMillisecond, "millisecond", "milliseconds"},
};

void AppendUnit(String& text, uint64_t count, const char* singular, const char* plural)
{
    // ", " goes before every unit except the first.
    text.AppendFormat("%s%u %s", text.empty() ? "" : ", ", static_cast<uint32_t>(count),
                      count == 1 ? singular : plural);
}

const char* LessThanPhrase(DurationPrecision precision)
{
    switch (precision)
    {
    case e_DurationNanosecond:
        return "a nanosecond";
    case e_DurationMillisecond:
        return "a millisecond";
    case e_DurationSecond:
        return "a second";
    case e_DurationMinute:
        return "a minute";
    case e_DurationHour:
        return "an hour";
    case e_DurationDay:
        return "a day";
    case e_DurationWeek:
        return "a week";
    default:
        return "an hour";
    }
}
} // namespace

String FormatDuration(TimeSpan span, DurationPrecision precision)
{
    String text;
    uint64_t rest = span.m_Ticks;
    int shown = 0;
    // Outside approximate mode the limit of 1000 is never reached, so every unit down to the
    // precision can appear.
    const int limit = precision == e_DurationApproximate ? 2 : 1'000;
    // Months are written whenever nonzero, whatever the precision.
    if (const uint64_t months = rest / TimeSpan::e_Month; months != 0)
    {
        AppendUnit(text, months, "month", "months");
        rest %= TimeSpan::e_Month;
        ++shown;
    }
    if (precision <= e_DurationWeek)
    {
        if (const uint64_t weeks = rest / TimeSpan::e_Week; weeks != 0)
        {
            AppendUnit(text, weeks, "week", "weeks");
            rest %= TimeSpan::e_Week;
            ++shown;
        }
    }
    for (const DurationUnit& unit : s_SmallUnits)
    {
        // A zero count adds nothing and does not count toward the limit, so "1 day, 0 hours" never
        // appears.
        if (precision > unit.m_ShownUpTo || shown >= limit)
            continue;
        if (const uint64_t count = rest / unit.m_Ticks; count != 0)
        {
            AppendUnit(text, count, unit.m_Singular, unit.m_Plural);
            rest %= unit.m_Ticks;
            ++shown;
        }
    }
    if (precision <= e_DurationNanosecond && shown < limit && rest != 0)
        text.AppendFormat("%s%u %s", text.empty() ? "" : ", ", static_cast<uint32_t>(rest * 100),
                          "nanoseconds");
    // An empty text means every allowed unit had a zero count, for example a span shorter than the
    // smallest unit shown.
    if (text.empty())
        text = String("less than ") + LessThanPhrase(precision);
    return text;
}

String FormatSeconds(int64_t seconds)
{
    std::ostringstream out;
    // The classic locale keeps digit grouping out of the numbers.
    out.imbue(std::locale::classic());
    // Larger units appear only when nonzero, but seconds always appear. For example, 3661 gives "1
    // hour, 1 minute, 1 second" and 0 gives "0 seconds".
    if (const int64_t days = seconds / 86'400; days != 0)
    {
        out << days << (days == 1 ? " day, " : " days, ");
        seconds %= 86'400;
    }
    if (const int64_t hours = seconds / 3'600; hours != 0)
    {
        out << hours << (hours == 1 ? " hour, " : " hours, ");
        seconds %= 3'600;
    }
    if (const int64_t minutes = seconds / 60; minutes != 0)
    {
        out << minutes << (minutes == 1 ? " minute, " : " minutes, ");
        seconds %= 60;
    }
    out << seconds << (seconds == 1 ? " second" : " seconds");
    return String(out.str());
}

String FormatByteSize(uint64_t bytes)
{
    constexpr uint64_t e_KB = 1ULL << 10;
    constexpr uint64_t e_MB = 1ULL << 20;
    constexpr uint64_t e_GB = 1ULL << 30;
    constexpr uint64_t e_TB = 1ULL << 40;
    const double value = static_cast<double>(bytes);
    // fmt ignores the C locale, so the decimal point is always '.'.
    if (bytes < e_KB)
        return String(fmt::format("{:.2f}B", value));
    if (bytes < e_MB)
        return String(fmt::format("{:.2f}KB", value / static_cast<double>(e_KB)));
    if (bytes < e_GB)
        return String(fmt::format("{:.2f}MB", value / static_cast<double>(e_MB)));
    // Anything from 1 TiB up is shown in TB; there is no larger unit.
    if (bytes >= e_TB)
        return String(fmt::format("{:.2f}TB", value / static_cast<double>(e_TB)));
    return String(fmt::format("{:.2f}GB", value / static_cast<double>(e_GB)));
}

} // namespace nrv
