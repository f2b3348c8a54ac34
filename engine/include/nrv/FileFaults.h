#pragma once

// A seam for tests: every write, flush and rename of the file layer (secure saves, copies, the log file,
// minidumps and kept reports) asks the hook first, so a full disk, a failing flush or a refused rename can be
// made to happen anywhere. Unset (the normal case) it costs one relaxed load per call.

#include <cstddef>

namespace nrv
{

enum class FileStep
{
    e_Write,  // fd given; *count may be lowered to make the write short
    e_Sync,   // fd given (a file's or a folder's flush)
    e_Rename, // path is the target; fd is -1
};

// Answers 0 to let the step run, or an errno value that the step then fails with, without running.
// Called from crash handlers too: it must not allocate or lock.
using FileFaultHook = int (*)(FileStep step, int fd, const char* path, size_t* count);

void SetFileFaultHook(FileFaultHook hook);

} // namespace nrv
