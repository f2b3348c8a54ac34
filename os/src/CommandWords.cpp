/*
 * Splits a command line into words using shell-like quoting, and quotes a single word so that it
 * splits back unchanged. WordSplitter makes one pass over the text with a shared index m_At. Each
 * quote or escape handler consumes its own characters and appends them to m_Word. EndWord pushes
 * the word at each blank and at the end of the text. The complete flag becomes false when a quote
 * is still open at the end of the text. Characters such as $ and ` outside double quotes are kept
 * as they are.
 */
#include "os/CommandWords.h"

namespace os
{

namespace
{

bool IsBlank(char c)
{
    // Only these three characters separate words; a '\r' becomes part of a word.
    return c == ' ' || c == '\t' || c == '\n';
}

// Inside double quotes a backslash escapes only these; before anything else it stays.
bool IsDoubleQuoteEscape(char c)
{
    return c == '"' || c == '\\' || c == '$' || c == '`' || c == '\n';
}

class WordSplitter
{
public:
    explicit WordSplitter(std::string_view text) : m_Text(text) {}

    std::vector<std::string> Run(bool& complete)
    {
        complete = true;
        while (m_At < m_Text.size())
        {
            const char c = m_Text[m_At++];
            if (IsBlank(c))
                EndWord();
            else if (c == '\'')
                complete = SingleQuoted() && complete;
            else if (c == '"')
                complete = DoubleQuoted() && complete;
            else if (c == '\\')
                Escaped();
            else
                Add(c);
        }
        // Trailing blanks add nothing, because m_InWord is already false.
        EndWord();
        return std::move(m_Words);
    }

private:
    void Add(char c)
    {
        m_Word.push_back(c);
        m_InWord = true;
    }

    void EndWord()
    {
        // The m_InWord flag decides, not emptiness: "" yields an empty word, while a run of blanks
        // yields none.
        if (m_InWord)
            m_Words.push_back(std::move(m_Word));
        m_Word.clear();
        m_InWord = false;
    }

    bool SingleQuoted()
    {
        m_InWord = true; // '' is an empty word of its own
        size_t end = m_Text.find('\'', m_At);
        bool closed = end != std::string_view::npos;
        // An unclosed quote takes the rest of the text, so it's gives the word its with complete
        // false.
        m_Word.append(m_Text.substr(m_At, closed ? end - m_At : m_Text.npos));
        m_At = closed ? end + 1 : m_Text.size();
        return closed;
    }

    bool DoubleQuoted()
    {
        m_InWord = true;
        while (m_At < m_Text.size())
        {
            const char c = m_Text[m_At++];
            if (c == '"')
                return true;
            // "a\"b" gives a"b, but "a\xb" keeps its backslash: a\xb.
            if (c == '\\' && m_At < m_Text.size() && IsDoubleQuoteEscape(m_Text[m_At]))
            {
                if (m_Text[m_At] != '\n') // backslash and line break join two lines
                    m_Word.push_back(m_Text[m_At]);
                ++m_At;
            }
            else
                m_Word.push_back(c);
        }
        return false;
    }

    void Escaped()
    {
        if (m_At >= m_Text.size())
        {
            Add('\\'); // a backslash at the very end has nothing to escape
            return;
        }
        const char next = m_Text[m_At++];
        // Outside quotes, a backslash followed by a line break joins the lines, so ab\<newline>cd
        // gives abcd.
        if (next != '\n')
            Add(next);
    }

    std::string_view m_Text;
    // Index of the next unread character; every handler moves it forward.
    size_t m_At = 0;
    std::string m_Word;
    bool m_InWord = false;
    std::vector<std::string> m_Words;
};

} // namespace

std::vector<std::string> SplitCommandWords(std::string_view text, bool* complete)
{
    bool closed = true;
    std::vector<std::string> words = WordSplitter(text).Run(closed);
    if (complete != nullptr)
        *complete = closed;
    return words;
}

std::string QuoteCommandWord(std::string_view word)
{
    // Each ' becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'. An empty word
    // gives '', which splits back as one empty word.
    std::string quoted = "'";
    for (char c : word)
    {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted.push_back(c);
    }
    quoted.push_back('\'');
    return quoted;
}

} // namespace os
