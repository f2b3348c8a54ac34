#include "SteamCmdSession.h"

#include <cstdio>
#include <ctime>

#include <unistd.h>

#include "Files.h"
#include "Install.h"
#include "Layout.h"
#include "SteamFiles.h"

namespace standin
{
std::string FindStandinBinDir(const Knobs& knobs, const std::string& ownFolder)
{
    if (auto chosen = knobs.Find("bin_dir"))
        return *chosen;
    if (HasStandinPrograms(ownFolder))
        return ownFolder;
    return STANDIN_BUILD_BIN_DIR;
}

SteamCmdSession::SteamCmdSession(const Knobs& knobs, std::string ownFolder, std::string binDir)
    : m_Knobs(knobs), m_OwnFolder(WithSlash(std::move(ownFolder))), m_BinDir(std::move(binDir))
{
    // skip_items is a comma-separated list; ids are trimmed and empty entries dropped, so " 5, ,7"
    // gives 5 and 7.
    std::string skipped = knobs.GetString("skip_items", "");
    size_t start = 0;
    // Using <= and moving start past the end on the final piece reads the text after the last
    // comma exactly once. An empty string runs once and yields nothing.
    while (start <= skipped.size())
    {
        size_t comma = skipped.find(',', start);
        std::string id =
            Trim(skipped.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!id.empty())
            m_SkippedItems.insert(id);
        start = comma == std::string::npos ? skipped.size() + 1 : comma + 1;
    }
}

int SteamCmdSession::Run(const std::vector<SteamCmdCommand>& commands)
{
    bool ok = true;
    // This first pass lets PrintAppInfo know about a +quit that appears later in the line.
    for (const SteamCmdCommand& command : commands)
        m_QuitGiven = m_QuitGiven || command.m_Name == "+quit";
    for (const SteamCmdCommand& command : commands)
    {
        // Commands after the first +quit are never run.
        if (command.m_Name == "+quit")
            break;
        if (command.m_Name == "+app_info_request")
            m_InfoRequested = true;
        else if (command.m_Name == "+app_info_update")
            m_InfoUpdated = m_InfoUpdated || (!command.m_Args.empty() && command.m_Args[0] == "1");
        else if (command.m_Name == "+app_info_print")
            PrintAppInfo(command);
        else if (command.m_Name == "+login")
            ok = Login(command) && ok;
        else if (command.m_Name == "+force_install_dir" && !command.m_Args.empty())
            m_InstallDir = command.m_Args[0];
        else if (command.m_Name == "+app_update")
            ok = AppUpdate(command) && ok;
        else if (command.m_Name == "+workshop_download_item")
            ok = DownloadItem(command) && ok;
        else if (command.m_Name.rfind("+@", 0) != 0) // "+@name value" sets a setting; nothing to do here
            std::printf("Unknown command '%s'\n", command.m_Name.c_str());
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}

bool SteamCmdSession::Login(const SteamCmdCommand& command)
{
    std::string user = command.m_Args.empty() ? "" : command.m_Args[0];
    if (user != "anonymous")
    {
        std::printf("Logging in user '%s' to Steam Public...FAILED (stand-in: only anonymous)\n",
                    user.c_str());
        return false;
    }
    std::printf("Connecting anonymously to Steam Public...OK\nWaiting for user info...OK\n");
    m_LoggedIn = true;
    return true;
}

std::string SteamCmdSession::InstallFolder() const
{
    // An explicit install folder is used as given; only the default is built from the program's
    // own folder.
    return m_InstallDir.empty() ? m_OwnFolder + "steamapps/common/VorlundDedicatedServer" : m_InstallDir;
}

bool SteamCmdSession::AppUpdate(const SteamCmdCommand& command)
{
    std::string app = command.m_Args.empty() ? "" : command.m_Args[0];
    std::string branch = "public";
    // Each -beta with a following value overwrites the branch, so the last one wins. A trailing
    // -beta with no value is ignored.
    for (size_t i = 1; i < command.m_Args.size(); ++i)
        if (command.m_Args[i] == "-beta" && i + 1 < command.m_Args.size())
            branch = command.m_Args[++i];
    // The login is checked only after the branch is parsed, but before anything is written.
    if (!m_LoggedIn)
    {
        std::printf("ERROR! Failed to install app '%s' (No subscription)\n", app.c_str());
        return false;
    }
    InstallRequest request{InstallFolder(), m_BinDir, "", "", "", ""};
    if (branch == "testlive")
    {
        request.m_Revision = m_Knobs.GetString("testlive_revision", kTestLiveRevision);
        request.m_Snapshot = m_Knobs.GetString("testlive_snapshot", kTestLiveSnapshot);
    }
    else if (branch == "default" || branch == "public" || branch.empty())
    {
        // Default, public and an empty branch all install the public revision and snapshot, each
        // overridable by a knob.
        request.m_Revision = m_Knobs.GetString("revision", kDefaultRevision);
        request.m_Snapshot = m_Knobs.GetString("snapshot", kDefaultSnapshot);
    }
    else
    {
        // Any other branch fails before anything is installed or written.
        std::printf("ERROR! Failed to install app '%s' (Invalid beta branch '%s')\n", app.c_str(),
                    branch.c_str());
        return false;
    }
    std::printf(" Update state (0x61) downloading, branch %s\n", branch.c_str());
    // The real tool at times reports success and leaves nothing behind.
    if (m_Knobs.GetBool("install_nothing"))
    {
        std::printf("Success! App '%s' fully installed.\n", app.c_str());
        return true;
    }
    std::string error;
    const bool testLive = branch == "testlive";
    // The third value is the branch name for testlive and empty otherwise; the build id comes from
    // the knob matching the branch.
    const AppManifest manifest{app,
                               m_Knobs.GetString(testLive ? "testlive_buildid" : "buildid",
                                                 testLive ? kTestLiveBuildId : kDefaultBuildId),
                               testLive ? branch : std::string()};
    // The manifest is written only after a successful install. If error stays empty, the failure
    // is blamed on the manifest.
    if (!InstallServer(request, error) || !WriteAppManifest(InstallFolder(), manifest))
    {
        std::printf("ERROR! Failed to install app '%s' (%s)\n", app.c_str(),
                    error.empty() ? "cannot write the manifest" : error.c_str());
        return false;
    }
    std::printf("Success! App '%s' fully installed.\n", app.c_str());
    return true;
}

bool SteamCmdSession::DownloadItem(const SteamCmdCommand& command)
{
    std::string app = command.m_Args.size() > 0 ? command.m_Args[0] : "";
    std::string item = command.m_Args.size() > 1 ? command.m_Args[1] : "";
    // Item ids must be digits only, so an empty id or "12a" fails the same way as a skipped one.
    bool numeric = !item.empty() && item.find_first_not_of("0123456789") == std::string::npos;
    if (!m_LoggedIn || !numeric || m_SkippedItems.count(item) != 0)
    {
        std::printf("ERROR! Download item %s failed (Failure).\n", item.c_str());
        return false;
    }
    std::string folder = WithSlash(InstallFolder()) + "steamapps/workshop/content/" + app + "/" + item;
    size_t bytes = 0;
    // The folder is made before each write. Any failure stops at once, and a pak written earlier
    // stays on disk.
    for (const std::string& name : WorkshopPakNames(item))
    {
        std::string content = "STANDIN-PAK item " + item + " file " + name + "\n";
        if (!MakeFolders(folder) || !WriteFileAtomic(folder + "/" + name, content, 0644))
        {
            std::printf("ERROR! Download item %s failed (Disk write failure).\n", item.c_str());
            return false;
        }
        bytes += content.size();
    }
    // The item is recorded in the manifest only after all its paks were written.
    RecordItem(app, item);
    std::printf("Success. Downloaded item %s to \"%s\" (%zu bytes)\n", item.c_str(), folder.c_str(), bytes);
    return true;
}

// appworkshop_<app>.acf as the real tool keeps it; the item's time and manifest come from the list of items
// the stand-in Web API serves too, so a download brings an item up to date.
void SteamCmdSession::RecordItem(const std::string& app, const std::string& item)
{
    const std::string path = WorkshopManifestPath(InstallFolder(), app);
    std::string text;
    // The read result is not checked, so a missing manifest is parsed from empty text.
    ReadWholeFile(path, text);
    std::map<std::string, WorkshopItem> installed = ReadInstalledItems(text);
    const std::map<std::string, WorkshopItem> published =
        ReadWorkshopItems(m_Knobs.GetString("workshop_items", ""));
    const auto found = published.find(item);
    // An item absent from workshop_items gets the current time and "1" as its manifest.
    installed[item] = found != published.end() ? found->second
                                               : WorkshopItem{static_cast<uint64_t>(std::time(nullptr)), "1"};
    WriteFileAtomic(path, FormatWorkshopManifest(app, installed), 0644);
}

// The failures scripted SteamCMD runs are known for, each behind a knob.
void SteamCmdSession::PrintAppInfo(const SteamCmdCommand& command)
{
    const std::string app = command.m_Args.empty() ? "" : command.m_Args[0];
    // Prints nothing at all when not logged in or when info_empty is set.
    if (!m_LoggedIn || m_Knobs.GetBool("info_empty"))
        return;
    // With info_needs_request set, the print stays silent only if the line holds a +quit and no
    // +app_info_request ran before this print.
    if (m_Knobs.GetBool("info_needs_request") && m_QuitGiven && !m_InfoRequested)
        return;
    if (m_Knobs.GetBool("info_no_app"))
    {
        std::printf("No app info for AppID %s found, requesting...\n", app.c_str());
        return;
    }
    std::string publicBuild = m_Knobs.GetString("buildid", kDefaultBuildId);
    // With info_stale set, stale_buildid (999 by default) is shown as the public build until an
    // "+app_info_update 1" has run.
    if (m_Knobs.GetBool("info_stale") && !m_InfoUpdated)
        publicBuild = m_Knobs.GetString("stale_buildid", "999");
    std::string text =
        FormatAppInfo(app, publicBuild, m_Knobs.GetString("testlive_buildid", kTestLiveBuildId));
    // Halving the text when stdout is not a terminal imitates output cut short when read through a
    // pipe or file.
    if (m_Knobs.GetBool("info_cut_without_tty") && !isatty(STDOUT_FILENO))
        text.resize(text.size() / 2);
    // Flushing stdout first keeps the earlier lines ahead of this text when it goes to stderr.
    std::fflush(stdout);
    std::fputs(text.c_str(), m_Knobs.GetBool("info_stderr") ? stderr : stdout);
    std::fflush(m_Knobs.GetBool("info_stderr") ? stderr : stdout);
}
} // namespace standin
