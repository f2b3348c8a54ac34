/*
 * Free text helpers on strings and string views: trimming, splitting, tokenizing, integer parsing,
 * padded formatting, path parts and MD5 hex digests, most returning nrv::String. The three integer
 * parsers share ParseLong32, which runs strtol in base 10 and clamps the result to the int32
 * range. They differ in how much of the text must be consumed: IsInteger and ParseUnsigned demand
 * all of it, while ToInteger takes whatever leading number strtol finds.
 */
#include "nrv/StringUtils.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "nrv/MD5.h"

namespace nrv::StringUtils
{

namespace
{
// strtol with base 10 narrowed to a signed 32-bit value, as on a platform where long has 32 bits.
int32_t ParseLong32(const std::string& text, const char** end)
{
    char* stop = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &stop, 10);
    *end = stop;
    // Where long is 64 bits, "99999999999" becomes INT32_MAX rather than wrapping.
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

bool ConsumesWholeText(const std::string& text, const char* end)
{
    // An end still at the start means no digits were read. An end short of the size means trailing
    // text follows. So "12" passes, while "12 " and "x" fail; leading blanks are skipped by
    // strtol, so " 12" passes.
    return end != text.c_str() && end == text.c_str() + text.size();
}
} // namespace

String TrimCharacters(std::string_view text, std::string_view set)
{
    // An empty text, or one made only of characters in set, gives an empty String.
    const size_t first = text.find_first_not_of(set);
    if (first == std::string_view::npos)
        return String();
    const size_t last = text.find_last_not_of(set);
    // "  ab  " trimmed of " " gives first 2 and last 3, so the length is 2 and the result is "ab".
    return String(text.substr(first, last - first + 1));
}

String EnsureTrailingSeparator(std::string_view path, char separator)
{
    String result(path);
    // Either slash counts as present, whatever separator is asked for. An empty path becomes just
    // the separator.
    if (result.empty() || (result.back() != '/' && result.back() != '\\'))
        result.push_back(separator);
    return result;
}

size_t ReplaceCharacter(std::string& text, char find, char replacement)
{
    size_t count = 0;
    for (char& c : text)
    {
        if (c == find)
        {
            c = replacement;
            ++count;
        }
    }
    return count;
}

// Cuts text at the first delimiter and returns the head, while text keeps the rest. For example,
// "a,b,c" with ',' returns "a" and leaves "b,c".
String SplitFirst(std::string& text, char delimiter)
{
    const size_t at = text.find(delimiter);
    if (at == std::string::npos)
    {
        // Without a delimiter the whole text is returned. text is cleared explicitly, because a
        // moved-from string is not guaranteed empty.
        String whole(std::move(text));
        text.clear();
        return whole;
    }
    String head(text.substr(0, at));
    text.erase(0, at + 1);
    return head;
}

size_t Tokenize(std::string_view text, std::string_view delimiters, std::vector<String>& tokens,
                bool keepEmpty)
{
    tokens.clear();
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find_first_of(delimiters, start);
        if (end == std::string_view::npos)
            end = text.size();
        // With keepEmpty false, "a,,b" gives a and b; with keepEmpty true it gives a, "" and b. A
        // trailing delimiter never yields a final empty token, because the loop ends when start
        // reaches the size.
        if (end > start || keepEmpty)
            tokens.emplace_back(text.substr(start, end - start));
        // Steps past exactly one delimiter character, so adjacent delimiters produce the empty
        // runs seen above.
        start = end + 1;
    }
    return tokens.size();
}

bool IsInteger(const std::string& text)
{
    if (text.empty())
        return false;
    const char* end = nullptr;
    ParseLong32(text, &end);
    return ConsumesWholeText(text, end);
}

bool ParseUnsigned(const std::string& text, uint32_t& value)
{
    if (text.empty())
        return false;
    const char* end = nullptr;
    const int32_t parsed = ParseLong32(text, &end);
    // value is written only when the whole text parsed.
    if (end != text.c_str() + text.size())
        return false;
    value = static_cast<uint32_t>(parsed);
    return true;
}

int32_t ToInteger(const std::string& text)
{
    const char* end = nullptr;
    // No checks are made here: "12abc" gives 12, and "abc" gives 0.
    return ParseLong32(text, &end);
}

String ToString(uint64_t value)
{
    return String(std::to_string(value));
}

bool ParseBool(std::string_view text)
{
    // Only these three spellings count; "TRUE", "yes" and everything else give false.
    return text == "True" || text == "true" || text == "1";
}

String GetDirectoryPart(std::string_view path)
{
    const size_t at = path.find_last_of("/\\");
    // "dir/file" gives "dir" and "/file" gives "". A path without a separator comes back whole.
    return String(at == std::string_view::npos ? path : path.substr(0, at));
}

String FormatPaddedInteger(int32_t value, uint32_t width, bool zeroPad)
{
    // Builds a format such as "%08d" for width 8 with zero padding. Width 0 gives plain "%d" and
    // ignores zeroPad.
    String format("%");
    if (zeroPad && width != 0)
        format += '0';
    if (width != 0)
        format += std::to_string(width);
    format += 'd';
    String text;
    text.Format(format.c_str(), value);
    return text;
}

String MD5ToHex(const void* data, size_t size, bool upperCase)
{
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    uint8_t digest[MD5::e_DigestSize];
    MD5 md5;
    md5.Update(data, size);
    md5.Finish(digest);
    String hex;
    // Two hex digits per digest byte.
    hex.reserve(2 * MD5::e_DigestSize);
    for (uint8_t byte : digest)
    {
        // The high nibble goes first, so the byte 0xAB becomes "ab" (or "AB" in upper case).
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0F]);
    }
    return hex;
}

} // namespace nrv::StringUtils
