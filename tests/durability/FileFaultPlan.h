#pragma once

// Faults in the engine's file layer below one folder, and a real small disk: the two ways the durability
// tests make a disk run out. Needs nothing but the engine.

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "nrv/FileFaults.h"

namespace durability
{

inline std::string ReadFileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Faults in the file layer below one folder: writes that stop with ENOSPC once a budget of bytes is used up,
// flushes and renames that fail.
struct FaultPlan
{
    int64_t m_WriteBudget = -1; // bytes that may still be written; -1 for no limit
    int m_SyncError = 0;
    int m_RenameError = 0;
};

class Faults
{
public:
    // Only files at or below folder are affected.
    static void Arm(const std::string& folder, const FaultPlan& plan)
    {
        std::string trimmed = folder;
        while (trimmed.size() > 1 && trimmed.back() == '/')
            trimmed.pop_back();
        std::snprintf(s_Folder, sizeof(s_Folder), "%s", trimmed.c_str());
        s_Budget = plan.m_WriteBudget;
        s_SyncError = plan.m_SyncError;
        s_RenameError = plan.m_RenameError;
        s_Fired = 0;
        nrv::SetFileFaultHook(&Hook);
    }
    static void Disarm() { nrv::SetFileFaultHook(nullptr); }
    // How many steps the plan failed or shortened.
    static int Fired() { return s_Fired; }

private:
    static bool Below(const char* path)
    {
        const size_t length = std::strlen(s_Folder);
        return std::strncmp(path, s_Folder, length) == 0 && (path[length] == '\0' || path[length] == '/');
    }
    static bool FdBelow(int fd)
    {
        char link[64];
        char path[4096];
        std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
        const ssize_t size = readlink(link, path, sizeof(path) - 1);
        if (size <= 0)
            return false;
        path[size] = '\0';
        return Below(path);
    }
    static int Hook(nrv::FileStep step, int fd, const char* path, size_t* count)
    {
        switch (step)
        {
        case nrv::FileStep::e_Write:
        {
            if (s_Budget < 0 || !FdBelow(fd))
                return 0;
            const int64_t left = s_Budget.load();
            if (left <= 0)
            {
                ++s_Fired;
                return ENOSPC;
            }
            if (static_cast<int64_t>(*count) > left)
            {
                *count = static_cast<size_t>(left);
                ++s_Fired;
            }
            s_Budget -= static_cast<int64_t>(*count);
            return 0;
        }
        case nrv::FileStep::e_Sync:
            if (s_SyncError == 0 || !FdBelow(fd))
                return 0;
            ++s_Fired;
            return s_SyncError;
        case nrv::FileStep::e_Rename:
            if (s_RenameError == 0 || !Below(path))
                return 0;
            ++s_Fired;
            return s_RenameError;
        }
        return 0;
    }

    static inline char s_Folder[4096] = {};
    static inline std::atomic<int64_t> s_Budget{-1};
    static inline std::atomic<int> s_SyncError{0};
    static inline std::atomic<int> s_RenameError{0};
    static inline std::atomic<int> s_Fired{0};
};

inline bool WriteProcFile(const char* file, const std::string& text)
{
    FILE* out = std::fopen(file, "w");
    if (out == nullptr)
        return false;
    const bool ok = std::fputs(text.c_str(), out) >= 0;
    return std::fclose(out) == 0 && ok;
}

constexpr int e_NoSmallDisk = 77;

// Runs body in a child process that sees a tmpfs of the given size on folder, in a mount namespace of its own
// (a user namespace too where we are not root). The child's exit code, e_NoSmallDisk when this machine allows
// no such namespace, -1 when it died.
inline int RunOnSmallDisk(const std::string& folder, size_t bytes, const std::function<int()>& body)
{
    const pid_t child = fork();
    if (child == 0)
    {
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        if (unshare(CLONE_NEWNS) != 0 &&
            (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !WriteProcFile("/proc/self/setgroups", "deny") ||
             !WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
             !WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")))
            _exit(e_NoSmallDisk);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tovrin-small", folder.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) != 0)
            _exit(e_NoSmallDisk);
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace durability
