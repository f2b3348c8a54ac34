#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "nrv/String.h"
#include "nrv/Time.h"

// The server's files a backup keeps, relative to its Saved folder, in the order they are copied.
inline constexpr std::array<const char*, 5> g_BackupFiles = {
    "game.db",
    "Logs/VorlundSandbox.log",
    "Config/WindowsServer/Game.ini",
    "Config/WindowsServer/Engine.ini",
    "Config/WindowsServer/ServerSettings.ini",
};

// The folder one backup goes to: root, the UTC day "YYYY.MM.DD/" and the UTC time "hh.mm.ss/".
nrv::String MakeBackupFolder(const nrv::String& root, nrv::Timestamp nowUtc);

// Copies savedFolder + relativePath to backupFolder + relativePath and checks the copy against the source.
bool BackupFile(const nrv::String& savedFolder, const nrv::String& backupFolder,
                const nrv::String& relativePath);

// Whether a file named exactly "game.db" lies anywhere below the folder; symbolic links are not followed.
bool ContainsGameDb(const nrv::String& folder);

// The path with every link, "." and ".." resolved as far as it exists, the rest appended as typed; no
// trailing '/'. Empty when not even its first existing folder resolves.
nrv::String CanonicalPath(const nrv::String& path);

// Whether a day folder is one the backup made: named "YYYY.MM.DD" in digits, no link, holding only time
// folders "hh.mm.ss" (no links) and a "game.db" below them.
bool IsBackupDay(const nrv::String& folder);

// The live folders trimming must never reach.
struct InstallationFolders
{
    nrv::String m_BaseFolder;
    nrv::String m_ServerRoot;
};

// The backup days directly inside the root (resolved as by CanonicalPath), in byte-wise order (oldest
// first), leaving out every folder that holds the base folder or the installation, or lies inside the
// installation.
std::vector<nrv::String> ListBackupDays(const nrv::String& root,
                                        const InstallationFolders& installation = {});

// Deletes the oldest backup days beyond the limit, never the day named keepDay ("YYYY.MM.DD", the day just
// written). Returns the deleted.
std::vector<nrv::String> TrimBackupDays(const nrv::String& root, int32_t days, const nrv::String& keepDay,
                                        const InstallationFolders& installation = {});

// One backup as the launcher runs it after a shutdown, with what the window's boxes said at that moment.
struct BackupRequest
{
    nrv::String m_SavedFolder;
    nrv::String m_Root;
    // A root inside the installation is refused.
    InstallationFolders m_Installation;
    bool m_LimitDays = false;
    int32_t m_Days = 0;
    nrv::Timestamp m_Now; // UTC
};

// Copies the five files and trims; true when every file was copied. An empty root, or one that is or lies
// inside the server installation, is refused. The failure's reason in a few words, when asked.
bool BackupServerFiles(const BackupRequest& request, nrv::String* failure = nullptr);
