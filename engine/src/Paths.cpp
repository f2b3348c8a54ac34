/*
 * Path helpers over POSIX calls: each query first collapses repeated '/' through NormalizedPath,
 * then asks lstat, stat, mkdir or readlink, and reports failure as false, zero, an empty string or
 * a default Timestamp rather than as an error. CreateDirectoryPath builds a chain of folders by
 * recursing on the parent before making each level, and GetModuleFilePath resolves the running
 * executable through /proc/self/exe.
 */
#include "nrv/Paths.h"

#include <cerrno>
#include <climits>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "nrv/Log.h"

namespace nrv
{

String NormalizedPath(const std::string& path)
{
    String copy(path);
    NormalizePath(copy);
    return copy;
}

// Compacts in place and returns the new length: "a//b///c" becomes "a/b/c", and "//srv//x" becomes
// "//srv/x" because only the second character may follow a leading '/'; "///a" becomes "//a".
size_t NormalizePath(std::string& path)
{
    size_t out = 0;
    for (size_t in = 0; in < path.size(); ++in)
    {
        // A doubled leading separator names a network share and is kept.
        const bool keepSecond = in == 1 && out == 1;
        if (path[in] == '/' && out > 0 && path[out - 1] == '/' && !keepSecond)
            continue;
        path[out++] = path[in];
    }
    path.resize(out);
    return out;
}

bool FileExists(const std::string& path, uint32_t)
{
    const String normalized = NormalizedPath(path);
    // A trailing '/' names a folder, so it never counts as a file; lstat makes a dangling symbolic
    // link count as existing.
    if (normalized.empty() || normalized.back() == '/')
        return false;
    struct stat info;
    return lstat(normalized.c_str(), &info) == 0;
}

bool IsDirectory(const std::string& path)
{
    const String normalized = NormalizedPath(path);
    struct stat info;
    return !normalized.empty() && stat(normalized.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool CreateDirectoryPath(const std::string& path)
{
    String folder = NormalizedPath(path);
    // Drops one trailing '/', but "/" stays whole and is found as a directory at once.
    if (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder.empty())
        return false;
    if (IsDirectory(folder))
        return true;
    const size_t slash = folder.find_last_of('/');
    // A slash at 0 ("/a") has no parent to make, and the root "/" or share root "//" is never
    // created.
    if (slash != std::string::npos && slash > 0)
    {
        const std::string_view parent(folder.data(), slash);
        if (parent != "/" && parent != "//" && !CreateDirectoryPath(std::string(parent)))
            return false;
    }
    // Recursion has made every parent by now, for example "a", then "a/b", then "a/b/c"; the mode
    // is reduced by the process umask.
    if (mkdir(folder.c_str(), 0777) == 0)
    {
        NRV_LOG(e_Info2, e_IOFIle, "INFO: Created directory: %s", folder.c_str());
        return true;
    }
    // Another thread or process may have made it meanwhile.
    if (errno == EEXIST && IsDirectory(folder))
        return true;
    NRV_LOG(e_CodeError, e_IOFIle, "INFO: Failed to create directory: %s", folder.c_str());
    return false;
}

uint64_t GetFileSizeByName(const std::string& path)
{
    const String normalized = NormalizedPath(path);
    struct stat info;
    // A directory reports 0, the same as a missing file.
    if (normalized.empty() || stat(normalized.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        return 0;
    return static_cast<uint64_t>(info.st_size);
}

Timestamp GetFileWriteTime(const std::string& path)
{
    const String normalized = NormalizedPath(path);
    struct stat info;
    if (normalized.empty() || stat(normalized.c_str(), &info) != 0)
        return Timestamp{};
    return Timestamp::FromUnixTime(info.st_mtim.tv_sec, static_cast<uint32_t>(info.st_mtim.tv_nsec));
}

String GetModuleFilePath()
{
    std::vector<char> buffer(256);
    for (;;)
    {
        // readlink neither null-terminates nor reports truncation, so a result that fills the
        // whole buffer may be cut short and is retried in a larger one.
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return String();
        if (static_cast<size_t>(length) < buffer.size())
        {
            String path(buffer.data(), static_cast<size_t>(length));
            // The kernel marks an image that was replaced or removed while it runs. A file may really be
            // named so; only a link count of zero tells the two apart.
            constexpr std::string_view deleted = " (deleted)";
            struct stat info;
            if (path.ends_with(deleted) && stat("/proc/self/exe", &info) == 0 && info.st_nlink == 0)
                path.resize(path.size() - deleted.size());
            return path;
        }
        // Doubling from 256 stops with an empty result once the buffer reaches PATH_MAX + 16 bytes
        // without fitting.
        if (buffer.size() >= PATH_MAX + 16)
            return String();
        buffer.resize(buffer.size() * 2);
    }
}

String ExtractFileName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    // No '/' returns the whole path; a trailing '/' returns an empty name.
    return String(slash == std::string::npos ? path : path.substr(slash + 1));
}

String ExtractDirectory(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    // "/a/b.txt" gives "/a", but "/x" gives an empty string because its only slash is at 0.
    return String(slash == std::string::npos ? std::string() : path.substr(0, slash));
}

} // namespace nrv
