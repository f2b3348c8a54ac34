#pragma once

// Small text functions used across the launcher, grouped in the namespace nrv::StringUtils
// (call them as StringUtils::TrimCharacters(...) inside namespace nrv).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nrv/String.h"

namespace nrv::StringUtils
{

// The text between the first and the last character that is not in the set; empty when all are.
String TrimCharacters(std::string_view text, std::string_view set);

// Appends the separator unless the path already ends in '/' or '\'; an empty path gives the separator alone.
String EnsureTrailingSeparator(std::string_view path, char separator);

// Replaces every occurrence in place; returns how many were replaced.
size_t ReplaceCharacter(std::string& text, char find, char replacement);

// Returns the text before the first delimiter and leaves the rest in text; without a delimiter
// returns the whole text and leaves text empty.
String SplitFirst(std::string& text, char delimiter);

// Cuts text at every character of delimiters into tokens (cleared first); returns the token count.
// Without keepEmpty, runs of delimiters count as one and no empty token appears. With keepEmpty an
// empty token stands between adjacent delimiters. A trailing delimiter never adds an empty token.
size_t Tokenize(std::string_view text, std::string_view delimiters, std::vector<String>& tokens,
                bool keepEmpty = false);

// True when the whole text is one base-10 integer (leading blanks and a sign allowed).
bool IsInteger(const std::string& text);

// Parses a whole base-10 integer as a signed 32-bit value (clamped to its limits) and stores it
// as unsigned, so "-1" gives 4294967295. False, output untouched, on empty text or trailing characters.
bool ParseUnsigned(const std::string& text, uint32_t& value);

// The leading base-10 integer as atoi reads it (clamped to 32 bits); 0 when there is none.
int32_t ToInteger(const std::string& text);

String ToString(uint64_t value);

// True only for "True", "true" and "1".
bool ParseBool(std::string_view text);

// The text before the last '/' or '\'; the whole path when it holds neither.
String GetDirectoryPart(std::string_view path);

// printf "%d" with an optional width and zero padding ("%05d", "%5d", "%d").
String FormatPaddedInteger(int32_t value, uint32_t width, bool zeroPad);

// The MD5 digest of the bytes as 32 hexadecimal digits.
String MD5ToHex(const void* data, size_t size, bool upperCase);
inline String MD5ToHex(std::string_view text, bool upperCase)
{
    return MD5ToHex(text.data(), text.size(), upperCase);
}

} // namespace nrv::StringUtils
