/*
 * Implements the crash-path helpers: bounded text in caller storage, plain string routines, file
 * creation and writing, folder listing, and clock, sleep and thread-id calls, all without heap
 * use. Every SafeText append ends in Append(text, size), which keeps the terminator and the cut
 * flag. CreateNewFile builds its retry names with a SafeText laid over the path's own buffer.
 */
#include "CrashSafe.h"

#include <cerrno>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace nrv::crash
{

void SafeText::Clear()
{
    m_Size = 0;
    m_Cut = false;
    // Storage of capacity zero has no room even for a terminator, so it is left untouched.
    if (m_Capacity > 0)
        m_Data[0] = '\0';
}

SafeText& SafeText::Append(const char* text, size_t size)
{
    // With no storage nothing is written, not even a terminator, and the cut flag stays down.
    if (m_Capacity == 0)
        return *this;
    // One byte is kept for the terminator: with capacity 8 and size 5, room is 2, so appending
    // "abcd" keeps "ab" and sets the cut flag.
    const size_t room = m_Capacity - 1 - m_Size;
    if (size > room)
    {
        size = room;
        m_Cut = true;
    }
    for (size_t i = 0; i < size; ++i)
        m_Data[m_Size + i] = text[i];
    m_Size += size;
    m_Data[m_Size] = '\0';
    return *this;
}

SafeText& SafeText::Append(const char* text)
{
    return text != nullptr ? Append(text, SafeLength(text)) : *this;
}

SafeText& SafeText::Append(char c)
{
    return Append(&c, 1);
}

SafeText& SafeText::AppendUnsigned(uint64_t value, unsigned minDigits)
{
    char digits[24];
    unsigned count = 0;
    do
    {
        // Digits come out least significant first and are reversed below: 7 with minDigits 4
        // collects "7000" and appends "0007".
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && count < sizeof(digits));
    // Padding stops at 24 digits whatever minDigits asks for.
    while (count < minDigits && count < sizeof(digits))
        digits[count++] = '0';
    char text[24];
    for (unsigned i = 0; i < count; ++i)
        text[i] = digits[count - 1 - i];
    return Append(text, count);
}

SafeText& SafeText::AppendSigned(int64_t value)
{
    if (value < 0)
    {
        Append('-');
        // Negating value + 1 avoids overflow at the lowest int64_t: -(INT64_MIN + 1) is INT64_MAX,
        // and the unsigned + 1 gives 2^63.
        return AppendUnsigned(static_cast<uint64_t>(-(value + 1)) + 1);
    }
    return AppendUnsigned(static_cast<uint64_t>(value));
}

SafeText& SafeText::AppendHex(uint64_t value, unsigned minDigits, bool upper)
{
    const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[20];
    unsigned count = 0;
    do
    {
        digits[count++] = alphabet[value & 15];
        value >>= 4;
    } while (value != 0);
    while (count < minDigits && count < sizeof(digits))
        digits[count++] = '0';
    char text[20];
    for (unsigned i = 0; i < count; ++i)
        text[i] = digits[count - 1 - i];
    return Append(text, count);
}

size_t SafeLength(const char* text)
{
    size_t size = 0;
    while (text[size] != '\0')
        ++size;
    return size;
}

bool SafeEquals(const char* a, const char* b)
{
    // Stops at the first difference or at the end of a; equal only when both end together, so "ab"
    // and "abc" differ.
    while (*a != '\0' && *a == *b)
        ++a, ++b;
    return *a == *b;
}

bool SafeStartsWith(const char* text, const char* prefix)
{
    // An empty prefix always matches; a shorter text fails at its terminator.
    while (*prefix != '\0')
    {
        if (*text++ != *prefix++)
            return false;
    }
    return true;
}

void SafeCopy(char* target, size_t capacity, const char* source)
{
    if (capacity == 0)
        return;
    size_t i = 0;
    // A null source copies as the empty string.
    for (; source != nullptr && source[i] != '\0' && i + 1 < capacity; ++i)
        target[i] = source[i];
    target[i] = '\0';
}

long SafeFind(const char* data, size_t size, const char* needle, size_t from)
{
    const size_t length = SafeLength(needle);
    // An empty needle, or data shorter than it, gives -1; a start past the end also finds nothing.
    if (length == 0 || size < length)
        return -1;
    for (size_t i = from; i + length <= size; ++i)
    {
        size_t k = 0;
        while (k < length && data[i + k] == needle[k])
            ++k;
        if (k == length)
            return static_cast<long>(i);
    }
    return -1;
}

bool WriteAll(int fd, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        const ssize_t written = write(fd, bytes, size);
        // A write interrupted before any byte is retried; a short write continues from where it
        // stopped; zero bytes written counts as failure, so the loop cannot spin.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

int CreateNewFile(char* path, size_t capacity)
{
    const size_t size = SafeLength(path);
    size_t stem = size;
    // The scan stops at the last '/', so a dot in a folder name never starts the extension:
    // "/tmp/a.b/log" has none, and its retries become "log-2" and so on.
    for (size_t at = size; at > 0 && path[at - 1] != '/'; --at)
        if (path[at - 1] == '.')
        {
            stem = at - 1;
            break;
        }
    char extension[32];
    SafeCopy(extension, sizeof(extension), path + stem);
    // Tries "/tmp/r.dmp", then "/tmp/r-2.dmp" up to "-100"; each retry rewrites the suffix after
    // the stem.
    for (unsigned attempt = 1; attempt <= 100; ++attempt)
    {
        if (attempt > 1)
        {
            path[stem] = '\0';
            SafeText name(path + stem, capacity - stem);
            name.Append('-').AppendUnsigned(attempt).Append(extension);
            // A name that no longer fits fails instead of opening a cut name.
            if (name.IsCut())
                return -1;
        }
        int fd;
        do
            fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        while (fd < 0 && errno == EINTR);
        // Any failure other than a taken name ends the attempts at once.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool ForEachFolderEntry(const char* folder, FolderEntryVisit visit, void* context)
{
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char entries[4096];
    for (;;)
    {
        // Reads batches until the kernel returns zero at the end; an error also just ends the
        // listing, and true is still returned.
        const long size = syscall(SYS_getdents64, fd, entries, sizeof(entries));
        if (size <= 0)
            break;
        for (long at = 0; at < size;)
        {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            // Records vary in size, so the offset advances by each one's own length.
            at += entry->d_reclen;
            visit(entry->d_name, fd, context);
        }
    }
    close(fd);
    return true;
}

CivilTime CivilFromUnix(int64_t seconds, unsigned milliseconds)
{
    // Days to civil date in the proleptic Gregorian calendar (H. Hinnant's algorithm).
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Division truncates toward zero, so negative times are corrected: -1 gives days 0 and rest
    // -1, which become days -1 and rest 86399, that is 1969-12-31 23:59:59.
    if (rest < 0)
    {
        rest += 86400;
        --days;
    }
    // The shifted count starts years in March, so February and its leap day end each year; January
    // and February belong to the next civil year, which the final year adds back.
    days += 719468;
    // Floor division for negative day counts; an era is 400 Gregorian years, 146097 days.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    CivilTime civil{};
    civil.m_Year = static_cast<unsigned>(year);
    civil.m_Month = static_cast<unsigned>(month);
    civil.m_Day = static_cast<unsigned>(day);
    civil.m_Hour = static_cast<unsigned>(rest / 3600);
    civil.m_Minute = static_cast<unsigned>(rest / 60 % 60);
    civil.m_Second = static_cast<unsigned>(rest % 60);
    civil.m_Millisecond = milliseconds;
    return civil;
}

CivilTime CivilNow()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Nanoseconds are truncated to whole milliseconds.
    return CivilFromUnix(now.tv_sec, static_cast<unsigned>(now.tv_nsec / 1000000));
}

int64_t MonotonicMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void SleepMilliseconds(unsigned milliseconds)
{
    timespec pause{static_cast<time_t>(milliseconds / 1000),
                   static_cast<long>(milliseconds % 1000) * 1000000};
    // After a signal nanosleep leaves the remaining time in pause, so the sleep still lasts its
    // full length.
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR)
    {
    }
}

uint64_t CurrentThreadId()
{
    // The kernel's thread id, the kind tgkill and /proc/self/task use.
    return static_cast<uint64_t>(syscall(SYS_gettid));
}

} // namespace nrv::crash
