/*
 * Checks the engine's text and time helpers against fixed expected outputs: String formatting and
 * comparison, the duration, second-count and byte-size formatters, Timestamp conversion to and
 * from Unix seconds and text, and the uptime and monotonic clocks. Most tests walk a table of
 * inputs and exact expected texts, and stream the input on failure so the broken row can be found.
 * The Timestamp tests tie its tick count to Unix seconds and compare local conversion against the
 * C library's own UTC offset for the same instant.
 */
#include <cstring>
#include <ctime>

#include <gtest/gtest.h>

#include "nrv/String.h"
#include "nrv/Time.h"

using namespace nrv;

TEST(StringFormat, LongTextIsNeverCut)
{
    // Lengths sit on both sides of 4096 and 8192 and well above them; the two brackets make the
    // expected size length plus 2, e.g. 4097 for 4095, and show that neither end was dropped.
    for (size_t length : {0u, 4095u, 4096u, 8191u, 8192u, 20000u})
    {
        const std::string filler(length, 'x');
        String text;
        text.Format("<%s>", filler.c_str());
        EXPECT_EQ(text.size(), length + 2);
        // AppendFormat must add to the end rather than replace, so the last three characters are
        // the closing bracket followed by 42.
        text.AppendFormat("%d", 42);
        EXPECT_EQ(text.substr(text.size() - 3), ">42");
    }
}

TEST(StringFormat, OwnTextAsArgument)
{
    String text("abc");
    // The string's own buffer is passed as both arguments, so Format has to read them before it
    // overwrites the text; the result shows the old value used twice.
    text.Format("%s-%s", text.c_str(), text.c_str());
    EXPECT_EQ(text, "abc-abc");
}

// A null char pointer compares as empty text, in either operand order, for equality and for
// ordering alike.
TEST(StringCompare, NullPointerIsTheEmptyText)
{
    const char* none = nullptr;
    const String text("abc");
    const String empty;
    EXPECT_FALSE(text == none);
    EXPECT_TRUE(text != none);
    EXPECT_FALSE(none == text);
    EXPECT_TRUE(empty == none);
    EXPECT_TRUE(none == empty);
    EXPECT_TRUE(text > none);
    // Empty is not less than null because both count as empty.
    EXPECT_FALSE(empty < none);
    EXPECT_TRUE(text == "abc");
    // Ordering is by character: abd sorts after abc at the third character.
    EXPECT_TRUE("abd" > text);
}

// One row of the duration table: the tick count, the precision handed to FormatDuration and the
// exact text expected.
struct DurationCase
{
    uint64_t m_Ticks;
    DurationPrecision m_Precision;
    const char* m_Expected;
};

TEST(FormatDuration, Table)
{
    // s is one second in ticks, so fractions such as 4 * s / 10 give sub-second inputs without
    // depending on the tick rate.
    const uint64_t s = TimeSpan::e_Second;
    // Zero units are left out and names are pluralized: 3603 s gives 1 hour, 3 seconds with no
    // minutes, and 59.9 s is cut to 59 seconds. Since 28 days is 1 month, 40 days splits as 28 + 7
    // + 5. Both approximate rows keep only their two largest units, and nanosecond precision shows
    // the 3 extra ticks as 300 nanoseconds. Precision 8 is cast in from a number outside the named
    // values.
    const DurationCase cases[] = {
        {0, e_DurationSecond, "less than a second"},
        {4 * s / 10, e_DurationSecond, "less than a second"},
        {599 * s / 10, e_DurationSecond, "59 seconds"},
        {1 * s, e_DurationSecond, "1 second"},
        {3723 * s, e_DurationSecond, "1 hour, 2 minutes, 3 seconds"},
        {3603 * s, e_DurationSecond, "1 hour, 3 seconds"},
        {7200 * s, e_DurationSecond, "2 hours"},
        {40 * TimeSpan::e_Day, e_DurationSecond, "1 month, 1 week, 5 days"},
        {28 * TimeSpan::e_Day, e_DurationSecond, "1 month"},
        {14 * TimeSpan::e_Day, e_DurationSecond, "2 weeks"},
        {TimeSpan::e_Day + 2 * TimeSpan::e_Hour + 3 * TimeSpan::e_Minute, e_DurationApproximate,
         "1 day, 2 hours"},
        {TimeSpan::e_Month + TimeSpan::e_Week + TimeSpan::e_Day, e_DurationApproximate, "1 month, 1 week"},
        {1 * s + 2 * TimeSpan::e_Millisecond + 3, e_DurationNanosecond,
         "1 second, 2 milliseconds, 300 nanoseconds"},
        {90 * s, e_DurationHour, "less than an hour"},
        {60 * TimeSpan::e_Day, static_cast<DurationPrecision>(8), "2 months"},
        {10 * TimeSpan::e_Day, static_cast<DurationPrecision>(8), "less than an hour"},
    };
    // The tick count is streamed on failure to identify the row.
    for (const DurationCase& c : cases)
        EXPECT_EQ(FormatDuration(TimeSpan{c.m_Ticks}, c.m_Precision), c.m_Expected) << c.m_Ticks;
}

// Unlike FormatDuration, zero seconds are printed once a larger unit is present while other zero
// units are dropped: 3600 gives 1 hour, 0 seconds. 90061 is 86400 + 3600 + 60 + 1.
TEST(FormatSeconds, Table)
{
    const std::pair<int64_t, const char*> cases[] = {
        {90061, "1 day, 1 hour, 1 minute, 1 second"},
        {3600, "1 hour, 0 seconds"},
        {0, "0 seconds"},
        {60, "1 minute, 0 seconds"},
        {86400, "1 day, 0 seconds"},
        {1, "1 second"},
        {2 * 86400 + 7322, "2 days, 2 hours, 2 minutes, 2 seconds"},
    };
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(FormatSeconds(seconds), expected);
}

// Each unit step divides by 1024 and prints two decimals, so 1536 gives 1.50KB; one byte below
// 2^40 stays in gigabytes and rounds to 1024.00GB.
TEST(FormatByteSize, Table)
{
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0.00B"},           {512, "512.00B"},       {1023, "1023.00B"},
        {1024, "1.00KB"},       {1536, "1.50KB"},       {1ULL << 20, "1.00MB"},
        {3221225472, "3.00GB"}, {1ULL << 40, "1.00TB"}, {(1ULL << 40) - 1, "1024.00GB"},
    };
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ(FormatByteSize(bytes), expected) << bytes;
}

TEST(Timestamp, UnixScaleAndText)
{
    const Timestamp epoch = Timestamp::FromUnixSeconds(0);
    // The Unix epoch maps to a fixed nonzero tick count, so Timestamp and Unix time have different
    // origins.
    EXPECT_EQ(epoch.m_Value, 0x019DB1DED53E8000ULL);
    // 2018-05-03 07:04:09.012 UTC
    const Timestamp t = Timestamp::FromUnixSeconds(1525331049) + TimeSpan::FromMilliseconds(12);
    // ToText prints fields without zero padding, so single-digit month, day, hour, minute and
    // second appear as one digit and 12 milliseconds as .12.
    EXPECT_EQ(Timestamp::ToText(t), "2018-5-3 7:4:9.12");
    EXPECT_EQ(t.ToUnixSeconds(), 1525331049);
    EXPECT_EQ(t.GetMilliseconds(), 12u);

    char buffer[64];
    // Format takes a strftime-style pattern and returns the number of characters written without
    // the terminator, 19 for this pattern.
    EXPECT_EQ(Timestamp::Format(t, buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S", false), 19u);
    EXPECT_STREQ(buffer, "2018-05-03 07:04:09");
}

TEST(Timestamp, FormatIntoTooSmallBufferLeavesEmptyText)
{
    char buffer[8] = "garbage";
    // Eight bytes cannot hold the ten-character date and its terminator, so Format must return 0
    // and leave the buffer empty instead of the old contents.
    EXPECT_EQ(Timestamp::Format(Timestamp::FromUnixSeconds(0), buffer, sizeof(buffer), "%Y-%m-%d", false),
              0u);
    EXPECT_STREQ(buffer, "");
}

TEST(Timestamp, SameDayIsWholeUtcDays)
{
    const Timestamp midnight = Timestamp::FromUnixSeconds(1525305600); // 2018-05-03 00:00:00
    // Days split at UTC midnight: the last tick before the next midnight is still the same day,
    // while one tick before midnight and exactly one day later are not.
    EXPECT_TRUE(Timestamp::IsSameDay(midnight, midnight + TimeSpan{TimeSpan::e_Day - 1}));
    EXPECT_FALSE(Timestamp::IsSameDay(midnight, midnight - TimeSpan{1}));
    EXPECT_FALSE(Timestamp::IsSameDay(midnight, midnight + TimeSpan{TimeSpan::e_Day}));
}

TEST(Timestamp, NowAndLocalFollowTheSystemClock)
{
    const int64_t before = static_cast<int64_t>(time(nullptr));
    const Timestamp now = Timestamp::Now();
    // Now is bracketed by two time() readings, so its whole seconds must fall in that range.
    EXPECT_GE(now.ToUnixSeconds(), before);
    EXPECT_LE(now.ToUnixSeconds(), static_cast<int64_t>(time(nullptr)));

    Timestamp local = now;
    ASSERT_TRUE(Timestamp::ToLocal(local));
    const time_t seconds = static_cast<time_t>(now.ToUnixSeconds());
    tm parts{};
    localtime_r(&seconds, &parts);
    // ToLocal adds the local UTC offset in ticks; tm_gmtoff is seconds east of UTC and 10,000,000
    // ticks make a second, and localtime_r is called on the same instant so daylight saving
    // agrees.
    EXPECT_EQ(static_cast<int64_t>(local.m_Value - now.m_Value), parts.tm_gmtoff * 10'000'000LL);
}

TEST(Clocks, UptimeAndMonotonicAdvance)
{
    // Only direction is checked: uptime is positive and a second monotonic reading is never
    // smaller than the first.
    EXPECT_GT(GetSystemUptime().m_Ticks, 0u);
    const uint64_t first = GetMonotonicMilliseconds();
    EXPECT_GE(GetMonotonicMilliseconds(), first);
}
