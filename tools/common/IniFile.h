#pragma once

#include <map>
#include <optional>
#include <string>

// Reads an INI file the way the game does: a section that appears several times is one section, a later
// definition of a key replaces an earlier one, blank lines and ';' or '#' comments are nothing, and names
// compare without case. CRLF, LF and lone CR line ends all work.
namespace standin
{
class IniFile
{
public:
    // False when the file cannot be read; the file then contributes nothing.
    bool Load(const std::string& path);
    void Parse(const std::string& text);

    // Section without brackets, e.g. "URL" or "/Script/Engine.GameSession".
    std::optional<std::string> Find(const std::string& section, const std::string& key) const;
    std::string GetString(const std::string& section, const std::string& key,
                          const std::string& fallback) const;
    // The fallback when the key is missing or not a whole number within [low, high].
    long long GetInt(const std::string& section, const std::string& key, long long fallback, long long low,
                     long long high) const;
    bool GetBool(const std::string& section, const std::string& key, bool fallback) const;

private:
    std::map<std::string, std::map<std::string, std::string>> m_Sections;
};
} // namespace standin
