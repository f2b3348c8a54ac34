/*
 * Runs one update check: SteamCMD for the available build, then the web API for mod details when
 * mods are configured, then the installed manifests, which are compared with both. control.m_Busy
 * is cleared as soon as the SteamCMD tries end, and the mod request is skipped once a stop was
 * asked.
 */
#include "UpdateCheck.h"

#include <fstream>

namespace
{
// A manifest is a few kilobytes; anything far beyond is not one.
constexpr size_t e_MaxManifestBytes = 1 << 20;

std::string ReadSmallFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // At most 1 MiB is read. A missing file gives empty text, which the manifest readers treat as
    // unread, and a longer file cut inside a block fails to parse the same way.
    std::string text(e_MaxManifestBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}
} // namespace

std::string GetAppManifestPath(const UpdateCheckTarget& target)
{
    // m_ServerRoot is joined without a separator, so it must end in one: "/srv/game/" and app 123
    // give "/srv/game/steamapps/appmanifest_123.acf".
    return target.m_ServerRoot + "steamapps/appmanifest_" + std::to_string(target.m_AppId) + ".acf";
}

std::string GetWorkshopManifestPath(const UpdateCheckTarget& target)
{
    return target.m_ServerRoot + "steamapps/workshop/appworkshop_" + std::to_string(target.m_ClientAppId) +
           ".acf";
}

InstalledState ReadInstalledState(const UpdateCheckTarget& target)
{
    InstalledState state;
    state.m_Build = ReadAppManifest(ReadSmallFile(GetAppManifestPath(target)));
    if (!target.m_Mods.empty())
        state.m_Items = ReadWorkshopManifest(ReadSmallFile(GetWorkshopManifestPath(target)));
    return state;
}

UpdateCheckOutcome RunUpdateCheck(const UpdateCheckTarget& target, AppInfoRemedy first,
                                  AppInfoControl& control)
{
    UpdateCheckOutcome outcome;
    AppInfoRequest request;
    request.m_Program = target.m_SteamCmd;
    request.m_AppId = target.m_AppId;
    request.m_Branch = target.m_Branch;
    request.m_OutputFolder = target.m_OutputFolder;
    request.m_TryTimeoutMs = target.m_TryTimeoutMs;
    outcome.m_Available = AskAvailableBuild(request, first, control);
    control.m_Busy = false;
    outcome.m_ModsAsked = !target.m_Mods.empty();
    if (outcome.m_ModsAsked && !control.m_Stop)
        outcome.m_Details =
            FetchPublishedFileDetails(target.m_WebApiUrl, target.m_Mods, target.m_WebApiTimeoutS);
    // Read last: SteamCMD's own run may have touched the manifests.
    outcome.m_Installed = ReadInstalledState(target);
    // Mods are compared only when the details request succeeded; otherwise m_Mods keeps its
    // default.
    if (outcome.m_Details.m_Ok)
        outcome.m_Mods = CompareMods(target.m_Mods, outcome.m_Installed.m_Items, outcome.m_Details);
    return outcome;
}
