#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "IniChunkScan.h"

// The text search of the INI document. Names match case-insensitively by characters, and only where they are
// really defined: a key at the start of a line (blanks and tabs before it allowed) followed by optional
// blanks or tabs and "="; a section header alone on its line (blanks and tabs around it allowed). So "Port"
// never matches inside "GameServerQueryPort" or inside a value, and "[URL]" inside a server name is no
// header.

constexpr size_t c_IniNotFound = std::string_view::npos;

enum class IniNameKind
{
    e_Key,
    e_Header,
};

// A name prepared for repeated scanning.
class IniNeedle
{
public:
    IniNeedle(std::string_view name, IniNameKind kind);

    // Position of the first definition at or after from, or c_IniNotFound. An empty name is never found.
    size_t FindIn(std::string_view text, size_t from) const;
    // Position just after the name when it matches at pos, else c_IniNotFound.
    size_t MatchAt(std::string_view text, size_t pos) const;

private:
    bool IsDefinitionAt(std::string_view text, size_t pos) const;
    void PrepareChunkTest();

    std::string_view m_Name;
    IniNameKind m_Kind;
    uint8_t m_LeadBytes[4] = {};
    size_t m_LeadCount = 0; // 0: every byte may start a match
    std::array<bool, 256> m_MayStart{};
    ChunkTest m_Chunk;
};

// Position of the first CR or LF at or after from, or the text's length.
size_t FindLineEnd(std::string_view text, size_t from);

// Whether pos begins a line once the blanks and tabs before it are skipped; a byte-order mark at the very
// start of the text counts as part of the line start.
bool IsAtLineStart(std::string_view text, size_t pos);

// Erases each definition of the key at or after from, from the key up to its line end; the line breaks stay,
// so every erased definition leaves its line behind. One pass, in place. Returns how many were erased.
size_t EraseIniDefinitions(std::string& text, const IniNeedle& key, size_t from);
