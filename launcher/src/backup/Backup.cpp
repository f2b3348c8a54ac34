#include "Backup.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>

#include <sys/stat.h>

#include "nrv/Log.h"
#include "nrv/Paths.h"
#include "nrv/StringUtils.h"
#include "toolbox/ResourceIds.h"

#include "Tovrin.h"

using nrv::String;
using nrv::Timestamp;

namespace
{

String WithSeparator(const String& folder)
{
    if (folder.empty() || folder.back() == '/')
        return folder;
    return folder + "/";
}

bool IsSymbolicLink(const String& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The backup's bytes must equal the stopped server's: a copy cut short by a full disk is not a backup.
bool SameContents(const String& first, const String& second)
{
    using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;
    FilePtr a(std::fopen(first.c_str(), "rb"), &std::fclose);
    FilePtr b(std::fopen(second.c_str(), "rb"), &std::fclose);
    if (!a || !b)
        return false;
    char left[65536];
    char right[65536];
    for (;;)
    {
        const size_t countA = std::fread(left, 1, sizeof(left), a.get());
        const size_t countB = std::fread(right, 1, sizeof(right), b.get());
        if (countA != countB || std::memcmp(left, right, countA) != 0)
            return false;
        if (countA < sizeof(left))
            return std::ferror(a.get()) == 0 && std::ferror(b.get()) == 0;
    }
}

bool CopyAndVerify(const String& source, const String& target)
{
    return nrv::CopyFileTo(source, target) && SameContents(source, target);
}

// A database left with a write-ahead log or a rollback journal is only consistent together with it.
bool CopyDatabaseCompanions(const String& savedFolder, const String& backupFolder, const String& relativePath)
{
    bool copied = true;
    for (const char* suffix : {"-wal", "-journal"})
    {
        const String source = savedFolder + relativePath + suffix;
        if (nrv::GetFileSizeByName(source) == 0)
            continue;
        NRV_LOG(nrv::e_DataWarning, nrv::e_Tovrin,
                "The database was not closed cleanly; keeping '%s' with it", relativePath + suffix);
        copied = CopyAndVerify(source, backupFolder + relativePath + suffix) && copied;
    }
    return copied;
}

} // namespace

String MakeBackupFolder(const String& root, Timestamp nowUtc)
{
    const time_t seconds = static_cast<time_t>(nowUtc.ToUnixSeconds());
    tm parts{};
    gmtime_r(&seconds, &parts);
    String folder = WithSeparator(root);
    folder.AppendFormat("%04u.%02u.%02u/%02u.%02u.%02u/", unsigned(parts.tm_year + 1900),
                        unsigned(parts.tm_mon + 1), unsigned(parts.tm_mday), unsigned(parts.tm_hour),
                        unsigned(parts.tm_min), unsigned(parts.tm_sec));
    return folder;
}

bool BackupFile(const String& savedFolder, const String& backupFolder, const String& relativePath)
{
    bool copied = CopyAndVerify(savedFolder + relativePath, backupFolder + relativePath);
    if (copied && nrv::ExtractFileName(relativePath) == "game.db")
        copied = CopyDatabaseCompanions(savedFolder, backupFolder, relativePath);
    if (!copied)
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "Could not backup %s from %s to %s", relativePath,
                savedFolder, backupFolder);
    return copied;
}

bool ContainsGameDb(const String& folder)
{
    nrv::FileFinder finder;
    if (!finder.Open(WithSeparator(folder) + "*.*"))
        return false;
    while (finder.Next())
    {
        // A link may point outside the backup root or back up the tree: never look through one.
        if (IsSymbolicLink(finder.CurrentPath()))
            continue;
        if (finder.IsDirectory() ? ContainsGameDb(finder.CurrentPath())
                                 : finder.Current().m_Name == "game.db")
            return true;
    }
    return false;
}

std::vector<String> ListBackupDays(const String& root)
{
    std::set<String> days;
    nrv::FileFinder finder;
    if (finder.Open(WithSeparator(root) + "*.*"))
        while (finder.Next())
            if (finder.IsDirectory() && !IsSymbolicLink(finder.CurrentPath()) &&
                ContainsGameDb(finder.CurrentPath()))
                days.insert(finder.CurrentPath());
    return {days.begin(), days.end()};
}

std::vector<String> TrimBackupDays(const String& root, int32_t days, const String& keepDay)
{
    std::vector<String> deleted;
    if (days < 1)
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin,
                "Not trimming old backups: the number of days (%d) is below 1", days);
        return deleted;
    }
    const std::vector<String> found = ListBackupDays(root);
    size_t remaining = found.size();
    for (const String& day : found)
    {
        if (remaining <= static_cast<size_t>(days))
            break;
        if (day == keepDay)
            continue;
        NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Deleting old backup '%s'", day);
        // A day that cannot be removed completely stays on disk and still leaves the count.
        nrv::DeleteDirectoryTree(day);
        deleted.push_back(day);
        --remaining;
    }
    return deleted;
}

bool BackupServerFiles(const BackupRequest& request)
{
    if (request.m_Root.empty())
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "No backup folder is set: the backup is skipped");
        return false;
    }
    const String folder = MakeBackupFolder(request.m_Root, request.m_Now);
    NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Starting the backup to folder '%s'", folder);
    bool allCopied = true;
    for (const char* relativePath : g_BackupFiles)
        allCopied = BackupFile(request.m_SavedFolder, folder, relativePath) && allCopied;
    if (allCopied)
        NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Backup done");
    else
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "Could not backup all the files, some errors happened");
    if (request.m_LimitDays)
    {
        // The day folder as the listing names it: root, separator, "YYYY.MM.DD".
        const String keepDay = folder.substr(0, folder.size() - std::strlen("hh.mm.ss/") - 1);
        TrimBackupDays(request.m_Root, request.m_Days, keepDay);
    }
    return allCopied;
}

bool Tovrin::RunBackup()
{
    // The boxes count as they stand now, saved or not.
    BackupRequest request;
    request.m_SavedFolder = m_SavedFolder;
    request.m_Root = GetControlText(IDC_BACKUP_FOLDER);
    request.m_LimitDays = IsChecked(IDC_BACKUP_LIMIT);
    request.m_Days = nrv::StringUtils::ToInteger(GetControlText(IDC_BACKUP_DAYS));
    request.m_Now = Now();
    return BackupServerFiles(request);
}
