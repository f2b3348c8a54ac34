/*
 * Creates, recognizes and removes the per-save temporary files that sit beside a target, and
 * flushes a target's folder. CreateLockedTemporary opens a fresh, randomly named file with O_EXCL
 * and takes an exclusive flock that lasts as long as the handle. SweepStaleTemporaries lists the
 * folder and deletes only the temporaries whose lock it can take, that is, those whose save no
 * longer lives. Both sides rely on the same name test, IsTemporaryNameOf. The process-wide hook
 * stored by SetFileFaultHook also lives here.
 */
#include "TemporaryFiles.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nrv/Log.h"
#include "nrv/Paths.h"

#include "FileCalls.h"

namespace nrv
{

// Atomic, so one thread can set the hook while others read it without a data race.
std::atomic<FileFaultHook> filecalls::g_FaultHook{nullptr};

void SetFileFaultHook(FileFaultHook hook)
{
    filecalls::g_FaultHook.store(hook);
}

namespace
{
constexpr const char* c_TemporaryMark = ".tmp.";
constexpr size_t c_TemporaryDigits = 6;

// "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
String FolderOf(const String& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? String("/") : String(path.substr(0, slash));
}

uint64_t NextSalt()
{
    static std::atomic<uint64_t> s_Counter{0};
    uint64_t salt = 0;
    // With GRND_NONBLOCK the call fails instead of waiting for entropy; the fallback then mixes
    // the process id and the current time.
    if (getrandom(&salt, sizeof(salt), GRND_NONBLOCK) != sizeof(salt))
        salt = static_cast<uint64_t>(getpid()) << 32 ^ static_cast<uint64_t>(time(nullptr));
    // The counter makes successive calls in one process differ even when the fallback salt
    // repeats.
    return salt ^ s_Counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL;
}

// Under the lock: the name still leads to the file we hold. A sweep that took the file between its creation
// and our lock has unlinked it.
bool StillLinked(int handle)
{
    struct stat info;
    return fstat(handle, &info) == 0 && info.st_nlink > 0;
}
} // namespace

bool IsTemporaryNameOf(const std::string& name, const std::string& targetName)
{
    // For a target "save.dat" (8 characters) the prefix is 13, so a match must be 19 characters
    // long, such as "save.dat.tmp.0a1b2c".
    const size_t prefix = targetName.size() + std::char_traits<char>::length(c_TemporaryMark);
    if (name.size() != prefix + c_TemporaryDigits || name.compare(0, targetName.size(), targetName) != 0 ||
        name.compare(targetName.size(), prefix - targetName.size(), c_TemporaryMark) != 0)
        return false;
    for (size_t at = prefix; at < name.size(); ++at)
    {
        const char c = name[at];
        // Only lowercase hex digits are accepted, matching the %06llx used at creation.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

int CreateLockedTemporary(const String& target, int openMode, String& name, int& error, mode_t createMode)
{
    // O_EXCL makes open fail with EEXIST when the name is taken, so no two saves ever share a
    // file; such a collision just tries a new name.
    const int mode = openMode | O_CREAT | O_EXCL | O_CLOEXEC;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        name = target;
        // Masking to 24 bits gives exactly six hex digits.
        name.AppendFormat("%s%06llx", c_TemporaryMark,
                          static_cast<unsigned long long>(NextSalt() & 0xFFFFFF));
        const int handle = open(name.c_str(), mode, createMode);
        if (handle < 0)
        {
            if (errno == EEXIST || errno == EINTR)
                continue;
            // Other errors, such as a missing folder or no permission, would not go away with a
            // new name, so the attempts end.
            break;
        }
        int locked;
        // This may wait while a sweep briefly holds the lock; an interrupted wait is retried.
        do
            locked = flock(handle, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        // Without locks on this file system a sweep cannot take the file either (its own lock fails).
        if (locked != 0 || StillLinked(handle))
        {
            error = 0;
            return handle;
        }
        // A sweep unlinked this file before the lock was taken, so it is closed and another name
        // is tried.
        close(handle);
    }
    error = errno != 0 ? errno : EEXIST;
    // The name is cleared so a failed call leaves no candidate name behind.
    name.clear();
    return -1;
}

void SweepStaleTemporaries(const String& target)
{
    const String folderPath = FolderOf(target);
    const std::string targetName = ExtractFileName(target);
    const int folder = open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    DIR* listing = fdopendir(folder);
    if (listing == nullptr)
    {
        close(folder);
        return;
    }
    while (const dirent* entry = readdir(listing))
    {
        const std::string name = entry->d_name;
        if (!IsTemporaryNameOf(name, targetName))
            continue;
        // O_NOFOLLOW skips symbolic links, and O_NONBLOCK keeps the open from hanging on something
        // like a FIFO; the S_ISREG test below then rejects anything that is not a regular file.
        const int handle = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (handle < 0)
            continue;
        // After locking, the name must still lead to the same device and inode as the handle, so
        // unlinkat removes the very file whose lock was taken, and not one that replaced the name
        // meanwhile.
        struct stat held;
        struct stat named;
        // Locked means a live save owns it; the kernel drops a killed save's lock with the process.
        if (fstat(handle, &held) == 0 && S_ISREG(held.st_mode) && flock(handle, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino && unlinkat(folder, name.c_str(), 0) == 0)
            NRV_LOG(e_CodeWarning, e_IOFIle, "Removed %s/%s, left behind by a save that did not finish",
                    folderPath.c_str(), name.c_str());
        // Closing drops the lock whether or not the file was removed.
        close(handle);
    }
    // closedir also closes the folder handle that fdopendir took over.
    closedir(listing);
}

bool SyncFolderOf(const String& path)
{
    // A bare file name gives ".", the current folder.
    const int handle = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0)
        return false;
    // Some file systems cannot flush a folder (EINVAL); they have nothing to flush.
    const bool ok = filecalls::Sync(handle) == 0 || errno == EINVAL;
    close(handle);
    return ok;
}

} // namespace nrv
