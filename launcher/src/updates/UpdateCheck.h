#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "AppInfoCheck.h"
#include "SteamManifests.h"
#include "WorkshopDetails.h"

// What a check needs to know of the installation, taken on the launcher's thread when the check starts.
struct UpdateCheckTarget
{
    std::string m_SteamCmd;   // the program
    std::string m_ServerRoot; // with a trailing '/'
    uint32_t m_AppId = 0;
    uint32_t m_ClientAppId = 0;      // under which Workshop items are published
    std::string m_Branch;            // empty: the public branch
    std::vector<std::string> m_Mods; // the Workshop ids of the server's mod list, in its order
    std::string m_WebApiUrl;
    std::string m_OutputFolder; // where SteamCMD's output files go
    uint32_t m_TryTimeoutMs = 50'000;
    int32_t m_WebApiTimeoutS = 20;
};

std::string GetAppManifestPath(const UpdateCheckTarget& target);
std::string GetWorkshopManifestPath(const UpdateCheckTarget& target);

// The installed side, read from SteamCMD's files (small local files).
struct InstalledState
{
    InstalledBuild m_Build;
    std::map<std::string, InstalledItem> m_Items;
};
InstalledState ReadInstalledState(const UpdateCheckTarget& target);

// One whole check: the installed state, SteamCMD's answer, and the Web API's for the mods.
struct UpdateCheckOutcome
{
    InstalledState m_Installed;
    AppInfoResult m_Available;
    bool m_ModsAsked = false; // the list holds Workshop items
    PublishedDetails m_Details;
    ModComparison m_Mods;
    // SteamCMD gave the build and, when there are mods, the Web API answered.
    bool Answered() const { return m_Available.m_BuildId.has_value() && (!m_ModsAsked || m_Details.m_Ok); }
};

// Blocks the calling thread: SteamCMD's tries, each bounded, and one bounded request to the Web API.
UpdateCheckOutcome RunUpdateCheck(const UpdateCheckTarget& target, AppInfoRemedy first,
                                  AppInfoControl& control);
