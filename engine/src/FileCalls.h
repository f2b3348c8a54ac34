#pragma once

// The file layer's writes, flushes and renames, each asking the test seam of nrv/FileFaults.h first.
// Safe in a signal handler: no allocation, no lock.

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>

#include <unistd.h>

#include "nrv/FileFaults.h"

namespace nrv::filecalls
{

extern std::atomic<FileFaultHook> g_FaultHook;

inline int AskHook(FileStep step, int fd, const char* path, size_t* count)
{
    const FileFaultHook hook = g_FaultHook.load(std::memory_order_relaxed);
    return hook == nullptr ? 0 : hook(step, fd, path, count);
}

// One write(2); the hook may shorten it or fail it.
inline ssize_t WriteSome(int fd, const void* data, size_t count)
{
    if (const int error = AskHook(FileStep::e_Write, fd, nullptr, &count))
    {
        errno = error;
        return -1;
    }
    return write(fd, data, count);
}

inline int Sync(int fd)
{
    if (const int error = AskHook(FileStep::e_Sync, fd, nullptr, nullptr))
    {
        errno = error;
        return -1;
    }
    return fsync(fd);
}

inline int Rename(const char* from, const char* to)
{
    if (const int error = AskHook(FileStep::e_Rename, -1, to, nullptr))
    {
        errno = error;
        return -1;
    }
    return rename(from, to);
}

} // namespace nrv::filecalls
