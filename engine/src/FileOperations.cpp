#include "nrv/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileCalls.h"
#include "TemporaryFiles.h"

namespace nrv
{

namespace
{
bool CreateParentOf(const String& path)
{
    const String folder = ExtractDirectory(path);
    return folder.empty() || CreateDirectoryPath(folder);
}

bool WriteAll(int handle, const char* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t written = filecalls::WriteSome(handle, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool CopyContents(int from, int to)
{
    std::vector<char> block(64 * 1024);
    for (;;)
    {
        const ssize_t got = read(from, block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!WriteAll(to, block.data(), static_cast<size_t>(got)))
            return false;
    }
}

// Copies into a fresh file beside the target and renames it over the target, so a reader or a crash
// never meets a half-copied file. The copy keeps the source's modification time: a backup shows when its
// data was last written, not when it was copied.
bool CopyThroughTemporary(int source, const struct stat& info, const String& target)
{
    SweepStaleTemporaries(target);
    String temporary;
    int error = 0;
    const int handle = CreateLockedTemporary(target, O_WRONLY, temporary, error);
    if (handle < 0)
    {
        errno = error;
        return false;
    }
    const timespec times[2] = {info.st_atim, info.st_mtim};
    bool ok = fchmod(handle, info.st_mode & 07777) == 0 && CopyContents(source, handle) &&
              futimens(handle, times) == 0 && filecalls::Sync(handle) == 0 &&
              filecalls::Rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok)
    {
        error = errno;
        unlink(temporary.c_str());
        close(handle);
        errno = error;
        return false;
    }
    close(handle);
    return SyncFolderOf(target);
}

// Empties the open folder; entries that cannot be removed are left, as the caller sees from the final rmdir.
void EmptyFolder(int folder)
{
    DIR* listing = fdopendir(folder);
    if (listing == nullptr)
    {
        close(folder);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(listing))
    {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    const int handle = dirfd(listing);
    for (const std::string& name : names)
    {
        struct stat info;
        if (fstatat(handle, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(info.st_mode))
        {
            unlinkat(handle, name.c_str(), 0);
            continue;
        }
        const int child = openat(handle, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0)
            EmptyFolder(child);
        unlinkat(handle, name.c_str(), AT_REMOVEDIR);
    }
    closedir(listing);
}
} // namespace

bool CopyFileTo(const std::string& source, const std::string& target)
{
    const String from = NormalizedPath(source);
    const String to = NormalizedPath(target);
    if (from.empty() || to.empty() || to.back() == '/')
        return false;
    const int handle = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0)
        return false;
    struct stat info;
    bool ok = fstat(handle, &info) == 0 && S_ISREG(info.st_mode) && CreateParentOf(to);
    ok = ok && CopyThroughTemporary(handle, info, to);
    close(handle);
    return ok;
}

bool MoveFileTo(const std::string& source, const std::string& target)
{
    const String from = NormalizedPath(source);
    const String to = NormalizedPath(target);
    if (from.empty() || to.empty() || !CreateParentOf(to))
        return false;
    if (filecalls::Rename(from.c_str(), to.c_str()) == 0)
        return SyncFolderOf(to);
    // Across file systems a rename cannot work; a copy followed by a delete does.
    if (errno != EXDEV || !CopyFileTo(from, to))
        return false;
    return unlink(from.c_str()) == 0;
}

bool DeleteFileAt(const std::string& path, uint32_t openFlags)
{
    if (!FileExists(path, openFlags))
        return true;
    return unlink(NormalizedPath(path).c_str()) == 0;
}

bool DeleteDirectoryTree(const std::string& path)
{
    String folder = NormalizedPath(path);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // Never the root of the file system, whatever a caller's text turned into.
    if (folder.empty() || folder == "/" || folder == "//")
        return false;
    struct stat info;
    if (lstat(folder.c_str(), &info) != 0)
        return false;
    if (S_ISLNK(info.st_mode))
        return unlink(folder.c_str()) == 0;
    const int handle = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0)
        return false;
    EmptyFolder(handle);
    return rmdir(folder.c_str()) == 0;
}

} // namespace nrv
