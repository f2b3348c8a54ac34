#include "os/Autostart.h"

#include <cstring>

#include "os/CommandWords.h"

namespace os
{

namespace
{

// Characters that force an argument of an Exec key into double quotes.
constexpr std::string_view e_ReservedCharacters = " \t\n\"'\\><~|&;$*?#()`";

bool NeedsQuotes(std::string_view word)
{
    return word.empty() || word.find_first_of(e_ReservedCharacters) != std::string_view::npos;
}

std::string QuoteArgument(std::string_view word)
{
    std::string out;
    const bool quoted = NeedsQuotes(word);
    if (quoted)
        out.push_back('"');
    for (char c : word)
    {
        if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\'))
            out.push_back('\\');
        if (c == '%')
            out.push_back('%'); // a lone '%' would start a field code
        out.push_back(c);
    }
    if (quoted)
        out.push_back('"');
    return out;
}

// Every value of a desktop entry is a string in which \s \n \t \r and \\ stand for their characters.
std::string EscapeString(std::string_view text)
{
    std::string out;
    for (char c : text)
    {
        switch (c)
        {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

std::string UnescapeString(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '\\' || i + 1 == text.size())
        {
            out.push_back(text[i]);
            continue;
        }
        const char next = text[++i];
        const char* from = "sntr\\";
        const char* to = " \n\t\r\\";
        const char* at = std::strchr(from, next);
        if (at != nullptr && next != '\0')
            out.push_back(to[at - from]);
        else
        {
            out.push_back('\\');
            out.push_back(next);
        }
    }
    return out;
}

std::string UnescapePercent(const std::string& word)
{
    std::string out;
    for (size_t i = 0; i < word.size(); ++i)
    {
        out.push_back(word[i]);
        if (word[i] == '%' && i + 1 < word.size() && word[i + 1] == '%')
            ++i;
    }
    return out;
}

} // namespace

std::string FormatDesktopExec(const std::vector<std::string>& command)
{
    std::string value;
    for (const std::string& word : command)
    {
        if (!value.empty())
            value.push_back(' ');
        value += QuoteArgument(word);
    }
    return EscapeString(value);
}

std::vector<std::string> ParseDesktopExec(std::string_view value)
{
    // Inside double quotes an Exec key escapes the same four characters as the shell does.
    std::vector<std::string> words = SplitCommandWords(UnescapeString(value));
    for (std::string& word : words)
        word = UnescapePercent(word);
    return words;
}

} // namespace os
