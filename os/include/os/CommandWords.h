#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace os
{

// Splits a command line into words by the quoting rules of the POSIX shell: blanks, tabs and line breaks
// separate words; '...' keeps everything literally; "..." keeps everything but lets a backslash escape " \ $
// ` and a line break; outside quotes a backslash takes the next character literally. Nothing is expanded:
// $VAR, ~, globs,
// ';', '|', '#' and the like stay plain characters. An unclosed quote runs to the end of the text;
// `complete`, when given, tells whether every quote was closed.
std::vector<std::string> SplitCommandWords(std::string_view text, bool* complete = nullptr);

// Quotes one word so that SplitCommandWords (and a shell) gives it back unchanged.
std::string QuoteCommandWord(std::string_view word);

} // namespace os
