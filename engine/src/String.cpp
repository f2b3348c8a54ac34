/*
 * Implements printf-style formatting into nrv::String. Format and FormatV replace the contents and
 * AppendFormat adds to them. All three report a null format to the assertion handler and return
 * the string unchanged. They share FormatInto, which formats into a 4096-byte stack buffer and
 * allocates a larger heap buffer only when the text does not fit. The comparisons with C strings
 * treat a null pointer as the empty string.
 */
#include "nrv/String.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "nrv/Assert.h"

namespace nrv
{

namespace
{
constexpr size_t e_FirstBufferSize = 4096;

// Returns true, meaning reject, after reporting the failed assertion; the caller then returns
// without touching its text.
bool RejectNullFormat(const char* pzFormat)
{
    if (pzFormat != nullptr)
        return false;
    AssertFailed("( pzFormat != NULL )", __FILE__, __LINE__);
    return true;
}

// Formats into a stack buffer first and grows by doubling, so long texts are never cut.
bool FormatInto(std::string& out, const char* pzFormat, va_list args)
{
    char stackBuffer[e_FirstBufferSize];
    va_list copy;
    // vsnprintf consumes the list it gets, and args must stay usable for the second pass, so each
    // pass works on its own copy.
    va_copy(copy, args);
    int needed = std::vsnprintf(stackBuffer, sizeof(stackBuffer), pzFormat, copy);
    va_end(copy);
    if (needed < 0)
        return false;
    // needed leaves out the terminating NUL, so a result of exactly 4096 characters does not fit
    // and goes to the heap pass.
    if (static_cast<size_t>(needed) < sizeof(stackBuffer))
    {
        out.assign(stackBuffer, static_cast<size_t>(needed));
        return true;
    }
    // The first answer already tells the length, so the doubling needs only one more pass.
    size_t size = e_FirstBufferSize;
    // The loop leaves room for the NUL. For example, needed 5000 gives 4096 then 8192, and needed
    // 8192 gives 16384.
    while (size <= static_cast<size_t>(needed))
        size *= 2;
    std::vector<char> buffer(size);
    va_copy(copy, args);
    needed = std::vsnprintf(buffer.data(), size, pzFormat, copy);
    va_end(copy);
    // A second answer that is negative, or that still does not fit, is treated as a formatting
    // error.
    if (needed < 0 || static_cast<size_t>(needed) >= size)
        return false;
    out.assign(buffer.data(), static_cast<size_t>(needed));
    return true;
}
} // namespace

String& String::FormatV(const char* pzFormat, va_list args)
{
    if (RejectNullFormat(pzFormat))
        return *this;
    std::string text;
    if (FormatInto(text, pzFormat, args))
        assign(std::move(text));
    else
        clear();
    return *this;
}

String& String::Format(const char* pzFormat, ...)
{
    va_list args;
    va_start(args, pzFormat);
    FormatV(pzFormat, args);
    va_end(args);
    return *this;
}

String& String::AppendFormat(const char* pzFormat, ...)
{
    if (RejectNullFormat(pzFormat))
        return *this;
    va_list args;
    va_start(args, pzFormat);
    std::string text;
    // On failure AppendFormat keeps the existing text unchanged, unlike FormatV, which clears it.
    if (FormatInto(text, pzFormat, args))
        append(text);
    va_end(args);
    return *this;
}

bool operator==(const String& text, const char* other)
{
    // A null pointer is equal only to an empty String.
    return other == nullptr ? text.empty() : text.compare(other) == 0;
}

std::strong_ordering operator<=>(const String& text, const char* other)
{
    // Null is ordered as "", so any non-empty String compares greater than it.
    const int order = text.compare(other == nullptr ? "" : other);
    return order < 0   ? std::strong_ordering::less
           : order > 0 ? std::strong_ordering::greater
                       : std::strong_ordering::equal;
}

} // namespace nrv
