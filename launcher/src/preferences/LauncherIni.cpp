/*
 * Keeps the settings file as a list of its lines and answers every lookup by scanning them.
 * FindHeader finds the first header with a section's name, SectionEnd finds the next header, and
 * FindKeyLine finds the first non-comment key line between the two. Getters trim and parse the
 * value they find and fall back with a log line. Setters rewrite or insert one line, so all other
 * lines, comments and spacing survive a save. Load accepts only a regular file that no other user
 * can write; Save writes all the lines back atomically.
 */
#include "LauncherIni.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include <sys/stat.h>

#include "nrv/IOFile.h"
#include "nrv/Log.h"
#include "nrv/String.h"
#include "os/WriteAccess.h"

namespace
{
constexpr size_t c_None = std::string::npos;

// Text made only of blanks gives an empty view. Otherwise both ends are cut: "  a b \r" gives "a
// b".
std::string_view Trim(std::string_view text)
{
    const char* blanks = " \t\r\n\v\f";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// tolower gets each char cast through unsigned char, because a negative char value is undefined
// for it.
bool SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y)
                      { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); });
}

// The section a header line names; empty when the line is no header.
std::string_view HeaderName(std::string_view line)
{
    // "  [ Hook A ]  " gives "Hook A". "[]" passes the bracket check but trims to empty, so it
    // counts as no header.
    line = Trim(line);
    if (line.size() < 2 || line.front() != '[' || line.back() != ']')
        return {};
    return Trim(line.substr(1, line.size() - 2));
}

bool IsComment(std::string_view line)
{
    // Blank lines count as comments too, so FindKeyLine skips them.
    line = Trim(line);
    return line.empty() || line.front() == ';' || line.front() == '#';
}
} // namespace

std::string LauncherIni::PathIn(const std::string& baseFolder)
{
    return baseFolder + "Tovrin.ini";
}

bool ParseLauncherBool(std::string_view text, bool& value)
{
    text = Trim(text);
    // Matching is on the whole trimmed word in any letter case: "Yes" and " ON " parse, "y" does
    // not. On failure value is left untouched, and GetBool relies on that for its fallback.
    for (const char* yes : {"true", "1", "yes", "on"})
        if (SameName(text, yes))
            return value = true, true;
    for (const char* no : {"false", "0", "no", "off"})
        if (SameName(text, no))
            return value = false, true;
    return false;
}

bool LauncherIni::Load(const std::string& path)
{
    m_Path = path;
    m_Error.clear();
    struct stat info = {};
    // lstat does not follow a symbolic link, so a link at path fails the regular-file test below.
    // A missing file (ENOENT) empties the lines and succeeds, so a later Save creates the file.
    if (lstat(path.c_str(), &info) != 0)
    {
        if (errno != ENOENT)
        {
            m_Error = "'" + path + "' cannot be read: " + std::strerror(errno);
            return false;
        }
        m_Lines.clear();
        return true;
    }
    if (!S_ISREG(info.st_mode))
    {
        m_Error = "'" + path + "' is not a regular file";
        return false;
    }
    // Any non-empty reason refuses the file before its content is read.
    std::string why = os::WhyOthersMayWrite(info, "it", false);
    if (!why.empty())
    {
        m_Error = "'" + path + "' is refused because " + why +
                  "; the launcher's settings hold secrets and must be its user's alone (chmod 600)";
        return false;
    }
    nrv::String content;
    if (!nrv::ReadEntireFile(path, content))
    {
        m_Error = "'" + path + "' cannot be read";
        return false;
    }
    SetContent(content);
    return true;
}

bool LauncherIni::Save()
{
    std::string text = GetContent();
    if (!nrv::WriteFileAtomically(m_Path, text.data(), text.size(), nrv::IOFILEFLAG_OwnerOnly))
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "Failed writing '%s'", m_Path);
        return false;
    }
    // An older file kept its mode through the rename's temporary file; secrets need it closed.
    chmod(m_Path.c_str(), 0600);
    return true;
}

void LauncherIni::SetContent(std::string_view text)
{
    m_Lines.clear();
    // A UTF-8 byte order mark is dropped here and is not written back by GetContent.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    // Lines are split on '\n', and one trailing '\r' is dropped, so "a\r\nb\n" gives "a" and "b".
    // A final newline adds no empty last line, because the loop stops once the text is used up;
    // "a\n\n" gives "a" and "".
    while (!text.empty())
    {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        m_Lines.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

std::string LauncherIni::GetContent() const
{
    std::string text;
    // Every line gets a '\n', so a saved file always ends in a newline and CRLF endings become LF.
    for (const std::string& line : m_Lines)
        text.append(line).push_back('\n');
    return text;
}

size_t LauncherIni::FindHeader(std::string_view section) const
{
    for (size_t i = 0; i < m_Lines.size(); ++i)
        if (std::string_view name = HeaderName(m_Lines[i]); !name.empty() && SameName(name, section))
            return i;
    return c_None;
}

size_t LauncherIni::SectionEnd(size_t header) const
{
    // A section ends at the next header, or at the end of the lines; a header line is never part
    // of the section before it.
    size_t i = header + 1;
    while (i < m_Lines.size() && HeaderName(m_Lines[i]).empty())
        ++i;
    return i;
}

size_t LauncherIni::FindKeyLine(size_t header, std::string_view key) const
{
    for (size_t i = header + 1, end = SectionEnd(header); i < end; ++i)
    {
        if (IsComment(m_Lines[i]))
            continue;
        std::string_view line = m_Lines[i];
        // A line without '=' is skipped. The key is the trimmed text before the first '='.
        size_t equals = line.find('=');
        if (equals != std::string_view::npos && SameName(Trim(line.substr(0, equals)), key))
            return i;
    }
    return c_None;
}

bool LauncherIni::Find(std::string_view section, std::string_view key, std::string& value) const
{
    size_t header = FindHeader(section);
    size_t line = header == c_None ? c_None : FindKeyLine(header, key);
    if (line == c_None)
        return false;
    std::string_view text = m_Lines[line];
    value = Trim(text.substr(text.find('=') + 1));
    return true;
}

std::string LauncherIni::GetText(std::string_view section, std::string_view key,
                                 std::string_view fallback) const
{
    std::string value;
    return Find(section, key, value) ? value : std::string(fallback);
}

int32_t LauncherIni::GetInteger(std::string_view section, std::string_view key, int32_t fallback,
                                int32_t least, int32_t most) const
{
    std::string text;
    // An empty value counts as absent and gives the fallback without a log line.
    if (!Find(section, key, text) || text.empty())
        return fallback;
    int64_t value = 0;
    // Parsing goes into int64_t, so a value beyond int32_t fails the bounds test instead of
    // overflowing. A leading '+' or any trailing text, as in "10x", fails the end test.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size() && value >= least && value <= most)
        return static_cast<int32_t>(value);
    NRV_LOG(nrv::e_DataWarning, nrv::e_Tovrin, "%s: [%s] %s=%s is not a whole number from %d to %d; using %d",
            m_Path, std::string(section), std::string(key), text, least, most, fallback);
    return fallback;
}

bool LauncherIni::GetBool(std::string_view section, std::string_view key, bool fallback) const
{
    std::string text;
    if (!Find(section, key, text) || text.empty())
        return fallback;
    bool value = fallback;
    if (ParseLauncherBool(text, value))
        return value;
    NRV_LOG(nrv::e_DataWarning, nrv::e_Tovrin, "%s: [%s] %s=%s is neither true nor false; using %s", m_Path,
            std::string(section), std::string(key), text, fallback ? "true" : "false");
    return fallback;
}

void LauncherIni::Set(std::string_view section, std::string_view key, std::string_view value)
{
    // A line break in the value would start a line of its own that could define another key.
    std::string oneLine(value);
    std::replace_if(
        oneLine.begin(), oneLine.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    // The new line uses the caller's spelling of the key and no spaces. A replaced line loses the
    // old spelling and spacing.
    std::string line = std::string(key) + "=" + oneLine;
    size_t header = FindHeader(section);
    if (header == c_None)
    {
        // A new section is placed after one blank separator line, unless the file is empty or
        // already ends in a blank line.
        if (!m_Lines.empty() && !Trim(m_Lines.back()).empty())
            m_Lines.emplace_back();
        m_Lines.push_back("[" + std::string(section) + "]");
        m_Lines.push_back(line);
        return;
    }
    if (size_t existing = FindKeyLine(header, key); existing != c_None)
    {
        m_Lines[existing] = line;
        return;
    }
    // After the section's last non-blank line, so a blank line before the next header stays there.
    size_t at = SectionEnd(header);
    while (at > header + 1 && Trim(m_Lines[at - 1]).empty())
        --at;
    m_Lines.insert(m_Lines.begin() + at, line);
}

void LauncherIni::SetInteger(std::string_view section, std::string_view key, int64_t value)
{
    Set(section, key, std::to_string(value));
}

void LauncherIni::SetBool(std::string_view section, std::string_view key, bool value)
{
    Set(section, key, value ? "true" : "false");
}

void LauncherIni::RemoveSection(std::string_view section)
{
    size_t header = FindHeader(section);
    // Only the first block of that name is removed; a later header with the same name stays.
    if (header != c_None)
        m_Lines.erase(m_Lines.begin() + header, m_Lines.begin() + SectionEnd(header));
}

std::vector<std::string> LauncherIni::GetSections() const
{
    std::vector<std::string> sections;
    // A name that heads several blocks is listed once per header.
    for (const std::string& line : m_Lines)
        if (std::string_view name = HeaderName(line); !name.empty())
            sections.emplace_back(name);
    return sections;
}
