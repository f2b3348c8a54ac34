#pragma once

// printf-style formats checked against their arguments while compiling.
//
// A function that takes `PrintfFormat<Args...> format, const Args&... args` only compiles when the format is
// a constant text whose conversions match the arguments: %d %i %u %o %x %X %c take an integer (or enum), %e
// %f %g %a take a floating-point number, %s a text (char pointer or array, std::string, nrv::String, string
// view) or another formattable class, %p a pointer; '*' width and precision take an integer; and the count
// must agree. Length modifiers (l, ll, z, ...) are accepted with any integer, as fmt converts the value.
// A mismatch stops the build in a function named after the fault, e.g. PrintfFormatArgumentIsNotAnInteger.
// A format known only at run time is passed as RuntimeFormat(text); a fault in it is found when formatting,
// and FormatPrintf then gives the format text itself instead of throwing.

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/printf.h>

namespace nrv
{

enum class PrintfFormatError
{
    e_None,
    e_TooFewArguments,
    e_TooManyArguments,
    e_IncompleteConversion, // a '%' at the end of the text
    e_UnknownConversion,
    e_WriteBackConversion, // %n
    e_NotAnInteger,
    e_NotAFloat,
    e_NotAString,
    e_NotAPointer,
};

namespace printf_detail
{
enum class ArgKind
{
    e_Integer,
    e_Float,
    e_CharPointer, // a C text: %s or %p
    e_Text,        // a string class
    e_Pointer,
    e_Other, // a class fmt may know how to format: %s only
};

template <typename T> constexpr ArgKind KindOf()
{
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_integral_v<U> || std::is_enum_v<U>)
        return ArgKind::e_Integer;
    else if constexpr (std::is_floating_point_v<U>)
        return ArgKind::e_Float;
    else if constexpr (std::is_array_v<U>)
        return std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char> ? ArgKind::e_CharPointer
                                                                               : ArgKind::e_Pointer;
    else if constexpr (std::is_pointer_v<U>)
        return std::is_same_v<std::remove_cv_t<std::remove_pointer_t<U>>, char> ? ArgKind::e_CharPointer
                                                                                : ArgKind::e_Pointer;
    else if constexpr (std::is_null_pointer_v<U>)
        return ArgKind::e_Pointer;
    else if constexpr (std::is_convertible_v<const U&, std::string_view>)
        return ArgKind::e_Text;
    else
        return ArgKind::e_Other;
}

constexpr bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

constexpr bool Contains(std::string_view set, char c)
{
    return set.find(c) != std::string_view::npos;
}

constexpr PrintfFormatError CheckArgument(char conversion, ArgKind kind)
{
    if (Contains("diouxXc", conversion))
        return kind == ArgKind::e_Integer ? PrintfFormatError::e_None : PrintfFormatError::e_NotAnInteger;
    if (Contains("eEfFgGaA", conversion))
        return kind == ArgKind::e_Float ? PrintfFormatError::e_None : PrintfFormatError::e_NotAFloat;
    if (conversion == 's')
        return kind == ArgKind::e_CharPointer || kind == ArgKind::e_Text || kind == ArgKind::e_Other
                   ? PrintfFormatError::e_None
                   : PrintfFormatError::e_NotAString;
    if (conversion == 'p')
        return kind == ArgKind::e_Pointer || kind == ArgKind::e_CharPointer
                   ? PrintfFormatError::e_None
                   : PrintfFormatError::e_NotAPointer;
    if (conversion == 'n')
        return PrintfFormatError::e_WriteBackConversion;
    return PrintfFormatError::e_UnknownConversion;
}

// Walks the format; each conversion (and each '*') takes the next argument, or the one a "%N$" names.
constexpr PrintfFormatError CheckFormat(std::string_view text, const ArgKind* kinds, size_t count)
{
    size_t next = 0;
    bool positional = false;
    auto take = [&](size_t index, char conversion) -> PrintfFormatError
    {
        if (index >= count)
            return PrintfFormatError::e_TooFewArguments;
        return CheckArgument(conversion, kinds[index]);
    };
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '%')
            continue;
        if (++i == text.size())
            return PrintfFormatError::e_IncompleteConversion;
        if (text[i] == '%')
            continue;
        size_t index = 0;
        bool indexed = false;
        size_t j = i;
        while (j < text.size() && IsDigit(text[j]))
            index = index * 10 + static_cast<size_t>(text[j++] - '0');
        if (j > i && j < text.size() && text[j] == '$' && index > 0)
        {
            indexed = positional = true;
            --index;
            i = j + 1;
        }
        while (i < text.size() && Contains("-+ #0'", text[i]))
            ++i;
        for (int part = 0; part < 2; ++part) // width, then precision
        {
            if (part == 1)
            {
                if (i >= text.size() || text[i] != '.')
                    break;
                ++i;
            }
            if (i < text.size() && text[i] == '*')
            {
                if (const PrintfFormatError error = take(next++, 'd'); error != PrintfFormatError::e_None)
                    return error;
                ++i;
            }
            while (i < text.size() && IsDigit(text[i]))
                ++i;
        }
        while (i < text.size() && Contains("hlLqjzt", text[i]))
            ++i;
        if (i == text.size())
            return PrintfFormatError::e_IncompleteConversion;
        if (const PrintfFormatError error = take(indexed ? index : next++, text[i]);
            error != PrintfFormatError::e_None)
            return error;
    }
    if (!positional && next < count)
        return PrintfFormatError::e_TooManyArguments;
    return PrintfFormatError::e_None;
}

// Called only while compiling a format that does not match: the build stops here, naming the fault.
inline void PrintfFormatHasTooFewArguments() {}
inline void PrintfFormatHasTooManyArguments() {}
inline void PrintfFormatEndsInsideAConversion() {}
inline void PrintfFormatHasAnUnknownConversion() {}
inline void PrintfFormatUsesPercentN() {}
inline void PrintfFormatArgumentIsNotAnInteger() {}
inline void PrintfFormatArgumentIsNotAFloat() {}
inline void PrintfFormatArgumentIsNotAString() {}
inline void PrintfFormatArgumentIsNotAPointer() {}

consteval void FailOn(PrintfFormatError error)
{
    switch (error)
    {
    case PrintfFormatError::e_None:
        break;
    case PrintfFormatError::e_TooFewArguments:
        PrintfFormatHasTooFewArguments();
        break;
    case PrintfFormatError::e_TooManyArguments:
        PrintfFormatHasTooManyArguments();
        break;
    case PrintfFormatError::e_IncompleteConversion:
        PrintfFormatEndsInsideAConversion();
        break;
    case PrintfFormatError::e_UnknownConversion:
        PrintfFormatHasAnUnknownConversion();
        break;
    case PrintfFormatError::e_WriteBackConversion:
        PrintfFormatUsesPercentN();
        break;
    case PrintfFormatError::e_NotAnInteger:
        PrintfFormatArgumentIsNotAnInteger();
        break;
    case PrintfFormatError::e_NotAFloat:
        PrintfFormatArgumentIsNotAFloat();
        break;
    case PrintfFormatError::e_NotAString:
        PrintfFormatArgumentIsNotAString();
        break;
    case PrintfFormatError::e_NotAPointer:
        PrintfFormatArgumentIsNotAPointer();
        break;
    }
}
} // namespace printf_detail

// Whether the format suits arguments of these types; usable while compiling and at run time.
template <typename... Args> constexpr PrintfFormatError CheckPrintfFormat(std::string_view format)
{
    constexpr printf_detail::ArgKind kinds[sizeof...(Args) + 1] = {printf_detail::KindOf<Args>()...,
                                                                   printf_detail::ArgKind::e_Other};
    return printf_detail::CheckFormat(format, kinds, sizeof...(Args));
}

// A format that is only known at run time: not checked while compiling.
struct RuntimeFormatText
{
    const char* m_Text;
};
constexpr RuntimeFormatText RuntimeFormat(const char* format)
{
    return RuntimeFormatText{format};
}

template <typename... Args> class BasicPrintfFormat
{
public:
    consteval BasicPrintfFormat(const char* format) : m_Text(format)
    {
        printf_detail::FailOn(CheckPrintfFormat<Args...>(format));
    }
    BasicPrintfFormat(RuntimeFormatText format) : m_Text(format.m_Text != nullptr ? format.m_Text : "") {}

    const char* c_str() const { return m_Text; }

private:
    const char* m_Text;
};

// The parameter type of a checked format; the arguments are deduced from the other parameters only.
template <typename... Args> using PrintfFormat = BasicPrintfFormat<std::type_identity_t<Args>...>;

// printf-style formatting that never throws: a format fmt refuses gives the format text itself.
template <typename... Args> std::string FormatPrintf(const char* format, const Args&... args)
{
    try
    {
        return fmt::sprintf(format, args...);
    }
    catch (const std::exception&)
    {
        return format;
    }
}

} // namespace nrv
