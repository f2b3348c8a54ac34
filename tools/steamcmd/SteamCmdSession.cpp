#include "SteamCmdSession.h"

#include <cstdio>

#include "Files.h"
#include "Install.h"
#include "Layout.h"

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
    std::string skipped = knobs.GetString("skip_items", "");
    size_t start = 0;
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
    for (const SteamCmdCommand& command : commands)
    {
        if (command.m_Name == "+quit")
            break;
        if (command.m_Name == "+login")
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
    return m_InstallDir.empty() ? m_OwnFolder + "steamapps/common/VorlundDedicatedServer" : m_InstallDir;
}

bool SteamCmdSession::AppUpdate(const SteamCmdCommand& command)
{
    std::string app = command.m_Args.empty() ? "" : command.m_Args[0];
    std::string branch = "public";
    for (size_t i = 1; i < command.m_Args.size(); ++i)
        if (command.m_Args[i] == "-beta" && i + 1 < command.m_Args.size())
            branch = command.m_Args[++i];
    if (!m_LoggedIn)
    {
        std::printf("ERROR! Failed to install app '%s' (No subscription)\n", app.c_str());
        return false;
    }
    InstallRequest request{InstallFolder(), m_BinDir, "", ""};
    if (branch == "testlive")
    {
        request.m_Revision = m_Knobs.GetString("testlive_revision", kTestLiveRevision);
        request.m_Snapshot = m_Knobs.GetString("testlive_snapshot", kTestLiveSnapshot);
    }
    else if (branch == "default" || branch == "public" || branch.empty())
    {
        request.m_Revision = m_Knobs.GetString("revision", kDefaultRevision);
        request.m_Snapshot = m_Knobs.GetString("snapshot", kDefaultSnapshot);
    }
    else
    {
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
    if (!InstallServer(request, error))
    {
        std::printf("ERROR! Failed to install app '%s' (%s)\n", app.c_str(), error.c_str());
        return false;
    }
    std::printf("Success! App '%s' fully installed.\n", app.c_str());
    return true;
}

bool SteamCmdSession::DownloadItem(const SteamCmdCommand& command)
{
    std::string app = command.m_Args.size() > 0 ? command.m_Args[0] : "";
    std::string item = command.m_Args.size() > 1 ? command.m_Args[1] : "";
    bool numeric = !item.empty() && item.find_first_not_of("0123456789") == std::string::npos;
    if (!m_LoggedIn || !numeric || m_SkippedItems.count(item) != 0)
    {
        std::printf("ERROR! Download item %s failed (Failure).\n", item.c_str());
        return false;
    }
    std::string folder = WithSlash(InstallFolder()) + "steamapps/workshop/content/" + app + "/" + item;
    size_t bytes = 0;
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
    std::printf("Success. Downloaded item %s to \"%s\" (%zu bytes)\n", item.c_str(), folder.c_str(), bytes);
    return true;
}
} // namespace standin
