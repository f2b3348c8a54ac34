#pragma once

#include <cstdint>
#include <map>
#include <string>

// The files SteamCMD keeps beside an installation, written as the real tool writes them, and the list of
// Workshop items that the stand-in SteamCMD and the stand-in Web API both serve.
namespace standin
{
inline constexpr const char* kServerAppId = "518262";
inline constexpr const char* kDefaultBuildId = "1000";
inline constexpr const char* kTestLiveBuildId = "1100";

// What an install leaves in steamapps/appmanifest_<app>.acf.
struct AppManifest
{
    std::string m_AppId = kServerAppId;
    std::string m_BuildId = kDefaultBuildId;
    std::string m_Branch; // empty: the public branch
};
std::string FormatAppManifest(const AppManifest& manifest);
std::string AppManifestPath(const std::string& root, const std::string& appId);
bool WriteAppManifest(const std::string& root, const AppManifest& manifest);

// One Workshop item as Steam publishes it: when it was last updated and the manifest of its content.
struct WorkshopItem
{
    uint64_t m_TimeUpdated = 0;
    std::string m_ContentFile;
};
// "ID TIME_UPDATED HCONTENT_FILE" lines; blank lines and lines starting with '#' are nothing.
std::map<std::string, WorkshopItem> ReadWorkshopItems(const std::string& path);

// steamapps/workshop/appworkshop_<app>.acf: the items installed.
std::string WorkshopManifestPath(const std::string& root, const std::string& appId);
std::map<std::string, WorkshopItem> ReadInstalledItems(const std::string& text);
std::string FormatWorkshopManifest(const std::string& appId,
                                   const std::map<std::string, WorkshopItem>& items);

// The application information SteamCMD prints for app_info_print: public and testlive branches.
std::string FormatAppInfo(const std::string& appId, const std::string& publicBuild,
                          const std::string& testLiveBuild);
} // namespace standin
