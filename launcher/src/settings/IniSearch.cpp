/*
 * Finds where a key or section header is really defined in INI text, and erases key definitions in
 * place. An IniNeedle decodes the first character of its name once. From it, the needle builds a
 * byte table and a chunk test for the bytes that may begin a match. FindIn uses the chunk test to
 * skip ahead, then checks each byte left with the table, MatchAt and the line rules.
 * EraseIniDefinitions repeats FindIn and MatchAt, and packs the kept text down as it goes.
 */
#include "IniSearch.h"

#include <algorithm>
#include <cstring>

#include "CaseMapping.h"
#include "IniChunkScan.h"

namespace
{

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
    // Blanks and tabs are stepped over first, so in "  Port=1" position 2 counts as a line start.
    if (pos == 0 || IsLineBreak(text[pos - 1]))
        return true;
    return pos == 3 && text.substr(0, 3) == "\xEF\xBB\xBF";
}

IniNeedle::IniNeedle(std::string_view name, IniNameKind kind) : m_Name(name), m_Kind(kind)
{
    if (name.empty())
        return;
    uint32_t first = 0;
    DecodeCharacter(name.data(), name.data() + name.size(), first);
    // A count above the array's capacity means the lead bytes do not fit. The count then falls to
    // 0, which stands for "any byte may start": the byte filter is switched off, so no match is
    // lost.
    m_LeadCount = CollectLeadBytes(ToUpperCodePoint(first), m_LeadBytes, std::size(m_LeadBytes));
    if (m_LeadCount > std::size(m_LeadBytes))
        m_LeadCount = 0;
    PrepareChunkTest();
}

void IniNeedle::PrepareChunkTest()
{
    // With no lead bytes listed, the chunk test accepts any byte and every entry of the start
    // table is set.
    m_Chunk.m_AnyByte = m_LeadCount == 0;
    for (size_t i = 0; i < m_LeadCount; ++i)
        m_MayStart[m_LeadBytes[i]] = true;
    if (m_LeadCount == 0)
    {
        m_MayStart.fill(true);
        return;
    }
    // When both cases of an ASCII letter are lead bytes, one test with the fold bit covers both.
    // For lead bytes 'P' then 'p', the bit is 0x20 and the target is 'p', which accepts both; 'p'
    // is then left out of the other bytes. Every other lead byte goes to m_OtherBytes.
    uint8_t first = m_LeadBytes[0];
    bool isLetter = (first | 0x20) >= 'a' && (first | 0x20) <= 'z';
    bool fold = isLetter && m_MayStart[first ^ 0x20];
    m_Chunk.m_FoldBit = fold ? 0x20 : 0;
    m_Chunk.m_FoldTarget = static_cast<uint8_t>(first | m_Chunk.m_FoldBit);
    for (size_t i = 1; i < m_LeadCount; ++i)
    {
        if (!fold || m_LeadBytes[i] != (first ^ 0x20))
            m_Chunk.m_OtherBytes[m_Chunk.m_OtherCount++] = m_LeadBytes[i];
    }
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
        // ASCII pairs compare byte by byte. Any other byte makes both sides decode a whole
        // character, so the matched text may have a different byte length from the name. That is
        // why the end position in the text is returned, not pos plus the name's size.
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
    // A key needs "=" after optional blanks. A header must end its line or the text, so "[URL] x"
    // is no header.
    if (m_Kind == IniNameKind::e_Key)
        return end < text.size() && text[end] == '=';
    return end == text.size() || IsLineBreak(text[end]);
}

size_t IniNeedle::FindIn(std::string_view text, size_t from) const
{
    if (m_Name.empty())
        return c_IniNotFound;
    // The first bytes go one at a time: the chunks look one byte back, and a byte-order mark may precede a
    // name.
    size_t pos = from;
    for (; pos < text.size() && pos < 4; ++pos)
    {
        if (m_MayStart[static_cast<uint8_t>(text[pos])] && IsDefinitionAt(text, pos))
            return pos;
    }
    while (pos < text.size())
    {
        // Each chunk the scan reports is checked byte by byte up to its end. The scan then carries
        // on from there.
        pos = FindCandidateChunk(text.data(), text.size(), pos, m_Chunk);
        size_t end = std::min(pos + c_ChunkSize, text.size());
        for (; pos < end; ++pos)
        {
            if (m_MayStart[static_cast<uint8_t>(text[pos])] && IsDefinitionAt(text, pos))
                return pos;
        }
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
        // The line end is looked for after the name: a name holding a line break would otherwise erase
        // nothing and be found at the same place for ever.
        read = FindLineEnd(text, key.MatchAt(text, match));
        ++erased;
        match = key.FindIn(text, read);
    }
    // With no match, write and read are both c_IniNotFound, so the text is left untouched before
    // any memmove would use them.
    if (erased == 0)
        return 0;
    // Take key "A" in "A=1\nB=2\nA=3\n". The first match erases "A=1" up to byte 3. The second
    // match moves the kept "\nB=2\n" down to 0 and erases "A=3". This final move brings the last
    // "\n" behind it, leaving "\nB=2\n\n" and returning 2.
    std::memmove(text.data() + write, text.data() + read, text.size() - read);
    text.resize(write + text.size() - read);
    return erased;
}
