#pragma once

#include <set>
#include <string>

#include "Knobs.h"
#include "SteamCmdScript.h"

// Carries out SteamCMD's commands in order, as the real tool does: log in, choose the install folder, install
// or update the stand-in server, download Workshop items, quit.
namespace standin
{
class SteamCmdSession
{
public:
    SteamCmdSession(const Knobs& knobs, std::string ownFolder, std::string binDir);

    // Returns the process exit code: 0 when every command worked.
    int Run(const std::vector<SteamCmdCommand>& commands);

private:
    bool Login(const SteamCmdCommand& command);
    bool AppUpdate(const SteamCmdCommand& command);
    bool DownloadItem(const SteamCmdCommand& command);
    void RecordItem(const std::string& app, const std::string& item);
    void PrintAppInfo(const SteamCmdCommand& command);
    std::string InstallFolder() const;

    const Knobs& m_Knobs;
    std::string m_OwnFolder; // ends with '/'
    std::string m_BinDir;
    std::string m_InstallDir;
    std::set<std::string> m_SkippedItems;
    bool m_LoggedIn = false;
    bool m_QuitGiven = false;     // the command line ends with +quit
    bool m_InfoRequested = false; // +app_info_request came before
    bool m_InfoUpdated = false;   // +app_info_update 1 came before
};

// Where the server programs to install are: the "bin_dir" knob, this program's own folder, or the build
// folder recorded when this program was built (it may run as a copy under another name elsewhere).
std::string FindStandinBinDir(const Knobs& knobs, const std::string& ownFolder);
} // namespace standin
