/*
 * Reads and writes single key=value settings in an INI-style text file in the user's configuration
 * folder. GetEngineSettingsPath picks the folder from XDG_CONFIG_HOME or HOME. ReadEngineSetting
 * and WriteEngineSetting both load the whole file, split it into lines with SplitLines, and use
 * MatchKey to find the first line that sets the key. A write rebuilds the text with that line
 * replaced, or with the key appended, and stores it through WriteFileAtomically.
 */
#include "nrv/EngineSettings.h"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "nrv/IOFile.h"
#include "nrv/Log.h"

namespace nrv
{

namespace
{
std::string_view Trim(std::string_view text)
{
    // A line of only blanks and tabs yields an empty view. Trailing carriage returns are also cut,
    // so files with CRLF line ends still match.
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::vector<std::string> SplitLines(const String& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size())
    {
        // A final newline adds no empty line, and an empty text gives no lines at all.
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.emplace_back(text, start, end - start);
        start = end + 1;
    }
    return lines;
}

// Whether the line sets the key; the value goes to valueOut.
bool MatchKey(std::string_view line, std::string_view key, std::string_view& valueOut)
{
    line = Trim(line);
    // Lines starting with '#' or ';' are comments and never match.
    if (line.empty() || line[0] == '#' || line[0] == ';')
        return false;
    const size_t equals = line.find('=');
    // The key is compared exactly after trimming, so case matters. For example, "Key = v" sets
    // "Key" to "v".
    if (equals == std::string_view::npos || Trim(line.substr(0, equals)) != key)
        return false;
    valueOut = Trim(line.substr(equals + 1));
    return true;
}
} // namespace

String GetEngineSettingsPath()
{
    String folder;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG specification asks. Without HOME as well,
    // the path is empty and both callers give up.
    if (config != nullptr && config[0] == '/')
        folder = config;
    else if (home != nullptr && home[0] != '\0')
        folder = String(home) + "/.config";
    else
        return String();
    if (folder.back() != '/')
        folder += '/';
    return folder + "Halvex/Nerivane/settings.ini";
}

String ReadEngineSetting(const char* key)
{
    const String path = GetEngineSettingsPath();
    String text;
    if (key == nullptr || path.empty() || !ReadEntireFile(path, text))
        return String();
    std::string_view value;
    for (const std::string& line : SplitLines(text))
    {
        if (MatchKey(line, key, value))
            return String(std::string(value));
    }
    return String();
}

bool WriteEngineSetting(const char* key, const String& value)
{
    const String path = GetEngineSettingsPath();
    // A value with a line break is refused, because it would turn into extra lines on the next
    // read.
    if (key == nullptr || path.empty() || value.find_first_of("\r\n") != std::string::npos)
        return false;
    String text;
    // The result is not checked, so a file that does not exist yet is handled like an empty one.
    ReadEntireFile(path, text);
    String result;
    bool replaced = false;
    std::string_view oldValue;
    for (const std::string& line : SplitLines(text))
    {
        // Only the first matching line is rewritten. Later duplicates are copied unchanged, and
        // stay unseen because reads return the first match.
        if (!replaced && MatchKey(line, key, oldValue))
        {
            result += std::string(key) + "=" + value + "\n";
            replaced = true;
        }
        else
            result += line + "\n";
    }
    if (!replaced)
        result += std::string(key) + "=" + value + "\n";
    if (WriteFileAtomically(path, result.data(), result.size()))
        return true;
    NRV_LOG(e_DataError, e_Configuration, "Could not write the engine settings '%s'", path);
    return false;
}

} // namespace nrv
