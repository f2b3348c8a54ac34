/*
 * Makes a timestamped backup of the server's Saved files, checks every copy byte by byte against
 * its source, and trims old backup days. BackupServerFiles first refuses a root that is unset,
 * unresolvable or inside the installation. It then builds "<root>/YYYY.MM.DD/hh.mm.ss/" with
 * MakeBackupFolder and copies each entry of g_BackupFiles through BackupFile. When a day limit is
 * set, TrimBackupDays deletes the oldest folders that ListBackupDays accepts. A folder is accepted
 * only if IsBackupDay and ContainsGameDb say it looks like a backup and it does not overlap the
 * live folders. CanonicalPath resolves every path first, so these comparisons are between real
 * paths. Tovrin::RunBackup gathers the window's values, holds the control channel busy while
 * copying and reports the outcome.
 */
#include "Backup.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>

#include <sys/stat.h>

#include "nrv/Log.h"
#include "nrv/Paths.h"
#include "nrv/StringUtils.h"
#include "toolbox/ResourceIds.h"

#include "ControlChannel.h"
#include "Tovrin.h"

using nrv::String;
using nrv::Timestamp;

namespace
{

// An empty folder is returned as is rather than becoming "/".
String WithSeparator(const String& folder)
{
    if (folder.empty() || folder.back() == '/')
        return folder;
    return folder + "/";
}

// lstat inspects the entry itself, so a link to a folder is reported as a link.
bool IsSymbolicLink(const String& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool IsRealFolder(const String& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// shape: 'd' stands for one ASCII digit, any other character for itself.
bool HasShape(const std::string& name, const char* shape)
{
    // Only digit-ness is checked: "9999.99.99" matches "dddd.dd.dd", and a name one character
    // longer or shorter never does.
    if (name.size() != std::strlen(shape))
        return false;
    for (size_t at = 0; at < name.size(); ++at)
        if (shape[at] == 'd' ? name[at] < '0' || name[at] > '9' : name[at] != shape[at])
            return false;
    return true;
}

// Both canonical, without a trailing '/'.
bool IsSameOrInside(const String& path, const String& folder)
{
    // Every canonical path lies inside "/", and the prefix test below would need a second '/' for
    // it.
    if (folder == "/")
        return true;
    // The character after the prefix must be '/': "/srv/ab" matches "/srv/a" as a prefix but is
    // not inside it.
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

// The backup's bytes must equal the stopped server's: a copy cut short by a full disk is not a backup.
bool SameContents(const String& first, const String& second)
{
    using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;
    FilePtr a(std::fopen(first.c_str(), "rb"), &std::fclose);
    FilePtr b(std::fopen(second.c_str(), "rb"), &std::fclose);
    if (!a || !b)
        return false;
    // Two 64 KiB buffers live on the stack for each comparison.
    char left[65536];
    char right[65536];
    for (;;)
    {
        const size_t countA = std::fread(left, 1, sizeof(left), a.get());
        const size_t countB = std::fread(right, 1, sizeof(right), b.get());
        // Equal counts with equal bytes are needed for each block; a target cut short gives a
        // smaller count at some block and fails here.
        if (countA != countB || std::memcmp(left, right, countA) != 0)
            return false;
        // A short read means end of file or an error on both sides; ferror tells the two apart.
        // Two files of exactly 65536 bytes take one more pass that reads 0 from each.
        if (countA < sizeof(left))
            return std::ferror(a.get()) == 0 && std::ferror(b.get()) == 0;
    }
}

bool CopyAndVerify(const String& source, const String& target)
{
    // The comparison runs only when the copy itself reported success.
    return nrv::CopyFileTo(source, target) && SameContents(source, target);
}

// A database left with a write-ahead log or a rollback journal is only consistent together with it.
bool CopyDatabaseCompanions(const String& savedFolder, const String& backupFolder, const String& relativePath)
{
    bool copied = true;
    for (const char* suffix : {"-wal", "-journal"})
    {
        const String source = savedFolder + relativePath + suffix;
        // A size of zero skips the companion, so only a non-empty log or journal is copied.
        if (nrv::GetFileSizeByName(source) == 0)
            continue;
        NRV_LOG(nrv::e_DataWarning, nrv::e_Tovrin,
                "The database was not closed cleanly; keeping '%s' with it", relativePath + suffix);
        // The copy comes before "&& copied" so the journal is still tried after the log failed.
        copied = CopyAndVerify(source, backupFolder + relativePath + suffix) && copied;
    }
    return copied;
}

} // namespace

String MakeBackupFolder(const String& root, Timestamp nowUtc)
{
    const time_t seconds = static_cast<time_t>(nowUtc.ToUnixSeconds());
    tm parts{};
    // UTC parts, so the folder name does not depend on the host's time zone.
    gmtime_r(&seconds, &parts);
    String folder = WithSeparator(root);
    // tm_year counts from 1900 and tm_mon from 0, hence the corrections; a time of 7:05:09 gives
    // "07.05.09/".
    folder.AppendFormat("%04u.%02u.%02u/%02u.%02u.%02u/", unsigned(parts.tm_year + 1900),
                        unsigned(parts.tm_mon + 1), unsigned(parts.tm_mday), unsigned(parts.tm_hour),
                        unsigned(parts.tm_min), unsigned(parts.tm_sec));
    return folder;
}

bool BackupFile(const String& savedFolder, const String& backupFolder, const String& relativePath)
{
    bool copied = CopyAndVerify(savedFolder + relativePath, backupFolder + relativePath);
    // Companions are copied only for a file named "game.db", and only after it was copied and
    // verified itself.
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
    // A folder that cannot be listed counts as holding no database.
    if (!finder.Open(WithSeparator(folder) + "*.*"))
        return false;
    while (finder.Next())
    {
        // A link may point outside the backup root or back up the tree: never look through one.
        if (IsSymbolicLink(finder.CurrentPath()))
            continue;
        // Folders are searched depth first; the search stops at the first file named "game.db"
        // anywhere below.
        if (finder.IsDirectory() ? ContainsGameDb(finder.CurrentPath())
                                 : finder.Current().m_Name == "game.db")
            return true;
    }
    return false;
}

String CanonicalPath(const String& path)
{
    // Trailing slashes are stripped, but a lone "/" is kept.
    String head = nrv::NormalizedPath(path);
    while (head.size() > 1 && head.back() == '/')
        head.pop_back();
    if (head.empty())
        return {};
    // The root of a first backup does not exist yet: resolve the part that does and append the rest.
    std::vector<std::string> tail;
    String resolved;
    // Walks up one component at a time until realpath succeeds. For "/srv/backups/new" with only
    // "/srv/backups" existing, tail becomes ["new"] and resolved becomes the real "/srv/backups".
    for (;;)
    {
        if (char* real = realpath(head.empty() ? "." : head.c_str(), nullptr))
        {
            resolved = real;
            std::free(real);
            break;
        }
        // Only a missing component is walked past. Any other error, such as no permission, or
        // reaching the top without a resolvable folder, gives an empty result.
        if (errno != ENOENT || head.empty() || head == "/")
            return {};
        const size_t slash = head.rfind('/');
        tail.push_back(slash == std::string::npos ? head : head.substr(slash + 1));
        // A relative path with no slash leaves an empty head, which realpath resolves as ".", the
        // working folder.
        head = slash == std::string::npos ? String()
               : slash == 0               ? String("/")
                                          : String(head.substr(0, slash));
    }
    // The unresolved parts are added back in their typed order; "." and empty parts are dropped.
    for (auto part = tail.rbegin(); part != tail.rend(); ++part)
    {
        if (part->empty() || *part == ".")
            continue;
        // ".." in the unresolved part drops the last component as text; at "/" the slash is at 0
        // and erase(1) keeps "/".
        if (*part == "..")
        {
            const size_t slash = resolved.rfind('/');
            resolved.erase(slash == 0 ? 1 : slash);
            continue;
        }
        // This avoids "//" when resolved is the root itself.
        if (resolved != "/")
            resolved += '/';
        resolved += *part;
    }
    return resolved;
}

bool IsBackupDay(const String& folder)
{
    // IsRealFolder uses lstat, so a link named like a day is refused.
    if (!HasShape(nrv::ExtractFileName(folder), "dddd.dd.dd") || !IsRealFolder(folder))
        return false;
    nrv::FileFinder finder;
    if (!finder.Open(WithSeparator(folder) + "*.*"))
        return false;
    bool anyTime = false;
    while (finder.Next())
    {
        // Anything else in a day folder means it is not only ours.
        if (!HasShape(finder.Current().m_Name, "dd.dd.dd") || !IsRealFolder(finder.CurrentPath()))
            return false;
        anyTime = true;
    }
    // An empty day folder is not a backup, nor is one whose time folders hold no "game.db".
    return anyTime && ContainsGameDb(folder);
}

std::vector<String> ListBackupDays(const String& root, const InstallationFolders& installation)
{
    // An empty setting means no such folder to protect, which differs from a set folder that fails
    // to resolve.
    const String base =
        installation.m_BaseFolder.empty() ? String() : CanonicalPath(installation.m_BaseFolder);
    const String server =
        installation.m_ServerRoot.empty() ? String() : CanonicalPath(installation.m_ServerRoot);
    // A folder that cannot be resolved could be anywhere: then nothing is a backup day.
    if ((base.empty() && !installation.m_BaseFolder.empty()) ||
        (server.empty() && !installation.m_ServerRoot.empty()))
        return {};
    // A set keeps names in byte order; "YYYY.MM.DD" names in digits sort oldest first.
    std::set<String> days;
    const String canonicalRoot = CanonicalPath(root);
    nrv::FileFinder finder;
    if (canonicalRoot.empty() || !finder.Open(WithSeparator(canonicalRoot) + "*.*"))
        return {};
    while (finder.Next())
    {
        const String day = finder.CurrentPath();
        if (!finder.IsDirectory() || !IsBackupDay(day))
            continue;
        // A day is live if it holds the base folder, holds the installation or lies inside it.
        // Each such day is left out, so trimming cannot delete it.
        const bool live = (!base.empty() && IsSameOrInside(base, day)) ||
                          (!server.empty() && (IsSameOrInside(server, day) || IsSameOrInside(day, server)));
        if (!live)
            days.insert(day);
    }
    return {days.begin(), days.end()};
}

std::vector<String> TrimBackupDays(const String& root, int32_t days, const String& keepDay,
                                   const InstallationFolders& installation)
{
    std::vector<String> deleted;
    // A limit below 1 is refused, so the limit can never call for deleting every day.
    if (days < 1)
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin,
                "Not trimming old backups: the number of days (%d) is below 1", days);
        return deleted;
    }
    const std::vector<String> found = ListBackupDays(root, installation);
    size_t remaining = found.size();
    for (const String& day : found)
    {
        // Oldest first until only the limit remains. With 5 days and a limit of 3, where the
        // oldest is keepDay, that oldest is skipped and the next two are deleted, leaving 3.
        if (remaining <= static_cast<size_t>(days))
            break;
        // The day just written is skipped without lowering the count, so one more older day may go
        // in its place.
        if (nrv::ExtractFileName(day) == keepDay)
            continue;
        NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Deleting old backup '%s'", day);
        // A day that cannot be removed completely stays on disk and still leaves the count.
        nrv::DeleteDirectoryTree(day);
        // The day is listed as deleted whatever DeleteDirectoryTree did.
        deleted.push_back(day);
        --remaining;
    }
    return deleted;
}

namespace
{
// A root in the installation would put backups among the files they are copies of, and trimming there
// could reach the server's own folders.
bool RootIsUsable(const BackupRequest& request, String& why)
{
    if (request.m_Root.empty())
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "No backup folder is set: the backup is skipped");
        why = "no backup folder is set";
        return false;
    }
    // The root is compared by its real path, so a link or ".." cannot hide that it sits in the
    // installation.
    const String root = CanonicalPath(request.m_Root);
    if (root.empty())
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin,
                "The backup folder '%s' cannot be resolved: the backup is skipped", request.m_Root);
        why = "the backup folder cannot be resolved";
        return false;
    }
    const String& serverRoot = request.m_Installation.m_ServerRoot;
    const String installation = serverRoot.empty() ? String() : CanonicalPath(serverRoot);
    // A root equal to the installation is refused too, not only one below it.
    if (!installation.empty() && IsSameOrInside(root, installation))
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin,
                "The backup folder '%s' lies inside the server installation '%s': the backup is skipped",
                request.m_Root, serverRoot);
        why = "the backup folder lies inside the server installation";
        return false;
    }
    return true;
}
} // namespace

bool BackupServerFiles(const BackupRequest& request, String* failure)
{
    String why;
    if (!RootIsUsable(request, why))
    {
        if (failure)
            *failure = why;
        return false;
    }
    const String folder = MakeBackupFolder(request.m_Root, request.m_Now);
    NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Starting the backup to folder '%s'", folder);
    bool allCopied = true;
    // "&& allCopied" comes second so each file is still tried after an earlier one failed.
    for (const char* relativePath : g_BackupFiles)
        allCopied = BackupFile(request.m_SavedFolder, folder, relativePath) && allCopied;
    if (allCopied)
        NRV_LOG(nrv::e_Important, nrv::e_Tovrin, "Backup done");
    else
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Tovrin, "Could not backup all the files, some errors happened");
        if (failure)
            *failure = "some files could not be copied";
    }
    if (request.m_LimitDays)
    {
        // "<root>/YYYY.MM.DD/hh.mm.ss/": the day's name, however the root was typed.
        const String keepDay =
            nrv::ExtractFileName(folder.substr(0, folder.size() - std::strlen("/hh.mm.ss/")));
        // A backup cut short (a full disk) does not count against the limit: the newest complete days stay.
        TrimBackupDays(request.m_Root, allCopied ? request.m_Days : request.m_Days + 1, keepDay,
                       request.m_Installation);
    }
    return allCopied;
}

bool Tovrin::RunBackup()
{
    // The boxes count as they stand now, saved or not.
    return RunBackup(GetControlText(IDC_BACKUP_FOLDER), IsChecked(IDC_BACKUP_LIMIT),
                     nrv::StringUtils::ToInteger(GetControlText(IDC_BACKUP_DAYS)));
}

bool Tovrin::RunBackup(const String& root, bool limitDays, int32_t days)
{
    // A large database takes a while to copy: control requests meanwhile hear "busy" instead of waiting.
    ControlChannel::BusyScope busy(m_ControlChannel.get(), "making a backup");
    BackupRequest request;
    request.m_SavedFolder = m_SavedFolder;
    request.m_Installation = {m_BaseFolder, m_ServerRoot};
    request.m_Root = root;
    request.m_LimitDays = limitDays;
    request.m_Days = days;
    // One timestamp serves both the backup and the report, so the folder reported is the one
    // written.
    request.m_Now = Now();
    const auto began = std::chrono::steady_clock::now();
    String failure;
    const bool done = BackupServerFiles(request, &failure);
    ReportBackup(done, MakeBackupFolder(root, request.m_Now), failure,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    return done;
}
