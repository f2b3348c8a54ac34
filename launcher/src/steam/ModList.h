#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "nrv/String.h"

// The entries of a mod list: cut at commas, empty pieces skipped, ASCII white space trimmed from both ends.
std::vector<nrv::String> SplitModList(std::string_view text);

// The item id of a Steam Workshop page address ("...steamcommunity.com/...?id=123&..."). Ids are 64-bit on
// Steam, so an id above the 32-bit range is kept whole. False, and idOut 0, when the text is no such address.
bool ParseWorkshopUrl(std::string_view text, uint64_t& idOut);

// Checks every entry (a Workshop id, a page address or an existing path) and builds the list without blanks
// around the commas and with ids in place of addresses. When store is set and every entry is valid, text
// becomes that list. False at the first invalid entry; text is then untouched.
bool NormalizeModList(nrv::String& text, bool store);

// What pasting text into the mod list box inserts: the normalised text, or nothing when it holds an invalid
// entry or no text at all.
std::optional<nrv::String> FilterModListPaste(const nrv::String& text);

// The contents of modlist.txt: one pak file per line, each line ended by CR LF, and the issue text of every
// entry that is neither a Workshop id nor an existing path.
struct ModListContent
{
    nrv::String m_Text;
    nrv::String m_Issues;
};

// A Workshop id lists the pak files of its folder inside workshopFolder, in name order; a missing folder adds
// nothing.
ModListContent BuildModListContent(std::string_view modList, const nrv::String& workshopFolder);
