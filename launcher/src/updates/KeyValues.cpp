/*
 * Parses Valve KeyValues text into a tree of KeyValues nodes. Reader hands out one token at a time
 * and holds the offset, the last word read and the first error. ReadList reads a run of pairs and
 * ReadBody reads what follows a key; the two call each other and carry the nesting depth down.
 * ParseKeyValues reads a whole text, and ParseKeyValuesNode reads one node from an offset.
 */
#include "KeyValues.h"

#include <algorithm>
#include <cctype>

namespace
{

bool SameKey(std::string_view a, std::string_view b)
{
    // The casts to unsigned char keep std::tolower defined for bytes above 127. Lengths are
    // compared first, so std::equal never reads past b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) {
                                                  return std::tolower(static_cast<unsigned char>(x)) ==
                                                         std::tolower(static_cast<unsigned char>(y));
                                              });
}

enum class Token
{
    e_End,
    e_Text,
    e_Open,
    e_Close,
    e_Condition,
    e_Bad,
};

class Reader
{
public:
    explicit Reader(std::string_view text, size_t at) : m_Text(text), m_At(at) {}

    // The next token; a text token's words are in m_Word.
    Token Next()
    {
        SkipBlanksAndComments();
        if (m_At >= m_Text.size())
            return Token::e_End;
        const char c = m_Text[m_At];
        if (c == '{' || c == '}')
        {
            ++m_At;
            return c == '{' ? Token::e_Open : Token::e_Close;
        }
        if (c == '[')
            return ReadCondition();
        if (c == '"')
            return ReadQuoted();
        m_Word.clear();
        // A bare word runs until a blank, a brace or a quote. A '[' or '//' inside it stays part
        // of the word; only a token that starts with '[' is a condition.
        while (m_At < m_Text.size() && !IsBlank(m_Text[m_At]) && m_Text[m_At] != '{' && m_Text[m_At] != '}' &&
               m_Text[m_At] != '"')
            m_Word += m_Text[m_At++];
        return Token::e_Text;
    }

    size_t GetOffset() const { return m_At; }
    std::string m_Word;
    std::string m_Error;

private:
    static bool IsBlank(char c)
    {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
    }

    void SkipBlanksAndComments()
    {
        while (m_At < m_Text.size())
        {
            if (IsBlank(m_Text[m_At]))
                ++m_At;
            else if (m_Text.compare(m_At, 2, "//") == 0)
            {
                const size_t end = m_Text.find('\n', m_At);
                // A comment on the last line without a newline ends the text.
                m_At = end == std::string_view::npos ? m_Text.size() : end + 1;
            }
            else
                break;
        }
    }

    Token ReadQuoted()
    {
        m_Word.clear();
        for (size_t at = m_At + 1; at < m_Text.size(); ++at)
        {
            const char c = m_Text[at];
            if (c == '"')
            {
                m_At = at + 1;
                return Token::e_Text;
            }
            // An escape takes the next character: n and t become newline and tab, and any other
            // character stands for itself, so an escaped quote or backslash gives that character.
            // A backslash as the very last character is kept as it is, and the missing closing
            // quote then fails.
            if (c == '\\' && at + 1 < m_Text.size())
            {
                const char next = m_Text[++at];
                m_Word += next == 'n' ? '\n' : next == 't' ? '\t' : next;
                continue;
            }
            m_Word += c;
        }
        m_Error = "a quoted text without its end";
        m_At = m_Text.size();
        return Token::e_Bad;
    }

    Token ReadCondition()
    {
        // Everything up to the first ']' is skipped unread, quotes and line ends included.
        const size_t end = m_Text.find(']', m_At);
        if (end == std::string_view::npos)
        {
            m_Error = "a condition without its ']'";
            m_At = m_Text.size();
            return Token::e_Bad;
        }
        m_At = end + 1;
        return Token::e_Condition;
    }

    std::string_view m_Text;
    size_t m_At;
};

// Reads what follows a key: a value or a block. A condition after either is skipped.
bool ReadBody(Reader& reader, KeyValues& node, size_t depth);

// Reads pairs and blocks until the closing brace (inBlock) or the end of the text.
bool ReadList(Reader& reader, std::vector<KeyValues>& nodes, size_t depth, bool inBlock)
{
    for (;;)
    {
        const Token token = reader.Next();
        if (token == Token::e_End)
        {
            // Running out of text is success only at the top level; inside a block it means the
            // closing brace never came.
            if (inBlock)
                reader.m_Error = "a block without its closing '}'";
            return !inBlock;
        }
        if (token == Token::e_Close)
        {
            if (!inBlock)
                reader.m_Error = "an unmatched '}'";
            return inBlock;
        }
        if (token == Token::e_Condition)
            continue;
        if (token != Token::e_Text)
        {
            // An e_Bad token has already recorded its own error, which is kept; an e_Open here has
            // none yet.
            if (reader.m_Error.empty())
                reader.m_Error = "a '{' where a key belongs";
            return false;
        }
        KeyValues node;
        node.m_Key = std::move(reader.m_Word);
        if (!ReadBody(reader, node, depth))
            return false;
        nodes.push_back(std::move(node));
    }
}

bool ReadBody(Reader& reader, KeyValues& node, size_t depth)
{
    Token token = reader.Next();
    // Conditions between a key and its value are skipped too, as in "key" [$WIN32] "value".
    while (token == Token::e_Condition)
        token = reader.Next();
    if (token == Token::e_Text)
    {
        node.m_Value = std::move(reader.m_Word);
        return true;
    }
    if (token != Token::e_Open)
    {
        if (reader.m_Error.empty())
            reader.m_Error =
                token == Token::e_End ? "the text ends after a key" : "a '}' where a value belongs";
        return false;
    }
    // Top-level lists are depth 0 and each block adds one, so a block whose contents would sit at
    // depth 33 is refused before anything in it is read.
    if (depth + 1 > e_KeyValuesMaxDepth)
    {
        reader.m_Error = "blocks nested too deep";
        return false;
    }
    node.m_IsBlock = true;
    return ReadList(reader, node.m_Children, depth + 1, true);
}

} // namespace

const KeyValues* KeyValues::Find(std::string_view key) const
{
    for (const KeyValues& child : m_Children)
        if (SameKey(child.m_Key, key))
            return &child;
    return nullptr;
}

const KeyValues* KeyValues::FindBelow(std::string_view key) const
{
    if (const KeyValues* direct = Find(key))
        return direct;
    // All direct children are checked before any grandchild, then each child's subtree in order. A
    // match deep inside the first child therefore wins over a shallower one inside the second.
    for (const KeyValues& child : m_Children)
        if (const KeyValues* found = child.FindBelow(key))
            return found;
    return nullptr;
}

std::string KeyValues::GetValue(std::string_view key) const
{
    // Blocks with the key are passed over, so a pair of that name later in the list can still
    // answer.
    for (const KeyValues& child : m_Children)
        if (!child.m_IsBlock && SameKey(child.m_Key, key))
            return child.m_Value;
    return std::string();
}

KeyValuesParse ParseKeyValues(std::string_view text)
{
    KeyValuesParse parse;
    Reader reader(text, 0);
    parse.m_Ok = ReadList(reader, parse.m_Nodes, 0, false);
    parse.m_Error = std::move(reader.m_Error);
    parse.m_End = reader.GetOffset();
    // A failed parse keeps no partial tree, only the error and the offset where reading stopped.
    if (!parse.m_Ok)
        parse.m_Nodes.clear();
    return parse;
}

KeyValuesParse ParseKeyValuesNode(std::string_view text, size_t offset)
{
    KeyValuesParse parse;
    Reader reader(text, std::min(offset, text.size()));
    KeyValues node;
    const Token token = reader.Next();
    if (token != Token::e_Text)
        parse.m_Error = token == Token::e_End ? "no key" : "no key where one belongs";
    else
    {
        node.m_Key = std::move(reader.m_Word);
        parse.m_Ok = ReadBody(reader, node, 0);
        parse.m_Error = std::move(reader.m_Error);
    }
    if (parse.m_Ok)
        parse.m_Nodes.push_back(std::move(node));
    // On success m_End lies just after the node, so a caller can resume reading there.
    parse.m_End = reader.GetOffset();
    return parse;
}
