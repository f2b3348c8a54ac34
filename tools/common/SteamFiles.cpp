/*
 * Builds and reads the text files SteamCMD keeps under steamapps, plus the plain list of Workshop
 * items. The formatters emit nested blocks of quoted keys and values separated by tabs, and
 * ReadInstalledItems reads back what FormatWorkshopManifest writes by collecting the quoted words
 * and walking them in order. WriteAppManifest creates the steamapps folder and writes through the
 * atomic file helper. Item maps are keyed by the id as text, so they are kept in string order.
 */
#include "SteamFiles.h"

#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "Files.h"

namespace standin
{
std::string AppManifestPath(const std::string& root, const std::string& appId)
{
    return WithSlash(root) + "steamapps/appmanifest_" + appId + ".acf";
}

std::string FormatAppManifest(const AppManifest& manifest)
{
    // LastUpdated is the current Unix time in seconds, so two calls can give different text.
    const std::string now = std::to_string(std::time(nullptr));
    std::string text = "\"AppState\"\n{\n";
    // Each pair is a tab, the quoted key, two tabs and the quoted value, one per line.
    auto pair = [&](const char* key, const std::string& value)
    { text += std::string("\t\"") + key + "\"\t\t\"" + value + "\"\n"; };
    pair("appid", manifest.m_AppId);
    pair("Universe", "1");
    pair("name", "Vorlund Dedicated Server");
    pair("StateFlags", "4");
    pair("installdir", "VorlundDedicatedServer");
    pair("LastUpdated", now);
    pair("SizeOnDisk", "1048576");
    pair("StagingSize", "0");
    pair("buildid", manifest.m_BuildId);
    pair("LastOwner", "0");
    pair("BytesToDownload", "524288");
    pair("BytesDownloaded", "524288");
    pair("BytesToStage", "1048576");
    pair("BytesStaged", "1048576");
    pair("TargetBuildID", manifest.m_BuildId);
    pair("AutoUpdateBehavior", "0");
    pair("AllowOtherDownloadsWhileRunning", "0");
    pair("ScheduledAutoUpdate", "0");
    // The depot manifest is the build id with a fixed suffix, built the same way as the public gid
    // in FormatAppInfo, so the two match for the same build.
    text += "\t\"InstalledDepots\"\n\t{\n\t\t\"518263\"\n\t\t{\n\t\t\t\"manifest\"\t\t\"" +
            manifest.m_BuildId + "0042\"\n\t\t\t\"size\"\t\t\"1048576\"\n\t\t}\n\t}\n";
    text += "\t\"UserConfig\"\n\t{\n";
    // The beta key goes into both config blocks only for a non-public branch; with an empty branch
    // both blocks stay empty.
    if (!manifest.m_Branch.empty())
        text += "\t\t\"BetaKey\"\t\t\"" + manifest.m_Branch + "\"\n";
    text += "\t}\n\t\"MountedConfig\"\n\t{\n";
    if (!manifest.m_Branch.empty())
        text += "\t\t\"BetaKey\"\t\t\"" + manifest.m_Branch + "\"\n";
    text += "\t}\n}\n";
    return text;
}

bool WriteAppManifest(const std::string& root, const AppManifest& manifest)
{
    // The folder comes first because WriteFileAtomic opens its temporary beside the target and
    // creates no folders.
    return MakeFolders(WithSlash(root) + "steamapps") &&
           WriteFileAtomic(AppManifestPath(root, manifest.m_AppId), FormatAppManifest(manifest), 0644);
}

std::map<std::string, WorkshopItem> ReadWorkshopItems(const std::string& path)
{
    std::map<std::string, WorkshopItem> items;
    // A missing file leaves the stream failed, so the loop never runs and an empty map is
    // returned.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream words(line);
        std::string id;
        WorkshopItem item;
        // A blank or all-space line yields no first word and is skipped, as is a line whose id
        // starts with '#'.
        if (!(words >> id) || id[0] == '#')
            continue;
        // Missing fields keep their defaults of 0 and empty; a non-numeric time fails the stream,
        // so the content file stays empty too.
        words >> item.m_TimeUpdated >> item.m_ContentFile;
        // A repeated id replaces the earlier entry.
        items[id] = item;
    }
    return items;
}

std::string WorkshopManifestPath(const std::string& root, const std::string& appId)
{
    return WithSlash(root) + "steamapps/workshop/appworkshop_" + appId + ".acf";
}

// Only what this program writes is read back: the quoted words in order.
std::map<std::string, WorkshopItem> ReadInstalledItems(const std::string& text)
{
    std::vector<std::string> words;
    // Each span between a pair of quotes becomes one word, with no escapes handled; an unmatched
    // last quote ends the scan.
    for (size_t at = text.find('"'); at != std::string::npos; at = text.find('"', at))
    {
        const size_t end = text.find('"', at + 1);
        if (end == std::string::npos)
            break;
        words.push_back(text.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    std::map<std::string, WorkshopItem> items;
    size_t at = 0;
    // Words before the installed block are skipped; when it is absent, at reaches the end and the
    // loop below does not run, giving an empty map.
    while (at < words.size() && words[at] != "WorkshopItemsInstalled")
        ++at;
    std::string current;
    // The at + 1 bound makes sure a value word follows each key whose value is consumed with ++at.
    for (++at; at + 1 < words.size() && words[at] != "WorkshopItemDetails"; ++at)
    {
        if (words[at] == "timeupdated")
            items[current].m_TimeUpdated = std::strtoull(words[++at].c_str(), nullptr, 10);
        else if (words[at] == "manifest")
            items[current].m_ContentFile = words[++at];
        else if (words[at] == "size")
            ++at;
        else
            current = words[at];
    }
    return items;
}

std::string FormatWorkshopManifest(const std::string& appId, const std::map<std::string, WorkshopItem>& items)
{
    std::string text =
        "\"AppWorkshop\"\n{\n\t\"appid\"\t\t\"" + appId +
        "\"\n\t\"SizeOnDisk\"\t\t\"4096\"\n\t\"NeedsUpdate\"\t\t\"0\"\n\t\"NeedsDownload\"\t\t\"0\"\n"
        "\t\"WorkshopItemsInstalled\"\n\t{\n";
    // Every item is written with a fixed size of 64, which ReadInstalledItems skips.
    for (const auto& [id, item] : items)
        text += "\t\t\"" + id + "\"\n\t\t{\n\t\t\t\"size\"\t\t\"64\"\n\t\t\t\"timeupdated\"\t\t\"" +
                std::to_string(item.m_TimeUpdated) + "\"\n\t\t\t\"manifest\"\t\t\"" + item.m_ContentFile +
                "\"\n\t\t}\n";
    text += "\t}\n\t\"WorkshopItemDetails\"\n\t{\n\t}\n}\n";
    return text;
}

std::string FormatAppInfo(const std::string& appId, const std::string& publicBuild,
                          const std::string& testLiveBuild)
{
    // Fixed text with the app id and the two branch build ids spliced in; the public gid uses the
    // same suffix as the depot manifest in FormatAppManifest.
    return "AppID : " + appId + ", change number : 24242424/0, last change : Tue Mar  5 04:00:12 2024\n\"" +
           appId + "\"\n{\n\t\"appid\"\t\t\"" + appId +
           "\"\n\t\"common\"\n\t{\n\t\t\"name\"\t\t\"Vorlund Dedicated "
           "Server\"\n\t\t\"type\"\t\t\"Tool\"\n\t}\n"
           "\t\"config\"\n\t{\n\t\t\"installdir\"\t\t\"VorlundDedicatedServer\"\n\t}\n"
           "\t\"depots\"\n\t{\n\t\t\"518263\"\n\t\t{\n\t\t\t\"manifests\"\n\t\t\t{"
           "\n\t\t\t\t\"public\"\n\t\t\t\t{\n"
           "\t\t\t\t\t\"gid\"\t\t\"" +
           publicBuild +
           "0042\"\n\t\t\t\t}\n\t\t\t}\n\t\t}\n"
           "\t\t\"branches\"\n\t\t{\n"
           "\t\t\t\"public\"\n\t\t\t{\n\t\t\t\t\"buildid\"\t\t\"" +
           publicBuild +
           "\"\n\t\t\t\t\"timeupdated\"\t\t\"1709611212\"\n\t\t\t}\n"
           "\t\t\t\"testlive\"\n\t\t\t{\n\t\t\t\t\"buildid\"\t\t\"" +
           testLiveBuild +
           "\"\n\t\t\t\t\"description\"\t\t\"Bleeding edge \\\"TestLive\\\" // not stable\"\n"
           "\t\t\t\t\"timeupdated\"\t\t\"1709611300\"\n\t\t\t}\n\t\t}\n\t}\n}\n";
}
} // namespace standin
