#pragma once

// Helpers that work inside a fatal-signal handler: no heap, no locks, only system calls that are safe there.

#include <cstddef>
#include <cstdint>

namespace nrv::crash
{

// Text in caller-owned storage; appending past the end is cut off, never grows.
class SafeText
{
public:
    SafeText(char* storage, size_t capacity) : m_Data(storage), m_Capacity(capacity) { Clear(); }

    void Clear();
    SafeText& Append(const char* text);
    SafeText& Append(const char* text, size_t size);
    SafeText& Append(char c);
    SafeText& AppendUnsigned(uint64_t value, unsigned minDigits = 1);
    SafeText& AppendSigned(int64_t value);
    SafeText& AppendHex(uint64_t value, unsigned minDigits = 1, bool upper = false);

    const char* c_str() const { return m_Data; }
    size_t size() const { return m_Size; }
    size_t capacity() const { return m_Capacity; }
    bool empty() const { return m_Size == 0; }
    bool IsCut() const { return m_Cut; }

private:
    char* m_Data;
    size_t m_Capacity;
    size_t m_Size = 0;
    bool m_Cut = false;
};

template <size_t N> class FixedText : public SafeText
{
public:
    FixedText() : SafeText(m_Storage, N) {}

private:
    char m_Storage[N];
};

size_t SafeLength(const char* text);
bool SafeEquals(const char* a, const char* b);
bool SafeStartsWith(const char* text, const char* prefix);
// Copies with a terminator, cutting at capacity - 1.
void SafeCopy(char* target, size_t capacity, const char* source);
// Position of needle in [data, data + size), or -1.
long SafeFind(const char* data, size_t size, const char* needle, size_t from = 0);

// Creates a new file for the owner only (mode 0600), never over an existing name nor through a planted link:
// when the name is taken, "-2", "-3", ... go before the extension, and path becomes the name used. The open
// descriptor, or -1.
int CreateNewFile(char* path, size_t capacity);

// Writes all bytes; false on an error other than an interruption.
bool WriteAll(int fd, const void* data, size_t size);

// Calls visit with each entry's name of the folder (read with getdents64, "." and ".." included) and the
// folder's own descriptor. False when the folder cannot be opened.
using FolderEntryVisit = void (*)(const char* name, int folderFd, void* context);
bool ForEachFolderEntry(const char* folder, FolderEntryVisit visit, void* context);

// UTC calendar fields of a Unix time, without the C library's time-zone machinery.
struct CivilTime
{
    unsigned m_Year, m_Month, m_Day, m_Hour, m_Minute, m_Second, m_Millisecond;
};
CivilTime CivilFromUnix(int64_t seconds, unsigned milliseconds);
// Now from the real-time clock.
CivilTime CivilNow();
int64_t MonotonicMilliseconds();
void SleepMilliseconds(unsigned milliseconds);
uint64_t CurrentThreadId();

} // namespace nrv::crash
