/*
 * Parses INI text into a map from lower-cased section names to lower-cased keys and their values,
 * then answers typed lookups from it. Load reads a file and hands the text to Parse, and repeated
 * calls merge into the same map, with later values replacing earlier ones. Every lookup goes
 * through Find, which lower-cases both names, so callers may use any case.
 */
#include "IniFile.h"

#include <cstdlib>

#include "Files.h"
#include "Knobs.h"

namespace standin
{
bool IniFile::Load(const std::string& path)
{
    std::string text;
    if (!ReadWholeFile(path, text))
        return false;
    Parse(text);
    return true;
}

void IniFile::Parse(const std::string& text)
{
    // Key lines before the first section header have no section to go into and are skipped.
    std::map<std::string, std::string>* section = nullptr;
    size_t start = 0;
    while (start < text.size())
    {
        // Splitting at either CR or LF turns a CRLF pair into an empty line, which the blank-line
        // check then drops.
        size_t end = text.find_first_of("\r\n", start);
        std::string line =
            Trim(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']')
        {
            // operator[] creates a section the first time its name appears and returns the
            // existing one on repeats, which is how repeated headers merge.
            section = &m_Sections[ToLower(Trim(line.substr(1, line.size() - 2)))];
            continue;
        }
        auto equals = line.find('=');
        if (section == nullptr || equals == std::string::npos)
            continue;
        std::string value = Trim(line.substr(equals + 1));
        // One pair of surrounding quotes is removed, e.g. key = "a b" stores a b, while a lone
        // quote character is kept.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        (*section)[ToLower(Trim(line.substr(0, equals)))] = value;
    }
}

std::optional<std::string> IniFile::Find(const std::string& section, const std::string& key) const
{
    auto foundSection = m_Sections.find(ToLower(section));
    if (foundSection == m_Sections.end())
        return std::nullopt;
    auto foundKey = foundSection->second.find(ToLower(key));
    if (foundKey == foundSection->second.end())
        return std::nullopt;
    return foundKey->second;
}

std::string IniFile::GetString(const std::string& section, const std::string& key,
                               const std::string& fallback) const
{
    return Find(section, key).value_or(fallback);
}

long long IniFile::GetInt(const std::string& section, const std::string& key, long long fallback,
                          long long low, long long high) const
{
    auto value = Find(section, key);
    if (!value || value->empty())
        return fallback;
    char* end = nullptr;
    long long number = std::strtoll(value->c_str(), &end, 10);
    // end stops at the first non-digit, so "12x" or "1.5" gives the fallback; strtoll clamps huge
    // numbers to the long long limits, which then meet the range check.
    if (*end != '\0' || number < low || number > high)
        return fallback;
    return number;
}

bool IniFile::GetBool(const std::string& section, const std::string& key, bool fallback) const
{
    auto value = Find(section, key);
    if (!value || value->empty())
        return fallback;
    std::string lower = ToLower(*value);
    // Any non-empty value other than these four, such as "false" or "2", reads as false and not as
    // the fallback.
    return lower == "true" || lower == "1" || lower == "yes" || lower == "on";
}
} // namespace standin
