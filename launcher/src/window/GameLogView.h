#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// How far the game log has been read. The file offset is kept apart from the text shown, so the shown text
// can be bounded while the file grows without limit.
struct GameLogState
{
    uint64_t m_Size = 0;   // the file's size seen last
    uint64_t m_Offset = 0; // bytes of the file taken into the view
    uint64_t m_Device = 0; // the file seen last, to notice a new file under the same name
    uint64_t m_Inode = 0;
    bool m_RestartPending =
        false; // the file shrank or was replaced: the view starts again with its next text
};

// What one refresh adds to the view.
struct GameLogGrowth
{
    bool m_Restart = false; // empty the view before adding the text
    std::string m_Text;
};

// The newest text the view and the launcher keep of the game log.
constexpr size_t c_GameLogKeepBytes = 2 * 1024 * 1024;

// Reads what the log gained since the state. The last two bytes of the file always wait for the next refresh,
// and a UTF-8 character that the end of the read would split waits too. When more than keepBytes are new,
// only the newest keepBytes are read, from the start of a line. A missing or unreadable file changes nothing
// shown.
GameLogGrowth ReadGameLogGrowth(const std::string& path, GameLogState& state,
                                size_t keepBytes = c_GameLogKeepBytes);

// The length of the longest start of text that does not end inside a UTF-8 character.
size_t CompleteUtf8Length(std::string_view text);
