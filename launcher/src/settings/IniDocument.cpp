/*
 * Keeps one INI file's text in memory, reads it again only when its write time changes, and reads
 * or replaces single values by searching that text. A lookup finds the section header with
 * IniNeedle, then the key from there on. SetString erases the key's definitions after the first
 * header and appends a fresh header and key line at the end. Save refuses to write when the last
 * read failed or the text stopped at a zero byte, so such a file is not overwritten.
 */
#include "IniDocument.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "nrv/IOFile.h"
#include "nrv/Log.h"
#include "nrv/Paths.h"
#include "nrv/StringUtils.h"

#include "IniSearch.h"

using nrv::String;

namespace
{
// Why the text up to the first zero byte is not the whole file; empty when it is.
String DescribeNotWhole(const String& content)
{
    struct Mark
    {
        std::string_view m_Bytes;
        const char* m_Encoding;
    };
    // UTF-32 first: its little-endian mark starts like UTF-16's.
    static constexpr Mark c_Marks[] = {{std::string_view("\xFF\xFE\0\0", 4), "UTF-32 (little-endian)"},
                                       {std::string_view("\0\0\xFE\xFF", 4), "UTF-32 (big-endian)"},
                                       {std::string_view("\xFF\xFE", 2), "UTF-16 (little-endian)"},
                                       {std::string_view("\xFE\xFF", 2), "UTF-16 (big-endian)"}};
    // The marks are tried in order and the first match wins.
    for (const Mark& mark : c_Marks)
    {
        if (std::string_view(content).starts_with(mark.m_Bytes))
            return String().Format("it is %s text (it starts with a byte-order mark)", mark.m_Encoding);
    }
    // With no mark, the offset of the first zero byte is reported; an empty result means the
    // content has no zero byte.
    if (const void* zero = std::memchr(content.data(), 0, content.size()))
        return String().Format("it holds a zero byte at offset %zu of %zu bytes",
                               static_cast<size_t>(static_cast<const char*>(zero) - content.data()),
                               content.size());
    return String();
}
} // namespace

// Returns true only when new text was read. A write time of 0 clears the text without marking a
// failure. A failed read of a file that exists sets m_ReadFailed, which blocks Save.
bool IniDocument::Reload()
{
    nrv::Timestamp writeTime = nrv::GetFileWriteTime(m_Path);
    // An unchanged write time keeps the current text, including any edits not yet saved.
    if (writeTime == m_LastWriteTime)
        return false;
    // The new time is kept even when reading fails, so a broken file is not retried until it changes again.
    m_LastWriteTime = writeTime;
    String content;
    if (writeTime.m_Value == 0 || !nrv::ReadEntireFile(m_Path, content))
    {
        m_Text.clear();
        m_NotWhole.clear();
        m_ReadFailed = writeTime.m_Value != 0 && nrv::FileExists(m_Path);
        if (m_ReadFailed)
            NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "Failed reading '%s'", m_Path);
        return false;
    }
    m_ReadFailed = false;
    // Described from the full content before it is cut, so Save can refuse later.
    m_NotWhole = DescribeNotWhole(content);
    if (!m_NotWhole.empty())
        NRV_LOG(nrv::e_DataWarning, nrv::e_Tovrin, "Reading '%s' only up to its first zero byte: %s", m_Path,
                m_NotWhole);
    // The game's reader stops at a zero byte as well.
    if (const void* zero = std::memchr(content.data(), 0, content.size()))
        content.resize(static_cast<const char*>(zero) - content.data());
    m_Text = std::move(content);
    return true;
}

bool IniDocument::Save()
{
    // The second test covers a file that exists while the last Reload saw a write time of 0. It is
    // written only if its write time is the one this object's own last Save left.
    if (m_ReadFailed || (m_LastWriteTime.m_Value == 0 && nrv::FileExists(m_Path) && !IsOwnLastWrite()))
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "Not saving '%s': its current content could not be read",
                m_Path);
        return false;
    }
    if (!m_NotWhole.empty())
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin,
                "Not saving '%s': %s, so the document does not hold the whole file and saving would lose the "
                "rest",
                m_Path, m_NotWhole);
        return false;
    }
    if (!nrv::WriteFileAtomically(m_Path, m_Text.data(), m_Text.size(),
                                  m_OwnerOnly ? nrv::IOFILEFLAG_OwnerOnly : 0))
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "Failed writing '%s'", m_Path);
        return false;
    }
    // Recorded so that IsOwnLastWrite can tell this object's write apart from any other.
    m_SavedWriteTime = nrv::GetFileWriteTime(m_Path);
    return true;
}

bool IniDocument::IsOwnLastWrite() const
{
    return m_SavedWriteTime.m_Value != 0 && nrv::GetFileWriteTime(m_Path) == m_SavedWriteTime;
}

// The key is searched only from the first matching header onward. The value is the text after the
// first '=' on the key's line, trimmed of blanks and line breaks. Any miss gives an empty string.
String IniDocument::GetString(const String& section, const String& key) const
{
    size_t header = IniNeedle(section, IniNameKind::e_Header).FindIn(m_Text, 0);
    if (header == c_IniNotFound)
        return String();
    size_t definition = IniNeedle(key, IniNameKind::e_Key).FindIn(m_Text, header);
    if (definition == c_IniNotFound)
        return String();
    std::string_view line(m_Text.data() + definition, FindLineEnd(m_Text, definition) - definition);
    size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return String();
    return nrv::StringUtils::TrimCharacters(line.substr(equals + 1), " \t\r\n\v\f");
}

bool IniDocument::GetBool(const String& section, const String& key) const
{
    // A missing key hands an empty string to ParseBool.
    return nrv::StringUtils::ParseBool(GetString(section, key));
}

// An empty section or key is refused with a log. Otherwise the new definition goes at the end
// under a repeated section line, not inside the existing section.
void IniDocument::SetString(const String& section, const String& key, const String& value)
{
    if (section.empty() || key.empty())
    {
        NRV_LOG(nrv::e_CodeError, nrv::e_Tovrin, "An INI value needs a section and a key ('%s', '%s')",
                section, key);
        return;
    }
    size_t header = IniNeedle(section, IniNameKind::e_Header).FindIn(m_Text, 0);
    if (header != c_IniNotFound)
        EraseIniDefinitions(m_Text, IniNeedle(key, IniNameKind::e_Key), header);
    // A line break inside the value would start a line of its own that could redefine another key.
    String oneLine = value;
    // Example: "a\r\nb" becomes "a  b".
    std::replace_if(
        oneLine.begin(), oneLine.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    // The last line may lack its line break; the header must not join it.
    if (!m_Text.empty() && m_Text.back() != '\n' && m_Text.back() != '\r')
        m_Text += "\r\n";
    m_Text.AppendFormat("%s\r\n%s=%s\r\n", section.c_str(), key.c_str(), oneLine.c_str());
}

void IniDocument::SetBool(const String& section, const String& key, bool value)
{
    // Written with exactly this capitalisation.
    SetString(section, key, value ? "True" : "False");
}

void IniDocument::SetInteger(const String& section, const String& key, int32_t value)
{
    SetString(section, key, String().Format("%d", value));
}

void IniDocument::SetTime(const String& section, const String& key, nrv::Timestamp value)
{
    // value.m_Value is divided down to whole seconds, dropping any fraction, before the 86400 is
    // added.
    uint64_t seconds = value.m_Value / nrv::TimeSpan::e_Second + 86400;
    SetString(section, key, nrv::StringUtils::ToString(seconds));
}
