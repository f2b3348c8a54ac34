#include "os/Process.h"

#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "nrv/Log.h"

namespace os
{

namespace
{

constexpr std::string_view e_DeletedSuffix = " (deleted)";

// Writes "PID/exe" into the buffer; the names of /proc entries are at most 255 bytes.
bool MakeExeLinkName(const char* pidName, char (&out)[NAME_MAX + 8])
{
    size_t length = std::strlen(pidName);
    if (length == 0 || length > NAME_MAX)
        return false;
    std::memcpy(out, pidName, length);
    std::memcpy(out + length, "/exe", 5);
    return true;
}

bool IsPidName(const char* name)
{
    if (*name == '\0')
        return false;
    for (const char* c = name; *c != '\0'; ++c)
    {
        if (*c < '0' || *c > '9')
            return false;
    }
    return true;
}

// The kernel appends " (deleted)" to the link of an unlinked image. A file may really be named so; only a
// link count of zero tells the two apart, so the extra look-up happens only when the suffix is there.
void StripDeletedSuffix(int procFd, const char* linkName, std::string& path)
{
    if (path.size() < e_DeletedSuffix.size() || !path.ends_with(e_DeletedSuffix))
        return;
    struct stat info
    {
    };
    if (fstatat(procFd, linkName, &info, 0) == 0 && info.st_nlink == 0)
        path.resize(path.size() - e_DeletedSuffix.size());
}

// Reads one exe link into the reused text, so a pass allocates only when a longer path turns up.
void ReadImagePath(int procFd, const char* linkName, std::string& path)
{
    char buffer[PATH_MAX + e_DeletedSuffix.size() + 1];
    ssize_t length = readlinkat(procFd, linkName, buffer, sizeof(buffer));
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer))
    {
        path.clear();
        return;
    }
    path.assign(buffer, static_cast<size_t>(length));
    StripDeletedSuffix(procFd, linkName, path);
}

} // namespace

bool EnumerateProcesses(const ProcessCallback& callback)
{
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
    {
        NRV_LOG(nrv::e_DataError, nrv::e_Core, "Cannot list the processes: /proc: %s", std::strerror(errno));
        return false;
    }
    const int procFd = dirfd(proc);
    std::string path;
    path.reserve(256);
    char linkName[NAME_MAX + 8];
    while (const dirent* entry = readdir(proc))
    {
        if (!IsPidName(entry->d_name) || !MakeExeLinkName(entry->d_name, linkName))
            continue;
        const unsigned long pid = std::strtoul(entry->d_name, nullptr, 10);
        if (pid == 0 || pid > UINT32_MAX)
            continue;
        ReadImagePath(procFd, linkName, path);
        if (!callback(static_cast<uint32_t>(pid), path))
            break;
    }
    closedir(proc);
    return true;
}

namespace
{

// The position in /proc where the entry of a process id begins: the kernel lists the processes in id order
// after its own entries, "self" and "thread-self", and a seek to this position starts the list at the first
// process with that id or a larger one.
constexpr off_t c_FirstPidPosition = 256 + 2;

enum class Scan
{
    e_Done,
    e_Stopped,     // the callback asked to stop
    e_Unsupported, // the list did not start where asked
};

struct LinuxDirent64
{
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// The processes with ids from first to last, from the position of the first.
Scan ScanPidRange(int procFd, uint32_t first, uint32_t last, const ProcessCallback& callback)
{
    if (lseek(procFd, c_FirstPidPosition + static_cast<off_t>(first), SEEK_SET) < 0)
        return Scan::e_Unsupported;
    alignas(LinuxDirent64) char buffer[16384];
    std::string path;
    char linkName[NAME_MAX + 8];
    for (;;)
    {
        const long got = syscall(SYS_getdents64, procFd, buffer, sizeof(buffer));
        if (got < 0)
            return Scan::e_Unsupported;
        if (got == 0)
            return Scan::e_Done;
        for (long at = 0; at < got;)
        {
            const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
            at += entry->d_reclen;
            if (!IsPidName(entry->d_name) || !MakeExeLinkName(entry->d_name, linkName))
                return Scan::e_Unsupported;
            const unsigned long pid = std::strtoul(entry->d_name, nullptr, 10);
            if (pid < first)
                return Scan::e_Unsupported;
            if (pid > last)
                return Scan::e_Done;
            ReadImagePath(procFd, linkName, path);
            if (!callback(static_cast<uint32_t>(pid), path))
                return Scan::e_Stopped;
        }
    }
}

} // namespace

bool EnumerateProcessesAfter(uint32_t after, uint32_t upTo, const ProcessCallback& callback)
{
    const int procFd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0)
        return false;
    Scan scan = Scan::e_Done;
    if (after < upTo)
        scan = ScanPidRange(procFd, after + 1, upTo, callback);
    else if (after > upTo)
    {
        // The ids wrapped: the tail of the range, then its start.
        if (after < UINT32_MAX)
            scan = ScanPidRange(procFd, after + 1, UINT32_MAX, callback);
        if (scan == Scan::e_Done && upTo > 0)
            scan = ScanPidRange(procFd, 1, upTo, callback);
    }
    close(procFd);
    return scan != Scan::e_Unsupported;
}

std::string GetProcessImagePath(uint32_t pid)
{
    int procFd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0)
        return {};
    char linkName[NAME_MAX + 8];
    std::string path;
    if (pid != 0 && MakeExeLinkName(std::to_string(pid).c_str(), linkName))
        ReadImagePath(procFd, linkName, path);
    close(procFd);
    return path;
}

} // namespace os

namespace os
{

namespace
{
// Interpreters that run a script named by their first argument: for such a process the script is the program.
bool IsScriptInterpreter(std::string_view imagePath)
{
    const std::string_view name = imagePath.substr(imagePath.rfind('/') + 1);
    for (std::string_view shell : {"sh", "dash", "bash", "busybox", "python3", "perl"})
        if (name == shell)
            return true;
    return false;
}
} // namespace

std::string GetScriptPath(uint32_t pid, std::string_view imagePath)
{
    if (pid == 0 || !IsScriptInterpreter(imagePath))
        return {};
    const std::string cmdlinePath = "/proc/" + std::to_string(pid) + "/cmdline";
    const int fd = open(cmdlinePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[4096];
    const ssize_t length = read(fd, buffer, sizeof(buffer) - 1);
    close(fd);
    if (length <= 0)
        return {};
    buffer[length] = '\0';
    // The words after the interpreter: options of a "#!" line come first, then the script's path.
    for (const char* word = buffer + strlen(buffer) + 1; word < buffer + length; word += strlen(word) + 1)
    {
        if (word[0] == '/')
            return word;
        if (word[0] != '-')
            return {};
    }
    return {};
}

} // namespace os
