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

// The folders directly inside root that hold a "game.db", in byte-wise order (oldest day first).
std::vector<nrv::String> ListBackupDays(const nrv::String& root);

// Deletes the oldest backup days beyond the limit, never keepDay (the day just written). Returns the deleted.
std::vector<nrv::String> TrimBackupDays(const nrv::String& root, int32_t days, const nrv::String& keepDay);

// One backup as the launcher runs it after a shutdown, with what the window's boxes said at that moment.
struct BackupRequest
{
    nrv::String m_SavedFolder;
    nrv::String m_Root;
    bool m_LimitDays = false;
    int32_t m_Days = 0;
    nrv::Timestamp m_Now; // UTC
};

// Copies the five files and trims; true when every file was copied. An empty root is refused.
bool BackupServerFiles(const BackupRequest& request);
