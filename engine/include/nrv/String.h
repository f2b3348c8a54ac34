#pragma once

#include <compare>
#include <cstdarg>
#include <string>

namespace nrv
{

// The engine's 8-bit text: std::string with printf-style formatting that never truncates.
class String : public std::string
{
public:
    using std::string::string;
    String() = default;
    String(const std::string& text) : std::string(text) {}
    String(std::string&& text) : std::string(std::move(text)) {}

    String& Format(const char* pzFormat, ...) __attribute__((format(printf, 2, 3)));
    String& AppendFormat(const char* pzFormat, ...) __attribute__((format(printf, 2, 3)));
    String& FormatV(const char* pzFormat, va_list args);
};

// A null pointer compares as the empty text (the standard comparison would read through it).
bool operator==(const String& text, const char* other);
std::strong_ordering operator<=>(const String& text, const char* other);

} // namespace nrv
