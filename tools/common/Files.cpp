/*
 * Small POSIX file helpers: path text handling, existence checks, whole-file reads, and writes
 * that go to a temporary sibling and are then renamed into place. WriteFileAtomic builds on
 * WriteAll, and CopyFileAtomic chains ReadWholeFile into WriteFileAtomic, so a copy either lands
 * whole or leaves the target as it was. Failures come back as false or an empty string.
 */
#include "Files.h"

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace standin
{
std::string SelfExePath()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    // Empty when the link cannot be read, and ParentFolder of that empty text gives ".".
    return error ? std::string() : path.string();
}

std::string ParentFolder(const std::string& path)
{
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    // Examples: "/a/b" gives "/a", "/a" gives "/" because the slash is at index 0, and "a" gives
    // ".".
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string WithSlash(std::string path)
{
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path;
}

bool MakeFolders(const std::string& path)
{
    std::error_code error;
    // The error code is ignored and success is judged by whether a folder exists afterwards, so an
    // existing folder counts as success and a regular file at the path counts as failure.
    std::filesystem::create_directories(path, error);
    return IsFolder(path);
}

bool IsFile(const std::string& path)
{
    struct stat info
    {
    };
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsFolder(const std::string& path)
{
    struct stat info
    {
    };
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool ReadWholeFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return true;
}

static bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty())
    {
        ssize_t written = write(fd, data.data(), data.size());
        // A write interrupted by a signal is retried; any other negative or zero result fails, so
        // the loop cannot spin.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

bool WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode)
{
    // The process id keeps concurrent writers from sharing one temporary, and keeping it in the
    // same folder lets rename replace the target in one step.
    std::string temporary = path + ".tmp-" + std::to_string(getpid());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    // fchmod sets the exact mode, because the mode given to open is reduced by the umask.
    bool ok = WriteAll(fd, data) && fchmod(fd, mode) == 0;
    // close always runs, and a failed close also fails the write.
    ok = close(fd) == 0 && ok;
    if (ok && rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    unlink(temporary.c_str());
    return false;
}

bool CopyFileAtomic(const std::string& from, const std::string& to, mode_t mode)
{
    std::string data;
    return ReadWholeFile(from, data) && WriteFileAtomic(to, data, mode);
}

std::string UtcFileStamp()
{
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y.%m.%d-%H.%M.%S", &utc);
    return text;
}
} // namespace standin
