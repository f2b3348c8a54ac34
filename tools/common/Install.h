#pragma once

#include <string>

// Puts the stand-in game server into an installation root, as a fresh install or as an update.
namespace standin
{
struct InstallRequest
{
    std::string m_Root;   // installation root; created when missing
    std::string m_BinDir; // build folder holding the built stand-in programs
    std::string m_Revision;
    std::string m_Snapshot;
    // steamapps/appmanifest_<app>.acf with this build, as SteamCMD leaves it; empty: none written.
    std::string m_BuildId;
    std::string m_Branch;
};

// Copies the three programs (each replaced atomically, so a running copy keeps its file) and writes the
// version the library reports. Saved data, configuration and the mod list are never touched. On failure
// `error` says why.
bool InstallServer(const InstallRequest& request, std::string& error);

// Whether a folder holds every built program that an install copies.
bool HasStandinPrograms(const std::string& binDir);
} // namespace standin
