#include "os/InstanceLock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nrv/Log.h"

namespace os
{

namespace
{

// File names may hold at most 255 bytes; the rest is room for the suffix.
constexpr size_t e_MaxNameBytes = 200;

uint64_t HashName(const std::string& name)
{
    uint64_t hash = 14695981039346656037ULL; // FNV-1a
    for (unsigned char c : name)
    {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

// A shared folder such as /tmp lets anyone create our folder's name first: it must be a real folder, ours,
// and closed to others before a lock file goes in it.
bool IsPrivateFolder(const std::string& folder)
{
    struct stat info
    {
    };
    if (lstat(folder.c_str(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

} // namespace

InstanceLock::~InstanceLock()
{
    Release();
}

std::string InstanceLock::GetLockFolder(const std::string& fallbackParent)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
    {
        struct stat info
        {
        };
        if (stat(runtime, &info) == 0 && S_ISDIR(info.st_mode))
            return runtime;
    }
    std::string folder = fallbackParent + "/tovrin-" + std::to_string(geteuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Core, "Cannot create %s: %s", folder.c_str(), std::strerror(errno));
        return {};
    }
    if (!IsPrivateFolder(folder))
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Core, "%s is not a private folder of this user", folder.c_str());
        return {};
    }
    return folder;
}

std::string InstanceLock::MakeFileName(const std::string& name)
{
    std::string file;
    for (unsigned char c : name)
        file.push_back(c == '/' || c < 0x20 || c == 0x7f ? '_' : static_cast<char>(c));
    if (file.empty() || file[0] == '.')
        file = "_" + file;
    if (file.size() > e_MaxNameBytes)
    {
        char hash[24];
        std::snprintf(hash, sizeof(hash), "-%016llx", static_cast<unsigned long long>(HashName(name)));
        file.resize(e_MaxNameBytes);
        file += hash;
    }
    return file + ".lock";
}

bool InstanceLock::Acquire(const std::string& name)
{
    Release();
    const std::string folder = GetLockFolder();
    if (folder.empty())
        return false;
    const std::string path = folder + "/" + MakeFileName(name);
    // No symbolic link is followed: someone else's link must not make us create or truncate another file.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Core, "Cannot open the lock file %s: %s", path.c_str(),
                std::strerror(errno));
        return false;
    }
    struct stat info
    {
    };
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Core, "The lock file %s is not a plain file", path.c_str());
        close(fd);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        if (errno != EWOULDBLOCK)
            NRV_LOG(nrv::e_DataError, nrv::e_Core, "Cannot lock %s: %s", path.c_str(), std::strerror(errno));
        close(fd);
        return false;
    }
    // The holder's id in the file helps an operator who wonders who holds it; the lock itself does not need
    // it.
    std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) == 0)
        (void)!pwrite(fd, pid.data(), pid.size(), 0);
    m_Fd = fd;
    m_Path = path;
    return true;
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
