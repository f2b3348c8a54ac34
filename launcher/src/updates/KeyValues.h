#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Valve's KeyValues text, as SteamCMD writes its manifests (appmanifest_*.acf, appworkshop_*.acf) and prints
// its application information: nested "key" "value" pairs and "key" { ... } blocks, quoted or bare words, the
// escapes \" \\ \n \t, // comments to the line end, and [$PLATFORM] conditions, which are read and ignored.
struct KeyValues
{
    std::string m_Key;
    std::string m_Value; // empty for a block
    bool m_IsBlock = false;
    std::vector<KeyValues> m_Children;

    // The first child of that key, compared without regard to ASCII case; null when there is none.
    const KeyValues* Find(std::string_view key) const;
    // The first child of that key anywhere below, depth first; null when there is none.
    const KeyValues* FindBelow(std::string_view key) const;
    // The value of the first child of that key that is a pair; empty when there is none.
    std::string GetValue(std::string_view key) const;
};

struct KeyValuesParse
{
    bool m_Ok = false;
    std::string m_Error; // why it failed: "unexpected end", "unmatched '}'", ...
    std::vector<KeyValues> m_Nodes;
    size_t m_End = 0; // where reading stopped
};

// Blocks nest at most this deep; deeper text is refused rather than followed.
inline constexpr size_t e_KeyValuesMaxDepth = 32;

// Every pair and block of the text. A block without its closing brace (a file or an answer cut short) fails.
KeyValuesParse ParseKeyValues(std::string_view text);
// One pair or block that starts at the offset; whatever follows it is left alone (m_End points there).
KeyValuesParse ParseKeyValuesNode(std::string_view text, size_t offset);
