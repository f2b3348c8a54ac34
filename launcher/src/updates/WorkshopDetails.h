#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SteamManifests.h"

// The Steam Web API's ISteamRemoteStorage/GetPublishedFileDetails/v1: a form POST of the item ids, an answer
// "response.publishedfiledetails[]" of JSON objects. No key is needed.
inline constexpr const char* c_DefaultSteamWebApiUrl = "https://api.steampowered.com";
inline constexpr const char* c_PublishedFileDetailsPath = "/ISteamRemoteStorage/GetPublishedFileDetails/v1/";
// The API's result for an item it does not know (removed or never published).
inline constexpr int32_t e_ItemResultFileNotFound = 9;

// "itemcount=2&publishedfileids[0]=111&publishedfileids[1]=222"
std::string BuildPublishedFileDetailsBody(const std::vector<std::string>& ids);

struct PublishedItem
{
    std::string m_Id;
    int32_t m_Result = 0; // 1 when the item is known
    uint64_t m_TimeUpdated = 0;
    std::string m_ContentFile; // hcontent_file: the manifest of the current content
};

struct PublishedDetails
{
    bool m_Ok = false;
    std::string m_Error; // why the answer could not be read
    std::vector<PublishedItem> m_Items;
};

// Reads the answer's body; anything but a JSON object with the list is an error, never an empty list.
PublishedDetails ReadPublishedFileDetails(std::string_view body);

// How the mods of the server's list stand against the API's answer.
struct ModComparison
{
    std::vector<std::string> m_Outdated; // in the list's order
    std::vector<std::string> m_Unknown;  // the API does not know them
};

// A mod is outdated when it is not installed, when its installed manifest differs from the current content or
// when it was updated after the installed copy. Ids the answer lacks count as unknown.
ModComparison CompareMods(const std::vector<std::string>& ids,
                          const std::map<std::string, InstalledItem>& installed,
                          const PublishedDetails& details);

// Asks the API at the base address for the items, on the calling thread, within the bound.
PublishedDetails FetchPublishedFileDetails(const std::string& baseUrl, const std::vector<std::string>& ids,
                                           int32_t timeoutSeconds);
