#include "os/InstanceLock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/WriteAccess.h"

namespace os
{

namespace
{

InstanceLock::Result Refused(const std::string& folder, const std::string& why)
{
    return {InstanceLock::e_FolderRefused, "The folder " + folder + " cannot hold the instance lock: " + why};
}

// Opens the folder without following a link, and checks that nobody else can replace what lies in it.
InstanceLock::Result OpenFolder(const std::string& folder, int& folderFd)
{
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    folderFd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0)
    {
        struct stat info
        {
        };
        if (errno == ELOOP || errno == ENOTDIR)
            if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
                return Refused(folder, "it is a symbolic link");
        return Refused(folder, std::string("it cannot be opened (") + std::strerror(errno) + ")");
    }
    struct stat info
    {
    };
    if (fstat(folderFd, &info) != 0)
        return Refused(folder, std::string("it cannot be examined (") + std::strerror(errno) + ")");
    const std::string why = WhyOthersMayWrite(info, "it", false);
    if (!why.empty())
        return Refused(folder, why);
    return {InstanceLock::e_Acquired, ""};
}

} // namespace

InstanceLock::~InstanceLock()
{
    Release();
}

InstanceLock::Result InstanceLock::Acquire(const std::string& folder, const std::string& fileName)
{
    Release();
    int folderFd = -1;
    Result result = OpenFolder(folder, folderFd);
    if (result.m_Outcome != e_Acquired)
    {
        if (folderFd >= 0)
            close(folderFd);
        return result;
    }
    const std::string path = (folder.ends_with('/') ? folder : folder + "/") + fileName;
    // No symbolic link is followed: a planted link must not make us create or truncate another file.
    const int fd = openat(folderFd, fileName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    const int openError = errno;
    close(folderFd);
    if (fd < 0)
        return {e_Failed, "Cannot open the lock file " + path + ": " + std::strerror(openError)};
    struct stat info
    {
    };
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        close(fd);
        return {e_Failed, "The lock file " + path + " is not a plain file"};
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        const int lockError = errno;
        close(fd);
        if (lockError == EWOULDBLOCK)
            return {e_Held, path + " is held by another process"};
        return {e_Failed, "Cannot lock " + path + ": " + std::strerror(lockError)};
    }
    // The holder's id in the file helps an operator who wonders who holds it; the lock itself does not need
    // it.
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) == 0)
        (void)!pwrite(fd, pid.data(), pid.size(), 0);
    m_Fd = fd;
    m_Path = path;
    return {e_Acquired, ""};
}

void InstanceLock::Release()
{
    if (m_Fd < 0)
        return;
    // The file stays: removing it would let a newcomer lock a fresh file while a waiter still holds the old
    // one.
    close(m_Fd);
    m_Fd = -1;
    m_Path.clear();
}

} // namespace os
