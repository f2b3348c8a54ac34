/*
 * Trim and ToLower are shared text helpers, also used by the INI reader. Knobs parses key=value
 * lines into a map, and its typed getters go through Find, which checks the environment first and
 * the map second. File values count only after LoadFile or Parse has run, while environment values
 * apply at any time.
 */
#include "Knobs.h"

#include <cstdlib>

#include "Files.h"

namespace standin
{
std::string Trim(const std::string& text)
{
    // A line made only of these blanks trims to empty text.
    const char* blanks = " \t\r\n\v\f";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string ToLower(std::string text)
{
    // Only ASCII letters change, so the result does not depend on the locale.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

void Knobs::LoadFile(const std::string& path)
{
    std::string text;
    if (ReadWholeFile(path, text))
        Parse(text);
}

void Knobs::Parse(const std::string& text)
{
    size_t start = 0;
    while (start < text.size())
    {
        // Lines are split at LF only; a trailing CR is then removed by Trim.
        size_t end = text.find('\n', start);
        std::string line =
            Trim(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
        auto equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos)
            continue;
        // Keys are stored lower-cased, and Find looks the map up with the key unchanged, so only
        // lower-case keys reach file values.
        m_Values[ToLower(Trim(line.substr(0, equals)))] = Trim(line.substr(equals + 1));
    }
}

std::optional<std::string> Knobs::Find(const std::string& key) const
{
    std::string variable = m_EnvPrefix;
    for (char c : key)
        variable += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    // A variable that is set but empty still wins over the file, and the typed getters then return
    // their fallback.
    if (const char* value = std::getenv(variable.c_str()))
        return std::string(value);
    auto found = m_Values.find(key);
    if (found == m_Values.end())
        return std::nullopt;
    return found->second;
}

std::string Knobs::GetString(const std::string& key, const std::string& fallback) const
{
    return Find(key).value_or(fallback);
}

long long Knobs::GetInt(const std::string& key, long long fallback) const
{
    auto value = Find(key);
    if (!value || value->empty())
        return fallback;
    char* end = nullptr;
    long long number = std::strtoll(value->c_str(), &end, 10);
    // There is no range check here; out-of-range text is clamped by strtoll to the long long
    // limits.
    return *end == '\0' ? number : fallback;
}

double Knobs::GetDouble(const std::string& key, double fallback) const
{
    auto value = Find(key);
    if (!value || value->empty())
        return fallback;
    char* end = nullptr;
    double number = std::strtod(value->c_str(), &end);
    return *end == '\0' ? number : fallback;
}

bool Knobs::GetBool(const std::string& key, bool fallback) const
{
    auto value = Find(key);
    if (!value || value->empty())
        return fallback;
    std::string lower = ToLower(*value);
    return lower == "1" || lower == "true" || lower == "yes" || lower == "on";
}
} // namespace standin
