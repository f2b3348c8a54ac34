#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// What SteamCMD's own files and answers say about the installed and the available builds. Pure functions of
// the text, so the files can be read anywhere and the readers tested and fuzzed alone.

// appmanifest_<app id>.acf, as SteamCMD leaves it after an install.
struct InstalledBuild
{
    bool m_Read = false; // the file held an application state
    std::optional<uint64_t> m_BuildId;
    uint32_t m_StateFlags = 0;
    // The last install stopped half-way: bytes to download or to stage that never all arrived, a state that
    // asks for an update, or one that is not "fully installed".
    bool m_Interrupted = false;
};

// SteamCMD's state flags: 4 fully installed, 2 update required.
inline constexpr uint32_t e_StateFullyInstalled = 4;
inline constexpr uint32_t e_StateUpdateRequired = 2;

InstalledBuild ReadAppManifest(std::string_view text);

// One item of appworkshop_<app id>.acf's "WorkshopItemsInstalled".
struct InstalledItem
{
    uint64_t m_TimeUpdated = 0;
    std::string m_Manifest;
};
// Item id to what is installed; empty when the file is missing or unreadable.
std::map<std::string, InstalledItem> ReadWorkshopManifest(std::string_view text);

// The build of a branch read from SteamCMD's app_info_print output.
struct AvailableBuild
{
    std::optional<uint64_t> m_BuildId;
    std::string m_Why; // when unknown: what the output lacked, for the log and the status
};

// Looks for the application's block ("<app id>" followed by a brace) and reads
// depots/branches/<branch>/buildid from it; an empty branch name means "public". Output that is empty, cut
// before the block's end, says it has no information, or lacks the branch gives no build and says why.
AvailableBuild ReadAvailableBuild(std::string_view output, uint32_t appId, std::string_view branch);

// A whole non-negative number of at most 20 digits; nothing else.
std::optional<uint64_t> ParseBuildNumber(std::string_view text);
