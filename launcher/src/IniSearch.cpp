/*
 * Finds where a name is defined in INI text and erases key definitions. IniNeedle keeps the name,
 * its kind and the possible first bytes of its uppercased first character. FindIn tries the first
 * four bytes one by one, then 16-byte blocks that keep only bytes following a line break, space or
 * tab and matching a lead byte, then the short tail. Every candidate must pass IsDefinitionAt: a
 * line start, a case-insensitive match from MatchAt, then '=' for a key or the line's end
 * otherwise. EraseIniDefinitions repeats FindIn to drop each defining line in one pass.
 */
#include "IniSearch.h"

#include <algorithm>
#include <cstring>

#include "CaseMapping.h"

namespace
{

// Sixteen bytes at a time through the compiler's vector extension: plain SSE2 on x86-64, portable elsewhere.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));
constexpr size_t c_BlockSize = sizeof(Bytes16);

Bytes16 LoadBlock(const char* p)
{
    Bytes16 block;
    std::memcpy(&block, p, sizeof(block));
    return block;
}

Bytes16 Splat(uint8_t byte)
{
    Bytes16 block;
    std::memset(&block, byte, sizeof(block));
    return block;
}

Bytes16 Equal(Bytes16 block, uint8_t byte)
{
    // A vector comparison yields 0 or -1 in each lane; read back as bytes, the lanes are 0x00 or
    // 0xFF, masks that | and & combine.
    return reinterpret_cast<Bytes16>(block == Splat(byte));
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}
bool IsLineBreak(char c)
{
    return c == '\r' || c == '\n';
}

size_t SkipBlanks(std::string_view text, size_t pos)
{
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
    return pos;
}

} // namespace

size_t FindLineEnd(std::string_view text, size_t from)
{
    for (size_t pos = from; pos < text.size(); ++pos)
    {
        if (IsLineBreak(text[pos]))
            return pos;
    }
    return text.size();
}

bool IsAtLineStart(std::string_view text, size_t pos)
{
    while (pos > 0 && IsBlank(text[pos - 1]))
        --pos;
    if (pos == 0 || IsLineBreak(text[pos - 1]))
        return true;
    // Also a line start: right after the three-byte byte-order mark at the text's start, with or
    // without blanks between.
    return pos == 3 && text.substr(0, 3) == "\xEF\xBB\xBF";
}

IniNeedle::IniNeedle(std::string_view name, IniNameKind kind) : m_Name(name), m_Kind(kind)
{
    if (name.empty())
        return;
    uint32_t first = 0;
    DecodeCharacter(name.data(), name.data() + name.size(), first);
    m_LeadCount = CollectLeadBytes(ToUpperCodePoint(first), m_LeadBytes, std::size(m_LeadBytes));
    // A count beyond the array's room clears the filter: with m_LeadCount 0, every byte counts as
    // a possible start.
    if (m_LeadCount > std::size(m_LeadBytes))
        m_LeadCount = 0;
}

size_t IniNeedle::MatchAt(std::string_view text, size_t pos) const
{
    const char* textEnd = text.data() + text.size();
    const char* nameEnd = m_Name.data() + m_Name.size();
    const char* t = text.data() + pos;
    const char* n = m_Name.data();
    while (n < nameEnd)
    {
        if (t >= textEnd)
            return c_IniNotFound;
        auto a = static_cast<uint8_t>(*t);
        auto b = static_cast<uint8_t>(*n);
        // Two ASCII bytes compare directly; otherwise one whole character is decoded from each
        // side, so text and name may advance by different byte counts.
        if (a < 0x80 && b < 0x80)
        {
            if (a != b && ToUpperCodePoint(a) != ToUpperCodePoint(b))
                return c_IniNotFound;
            ++t;
            ++n;
            continue;
        }
        uint32_t textCharacter = 0, nameCharacter = 0;
        t += DecodeCharacter(t, textEnd, textCharacter);
        n += DecodeCharacter(n, nameEnd, nameCharacter);
        if (textCharacter != nameCharacter &&
            ToUpperCodePoint(textCharacter) != ToUpperCodePoint(nameCharacter))
            return c_IniNotFound;
    }
    // The end of the match in text; e.g. name "port" against "Port=1" from 0 gives 4.
    return static_cast<size_t>(t - text.data());
}

bool IniNeedle::IsDefinitionAt(std::string_view text, size_t pos) const
{
    if (!IsAtLineStart(text, pos))
        return false;
    size_t end = MatchAt(text, pos);
    if (end == c_IniNotFound)
        return false;
    end = SkipBlanks(text, end);
    // Blanks may stand between a key and its '='; for any other kind, only blanks may follow the
    // name up to the line's end.
    if (m_Kind == IniNameKind::e_Key)
        return end < text.size() && text[end] == '=';
    return end == text.size() || IsLineBreak(text[end]);
}

// Checks whole blocks for a byte that may start the name right after a line break, blank or tab; returns the
// first definition found, or c_IniNotFound with next set to where the blocks ended.
size_t IniNeedle::ScanBlocks(std::string_view text, size_t from, size_t& next) const
{
    const char* data = text.data();
    size_t pos = from;
    for (; pos + c_BlockSize <= text.size(); pos += c_BlockSize)
    {
        Bytes16 block = LoadBlock(data + pos);
        // The same bytes shifted back by one, so lane i holds the byte before pos + i; pos must
        // therefore be at least 1.
        Bytes16 before = LoadBlock(data + pos - 1);
        // Past the first four bytes, a line start needs a break or blank right before it, so no
        // other lane can begin a definition.
        Bytes16 starts = Equal(before, '\n') | Equal(before, '\r') | Equal(before, ' ') | Equal(before, '\t');
        Bytes16 leads = Splat(m_LeadCount == 0 ? 0xFF : 0);
        for (size_t i = 0; i < m_LeadCount; ++i)
            leads |= Equal(block, m_LeadBytes[i]);
        Bytes16 candidates = starts & leads;
        uint64_t halves[2];
        std::memcpy(halves, &candidates, sizeof(halves));
        // The mask read as two 64-bit words, so one test skips a block without candidates.
        if ((halves[0] | halves[1]) == 0)
            continue;
        for (size_t i = 0; i < c_BlockSize; ++i)
        {
            // Lanes are tried in order, so the earliest definition in the block wins.
            if (candidates[i] != 0 && IsDefinitionAt(text, pos + i))
                return pos + i;
        }
    }
    next = pos;
    return c_IniNotFound;
}

size_t IniNeedle::FindIn(std::string_view text, size_t from) const
{
    if (m_Name.empty())
        return c_IniNotFound;
    auto mayStart = [this](char c)
    {
        return m_LeadCount == 0 || std::find(m_LeadBytes, m_LeadBytes + m_LeadCount,
                                             static_cast<uint8_t>(c)) != m_LeadBytes + m_LeadCount;
    };
    // The first bytes go one at a time: the blocks look one byte back, and a byte-order mark may precede a
    // name.
    size_t pos = from;
    for (; pos < text.size() && pos < 4; ++pos)
    {
        if (mayStart(text[pos]) && IsDefinitionAt(text, pos))
            return pos;
    }
    // pos is both the start and the out-parameter: with no match it moves to the end of the last
    // whole block, where the tail loop resumes.
    size_t found = ScanBlocks(text, pos, pos);
    if (found != c_IniNotFound)
        return found;
    for (; pos < text.size(); ++pos)
    {
        if (mayStart(text[pos]) && IsDefinitionAt(text, pos))
            return pos;
    }
    return c_IniNotFound;
}

size_t EraseIniDefinitions(std::string& text, const IniNeedle& key, size_t from)
{
    size_t match = key.FindIn(text, from);
    size_t write = match, read = match, erased = 0;
    // Kept text moves down behind the write position; the search only looks at unmoved text after read.
    while (match != c_IniNotFound)
    {
        std::memmove(text.data() + write, text.data() + read, match - read);
        write += match - read;
        // The erased line's break stays: erasing key a in "a=1\nb=2\na=3\n" leaves "\nb=2\n\n".
        read = FindLineEnd(text, match);
        ++erased;
        match = key.FindIn(text, read);
    }
    if (erased == 0)
        return 0;
    std::memmove(text.data() + write, text.data() + read, text.size() - read);
    // The kept tail closes the last gap; the new length is write plus whatever followed read.
    text.resize(write + text.size() - read);
    return erased;
}
