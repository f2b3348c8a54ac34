/*
 * Turns SteamCMD text into build facts: the installed app manifest, the workshop manifest and
 * app_info_print output. Each reader parses with the KeyValues parser and looks keys up without
 * regard to case. Numbers go through ParseBuildNumber, so a missing or malformed value reads as
 * absent, or as a given fallback.
 */
#include "SteamManifests.h"

#include <charconv>

#include "KeyValues.h"

std::optional<uint64_t> ParseBuildNumber(std::string_view text)
{
    uint64_t value = 0;
    // Twenty digits is the most a uint64_t can need, so longer text is refused before parsing. A
    // 20-digit number above 18446744073709551615 still fails as out of range.
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "12a", " 12" and "-1" all give nothing.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

namespace
{
// The whole text as one block, so its top-level blocks are found as children.
KeyValues ReadRoot(std::string_view text)
{
    // A text that fails to parse gives a root with no children, so the readers below find nothing
    // and report the file as unread or empty.
    KeyValuesParse parse = ParseKeyValues(text);
    KeyValues root;
    root.m_IsBlock = true;
    root.m_Children = std::move(parse.m_Nodes);
    return root;
}

uint64_t NumberOr(const KeyValues& block, std::string_view key, uint64_t fallback)
{
    return ParseBuildNumber(block.GetValue(key)).value_or(fallback);
}
} // namespace

InstalledBuild ReadAppManifest(std::string_view text)
{
    InstalledBuild build;
    const KeyValues root = ReadRoot(text);
    const KeyValues* state = root.Find("AppState");
    if (!state || !state->m_IsBlock)
        return build;
    build.m_Read = true;
    build.m_BuildId = ParseBuildNumber(state->GetValue("buildid"));
    build.m_StateFlags = static_cast<uint32_t>(NumberOr(*state, "StateFlags", 0));
    // Byte counts that are missing read as 0 on both sides and count as equal. For example,
    // BytesToDownload 100 with BytesDownloaded 40 marks the install interrupted.
    const bool downloadCut = NumberOr(*state, "BytesToDownload", 0) != NumberOr(*state, "BytesDownloaded", 0);
    const bool stageCut = NumberOr(*state, "BytesToStage", 0) != NumberOr(*state, "BytesStaged", 0);
    // StateFlags 4 alone passes. A value of 6 (update required as well), or any value without the
    // 4 bit, counts as interrupted.
    build.m_Interrupted = downloadCut || stageCut || (build.m_StateFlags & e_StateUpdateRequired) != 0 ||
                          (build.m_StateFlags & e_StateFullyInstalled) == 0;
    return build;
}

std::map<std::string, InstalledItem> ReadWorkshopManifest(std::string_view text)
{
    std::map<std::string, InstalledItem> items;
    const KeyValues root = ReadRoot(text);
    const KeyValues* workshop = root.Find("AppWorkshop");
    const KeyValues* installed = workshop ? workshop->Find("WorkshopItemsInstalled") : nullptr;
    if (!installed)
        return items;
    for (const KeyValues& item : installed->m_Children)
    {
        // Only blocks whose key is a number are items; a later duplicate id overwrites the earlier
        // one.
        if (!item.m_IsBlock || !ParseBuildNumber(item.m_Key))
            continue;
        items[item.m_Key] = {NumberOr(item, "timeupdated", 0), item.GetValue("manifest")};
    }
    return items;
}

AvailableBuild ReadAvailableBuild(std::string_view output, uint32_t appId, std::string_view branch)
{
    AvailableBuild build;
    const std::string id = std::to_string(appId);
    if (output.find_first_not_of(" \t\r\n") == std::string_view::npos)
    {
        build.m_Why = "SteamCMD gave no answer";
        return build;
    }
    if (output.find("No app info for AppID") != std::string_view::npos)
    {
        build.m_Why = "SteamCMD had no information on app " + id;
        return build;
    }
    // The block starts with the quoted id and its brace; the same id may stand elsewhere as a value.
    const std::string quoted = "\"" + id + "\"";
    // The quotes keep "123" from matching inside "1234". The first occurrence followed by a brace
    // decides the result, whether or not it holds the branch.
    for (size_t at = output.find(quoted); at != std::string_view::npos; at = output.find(quoted, at + 1))
    {
        const size_t brace = output.find_first_not_of(" \t\r\n", at + quoted.size());
        if (brace == std::string_view::npos || output[brace] != '{')
            continue;
        const KeyValuesParse parse = ParseKeyValuesNode(output, at);
        if (!parse.m_Ok)
        {
            build.m_Why = "SteamCMD's answer was cut short (" + parse.m_Error + ")";
            return build;
        }
        // The branches block is searched for anywhere inside the application block, and the branch
        // name matches regardless of case.
        const KeyValues* branches = parse.m_Nodes.front().FindBelow("branches");
        const std::string name = branch.empty() ? std::string("public") : std::string(branch);
        const KeyValues* entry = branches ? branches->Find(name) : nullptr;
        build.m_BuildId = entry ? ParseBuildNumber(entry->GetValue("buildid")) : std::nullopt;
        if (!build.m_BuildId)
            build.m_Why = "SteamCMD's answer has no build for the branch '" + name + "'";
        return build;
    }
    // Its banner and the login lines, but no application block: the answer scripted runs often lack.
    build.m_Why = "SteamCMD gave no answer";
    return build;
}
